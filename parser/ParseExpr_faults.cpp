// Faults of compiled steps: how a step records one, and the error each raises.
#include "parser/ParseExpr_faults.h"

#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>

namespace exprparser {

namespace {

// The significand of the NaN of an integer division by zero: quiet, and with
// low bits set that a NaN converted from a double never has.
constexpr uint64_t IntDivisionByZeroBits = 0xC000000000000D17u;
// Its double: a quiet NaN with a payload no arithmetic makes.
constexpr uint64_t IntDivisionByZeroDoubleBits = 0x7FF8000000000D17u;

} // namespace

// Compares for equality, so it expects exactly one flag: two flags combined, or any other value,
// come out as Overflow. StoreResult calls it only with a nonzero flag.
TFault FaultOfFlag(int flag) {
    if (flag == FE_INVALID)
        return TFault::InvalidOp;
    if (flag == FE_DIVBYZERO)
        return TFault::ZeroDivide;
    return TFault::Overflow;
}

// FaultOf needs both halves: the payload in Value and a pending flag. A flag that the failed
// operation already set is kept, and FE_INVALID is raised only when none is pending.
void SetFault(TExpressionRec *rec, TFault fault) {
    const uint64_t bits = FaultValueBits | static_cast<uint64_t>(fault);
    std::memcpy(&rec->Value, &bits, sizeof bits);
    if (!FaultsPending())
        std::feraiseexcept(FE_INVALID);
}

// Build the record while the fault flags are still set and the step is alive, since FaultOf reads
// both; RunTree does so before its list is freed. The comparison relies on the order of TFault:
// the kinds from StringAsNumber on name a word in their message.
TFaultRecord::TFaultRecord(const TExpressionRec *step) : Kind(FaultOf(step)) {
    if (Kind >= TFault::StringAsNumber && step->Word != nullptr)
        WordName = step->Word->Name;
}

void TFaultRecord::Raise() const {
    switch (Kind) {
    case TFault::InvalidOp:
        // These cases have no break: they count on RaiseFault to throw, or control would run into
        // the next case.
        RaiseFault(FE_INVALID);
    case TFault::ZeroDivide:
        RaiseFault(FE_DIVBYZERO);
    case TFault::Overflow:
        RaiseFault(FE_OVERFLOW);
    default:
        break;
    }
    // The remaining kinds throw ordinary exceptions, so the flag SetFault left is cleared first
    // and cannot be taken for a fault of a later step.
    ClearFaultFlags();
    if (Kind == TFault::IntDivByZero)
        throw EDivByZero();
    if (Kind == TFault::NoStringArgument)
        throw EParserException("String function " + WordName + " has no string argument");
    // None would end up here too, so callers test the record before raising.
    throw EParserException("The string " + WordName + " cannot be used as a number");
}

// Call it only inside a handler: rethrowing with no exception in flight ends the program. Only
// Parser and Other keep the exception itself.
TEvaluation FaultOfCurrentException() noexcept {
    const auto faultOf = [](TFaultKind kind, std::exception_ptr error = nullptr) {
        return TEvaluation{std::numeric_limits<double>::quiet_NaN(), kind, std::move(error)};
    };
    try {
        throw;
    } catch (const EInvalidOp &) {
        return faultOf(TFaultKind::InvalidOp);
    } catch (const EZeroDivide &) {
        return faultOf(TFaultKind::ZeroDivide);
    } catch (const EOverflow &) {
        return faultOf(TFaultKind::Overflow);
    } catch (const EDivByZero &) {
        return faultOf(TFaultKind::DivByZero);
    } catch (const EParserException &) {
        return faultOf(TFaultKind::Parser, std::current_exception());
    } catch (...) {
        return faultOf(TFaultKind::Other, std::current_exception());
    }
}

TEvaluation TFaultRecord::Evaluation() const noexcept {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    switch (Kind) {
    case TFault::None:
        return {};
    case TFault::InvalidOp:
        return {nan, TFaultKind::InvalidOp, nullptr};
    case TFault::ZeroDivide:
        return {nan, TFaultKind::ZeroDivide, nullptr};
    case TFault::Overflow:
        return {nan, TFaultKind::Overflow, nullptr};
    case TFault::IntDivByZero:
        return {nan, TFaultKind::DivByZero, nullptr};
    default:
        break;
    }
    // The kinds with a message are thrown and caught here, so their text is built only in Raise.
    try {
        Raise();
    } catch (...) {
        return FaultOfCurrentException();
    }
}

void FlagInvalid() {
    std::feraiseexcept(FE_INVALID);
}

template <> Extended IntDivisionByZero<Extended>() {
    std::feraiseexcept(FE_DIVBYZERO);
    Extended value = std::numeric_limits<Extended>::quiet_NaN();
    // Overwrites just the low eight bytes, the significand; the exponent that makes it a NaN stays
    // from quiet_NaN.
    std::memcpy(&value, &IntDivisionByZeroBits, sizeof IntDivisionByZeroBits);
    return value;
}

template <> double IntDivisionByZero<double>() {
    std::feraiseexcept(FE_DIVBYZERO);
    return std::bit_cast<double>(IntDivisionByZeroDoubleBits);
}

bool IsIntDivisionByZero(double value) {
    return std::bit_cast<uint64_t>(value) == IntDivisionByZeroDoubleBits;
}

bool IsIntDivisionByZero(Extended value) {
    uint64_t significand = 0;
    std::memcpy(&significand, &value, sizeof significand);
    // A finite number can have the same significand, hence the isnan test. A converted double
    // leaves the low 11 bits zero, while here they are 0x517.
    return std::isnan(value) && significand == IntDivisionByZeroBits;
}

} // namespace exprparser
