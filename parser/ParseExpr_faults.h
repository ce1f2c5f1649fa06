// Faults of compiled steps (internal, not installed). A routine that faults does
// not raise: it leaves its fault in the step's Value, a NaN whose payload names
// the fault, with a fault flag set, and returns. The runner stops at that step,
// and the call that started the run raises the fault's error once, where it
// returns to its caller (ParseExpr_outcome.h). Here: how a step records and shows
// its fault, and how a computation raises one.
#pragma once

#include <cstdint>
#include <cstring>

#include "parser/ParseClass.h"
#include "parser/ParseExpr_outcome.h"
#include "platform/ExtMath.h"

namespace exprparser {

// The fault of a floating-point fault flag (FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW).
TFault FaultOfFlag(int flag);

// The Value of a step that faulted: a quiet NaN with this payload, the fault in
// its low byte.
inline constexpr uint64_t FaultValueBits = 0x7FF8FA1700000000u;

// Records fault in the step that met it: its Value becomes the fault's NaN, and
// a fault flag stays set.
void SetFault(TExpressionRec *rec, TFault fault);

// The fault of a step that has just run, None when it ran through. The NaN alone
// could be a value the formula merely reads; the flag tells, since a step that
// runs through leaves none set.
inline TFault FaultOf(const TExpressionRec *step) {
    uint64_t bits = 0;
    std::memcpy(&bits, &step->Value, sizeof bits);
    if ((bits & ~uint64_t{0xFF}) != FaultValueBits) [[likely]]
        return TFault::None;
    if (!FaultsPending())
        return TFault::None;
    return static_cast<TFault>(bits & 0xFF);
}

// --- Faults inside a computation -----------------------------------------------

// An explicit invalid operation (a NaN where a number is needed, an integer out
// of range): the flag a failed operation would set. The computation goes on
// with a harmless value; the flag decides its fault, as it comes first.
void FlagInvalid();

// What an integer division by zero gives: the division-by-zero flag, and an
// extended NaN whose payload no double can carry, so that the routine tells it
// from a floating-point division by zero.
// In double the NaN's payload is one that no arithmetic makes.
template <class T> T IntDivisionByZero();
template <> Extended IntDivisionByZero<Extended>();
template <> double IntDivisionByZero<double>();
bool IsIntDivisionByZero(Extended value);
bool IsIntDivisionByZero(double value);

// True when the operation that gave value faulted; the barrier keeps the
// operation before the look at the flags. A computation of several operations
// stops at the first that faults, so that its fault decides.
template <class T> inline bool Faulted(T value) {
    __asm__ volatile("" : "+m"(value) : : "memory");
    return FaultsPending();
}

// Stores a computation's result in rec->Value, or records its fault there;
// true when it stored.
template <class T> inline bool StoreResult(TExpressionRec *rec, T value) {
    const int flag = StoreChecked(value, rec->Value);
    if (flag == 0) [[likely]]
        return true;
    SetFault(rec, flag == FE_DIVBYZERO && IsIntDivisionByZero(value) ? TFault::IntDivByZero
                                                                     : FaultOfFlag(flag));
    return false;
}

} // namespace exprparser
