// The fault mapping of extended arithmetic. The sticky flags of both the x87
// unit and SSE are read and cleared through <cfenv>, which covers both on x86-64.
#include "platform/ExtMath.h"

#include <cfenv>
#include <cmath>

#include "platform/Exceptions.h"

namespace exprparser {

namespace {

constexpr int FaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

} // namespace

// The common case has no fault flag set, and testing is much cheaper than
// clearing, so the flags are cleared only when there is something to clear.
void ClearFaults() {
    if (std::fetestexcept(FaultFlags) != 0)
        std::feclearexcept(FE_ALL_EXCEPT);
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
    std::feclearexcept(FE_ALL_EXCEPT);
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
