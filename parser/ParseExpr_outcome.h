// What a run of a compiled list gives (internal, not installed): its value or
// the step that faulted, and the fault taken from that step, kept until the
// public call that started the run raises its error where it returns.
#pragma once

#include <cstdint>
#include <string>

#include "parser/ParseClass.h"
#include "parser/ParseExpr.h"

namespace exprparser {

// What a step met, and the error it raises.
enum class TFault : uint8_t {
    None,
    InvalidOp,        // EInvalidOp
    ZeroDivide,       // EZeroDivide
    Overflow,         // EOverflow
    IntDivByZero,     // EDivByZero
    StringAsNumber,   // EParserException: a string value run as a number
    NoStringArgument, // EParserException: a string function without its first argument
};

// What a run of a list gave: the value of its last step, or the step that
// faulted, where the run stopped.
struct TRun {
    double Value = 0;
    const TExpressionRec *Faulted = nullptr;
};

// A fault taken from its step before the step is freed: enough to raise its
// error later.
class TFaultRecord {
public:
    TFaultRecord() = default;
    explicit TFaultRecord(const TExpressionRec *step);

    explicit operator bool() const { return Kind != TFault::None; }
    // A fault of the arithmetic, which a NaN stands for in EvaluateMany's NaN mode.
    bool IsArithmetic() const { return Kind >= TFault::InvalidOp && Kind <= TFault::IntDivByZero; }
    // Clears the fault flags and raises the fault's error.
    [[noreturn]] void Raise() const;
    // The same fault as TryEvaluate reports it.
    TEvaluation Evaluation() const noexcept;

private:
    TFault Kind = TFault::None;
    std::string WordName; // the step's word, which the string faults name
};

// The fault of the exception being handled, as TryEvaluate reports it; only
// from a catch block.
TEvaluation FaultOfCurrentException() noexcept;

} // namespace exprparser
