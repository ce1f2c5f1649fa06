// What a run gave, for tests that compare two ways of running one formula: the
// bits of its value, or its exception's class, message and place.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>

#include "parser/ParseExpr.h"
#include "platform/Exceptions.h"

struct Outcome {
    std::string Error; // empty when a value came out
    uint64_t Bits = 0;

    bool operator==(const Outcome &) const = default;
};

inline void PrintTo(const Outcome &o, std::ostream *os) {
    *os << (o.Error.empty() ? "value " + std::to_string(o.Bits) : o.Error);
}

inline Outcome Observe(const std::function<double()> &run) {
    Outcome o;
    try {
        const double v = run();
        std::memcpy(&o.Bits, &v, sizeof v);
    } catch (const exprparser::Exception &e) {
        o.Error = std::string(typeid(e).name()) + ": " + e.Message + " at " +
                  std::to_string(e.Position) + " '" + e.Token + "'";
    }
    return o;
}

// The kind TryEvaluate gives for an error Evaluate raised.
inline exprparser::TFaultKind KindOf(const exprparser::Exception &error) {
    using namespace exprparser;
    if (dynamic_cast<const EInvalidOp *>(&error))
        return TFaultKind::InvalidOp;
    if (dynamic_cast<const EZeroDivide *>(&error))
        return TFaultKind::ZeroDivide;
    if (dynamic_cast<const EOverflow *>(&error))
        return TFaultKind::Overflow;
    if (dynamic_cast<const EDivByZero *>(&error))
        return TFaultKind::DivByZero;
    return dynamic_cast<const EParserException *>(&error) ? TFaultKind::Parser : TFaultKind::Other;
}
