// The fault mapping of extended arithmetic. The sticky flags of both the x87
// unit and SSE are read and cleared through <cfenv>, which covers both on x86-64.
#include "platform/ExtMath.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "platform/Exceptions.h"

namespace exprparser {

namespace {

template <class T> T InvalidArgument() {
    std::feraiseexcept(FE_INVALID);
    return std::numeric_limits<T>::quiet_NaN();
}

// A logarithm of a negative number is invalid, of 0 minus infinity.
template <class T, T (*Log)(T)> T InDomain(T x) {
    if (std::isless(x, 0))
        return InvalidArgument<T>();
    if (x == 0) {
        std::feraiseexcept(FE_DIVBYZERO);
        return -std::numeric_limits<T>::infinity();
    }
    return Log(x);
}

template <class T> T SqrtInDomain(T x) {
    return std::isless(x, 0) ? InvalidArgument<T>() : std::sqrt(x);
}

} // namespace

// A finite x divides as its sign, or 0, does: the SSE division raises the flag
// and gives the infinity, or the NaN that the x87 unit's indefinite is in double.
Extended QuotientByZeroExt(Extended x, Extended zero) {
    if (std::isnan(x))
        return x;
    if (std::isinf(x)) {
        const Extended infinity = std::numeric_limits<Extended>::infinity();
        return std::signbit(x) != std::signbit(zero) ? -infinity : infinity;
    }
    double dividend = x == 0 ? 0.0 : std::signbit(x) ? -1.0 : 1.0;
    double divisor = static_cast<double>(zero);
    __asm__ volatile("" : "+x"(dividend), "+x"(divisor)); // no folding of the faulting division
    return dividend / divisor;
}

Extended SqrtExt(Extended x) {
    return SqrtInDomain(x);
}
Extended LnExt(Extended x) {
    return InDomain<Extended, logl>(x);
}
Extended Log2Ext(Extended x) {
    return InDomain<Extended, log2l>(x);
}
Extended Log10Ext(Extended x) {
    return InDomain<Extended, log10l>(x);
}

double SqrtDouble(double x) {
    return SqrtInDomain(x);
}
double LnDouble(double x) {
    return InDomain<double, ::log>(x);
}
double Log2Double(double x) {
    return InDomain<double, ::log2>(x);
}
double Log10Double(double x) {
    return InDomain<double, ::log10>(x);
}

// feholdexcept saves the environment, clears the flags and masks every trap.
void THostTraps::Keep() noexcept {
    Kept = std::feholdexcept(&Host) == 0;
}

// In SSE's status register: one instruction each way, where feraiseexcept
// computes a fault for each flag.
void RaiseFaultFlags(int flags) noexcept {
#if defined(__x86_64__)
    unsigned int sseStatus = 0;
    __asm__ volatile("stmxcsr %0" : "=m"(sseStatus) : : "memory");
    sseStatus |= static_cast<unsigned int>(flags & FaultFlags);
    __asm__ volatile("ldmxcsr %0" : : "m"(sseStatus) : "memory");
#else
    std::feraiseexcept(flags);
#endif
}

void ClearFaultFlags(const TFpStatus &now) {
    PutBackFlags(now.WithoutFaults(), now);
}

// Most bodies raise no fault and change no control bit: the comparison spares
// them every write, and fnclex costs as much as three reads. The x87 unit
// clears all its flags at once (clearing some costs its whole environment): its
// inexact and underflow flags go over to SSE's register, where fetestexcept sees
// them as before.
void PutBackFlags(const TFpStatus &before, const TFpStatus &now) noexcept {
    if (SameFlags(before, now)) [[likely]]
        return;
#if defined(__x86_64__)
    unsigned int sse = before.Sse | (now.Sse & SilentFlags);
    if (((now.X87 ^ before.X87) & FaultFlags) != 0) {
        __asm__ volatile("fnclex" : : : "memory");
        sse |= (before.X87 | now.X87) & SilentFlags;
        sse |= before.X87 & FaultFlags;
    }
    __asm__ volatile("ldmxcsr %0" : : "m"(sse) : "memory");
#else
    std::feclearexcept(now.Flags & ~before.Flags & FaultFlags);
    std::feraiseexcept(before.Flags & ~now.Flags & FaultFlags);
#endif
}

// Invalid operation wins over division by zero, which wins over overflow.
int PendingFault() {
    const int raised = std::fetestexcept(FaultFlags);
    if ((raised & FE_INVALID) != 0)
        return FE_INVALID;
    if ((raised & FE_DIVBYZERO) != 0)
        return FE_DIVBYZERO;
    return raised & FE_OVERFLOW;
}

void RaiseFault(int flag) {
    ClearFaultFlags();
    if (flag == FE_INVALID)
        throw EInvalidOp();
    if (flag == FE_DIVBYZERO)
        throw EZeroDivide();
    throw EOverflow();
}

void CheckFaults() {
    if (const int fault = PendingFault())
        RaiseFault(fault);
}

// The flags of the computation that produced value are looked at first; the
// conversion itself can only overflow (to an infinity) or underflow (silently).
int StoreChecked(Extended value, double &out) {
    if (FaultsPending())
        return PendingFault();
    const volatile double stored = static_cast<double>(value);
    if (std::isinf(stored) && std::isfinite(value))
        return FE_OVERFLOW;
    out = stored;
    return 0;
}

double StoreDouble(Extended value) {
    double stored = 0;
    if (const int fault = StoreChecked(value, stored))
        RaiseFault(fault);
    return stored;
}

} // namespace exprparser
