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
void CheckFaults() {
    const int raised = std::fetestexcept(FaultFlags);
    if (raised == 0)
        return;
    std::feclearexcept(FE_ALL_EXCEPT);
    if ((raised & FE_INVALID) != 0)
        throw EInvalidOp();
    if ((raised & FE_DIVBYZERO) != 0)
        throw EZeroDivide();
    throw EOverflow();
}

// The flags of the computation that produced value are checked first; the
// conversion itself can only overflow (to an infinity) or underflow (silently).
double StoreDouble(Extended value) {
    CheckFaults();
    const volatile double stored = static_cast<double>(value);
    if (std::isinf(stored) && std::isfinite(value)) {
        std::feclearexcept(FE_ALL_EXCEPT);
        throw EOverflow();
    }
    return stored;
}

} // namespace exprparser
