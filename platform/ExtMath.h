// Extended (x87 80-bit) arithmetic support and the mapping of floating-point
// faults to the error classes. Invalid operation, division by zero and overflow
// raise EInvalidOp, EZeroDivide and EOverflow; underflow and inexact are silent.
#pragma once

#include <cfenv>

namespace exprparser {

using Extended = long double;

static_assert(sizeof(Extended) >= 10 && __LDBL_MANT_DIG__ == 64,
              "long double must be the x87 80-bit extended format");

// Clears the sticky fault flags so that no earlier fault leaks into a computation.
void ClearFaults();

// True when the invalid, division by zero or overflow flag is set in the x87 unit
// or in SSE. Reads the two status registers directly, which is much cheaper than
// fetestexcept; the memory clobber keeps every earlier store before the read.
inline bool FaultsPending() {
#if defined(__x86_64__)
    unsigned short x87Status = 0;
    unsigned int sseStatus = 0;
    __asm__ volatile("fnstsw %0" : "=am"(x87Status) : : "memory");
    __asm__ volatile("stmxcsr %0" : "=m"(sseStatus) : : "memory");
    return ((x87Status | sseStatus) & (FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW)) != 0;
#else
    return std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0;
#endif
}

// Raises the error for the first fault flag that is set (invalid, then division
// by zero, then overflow) and clears the flags; does nothing when none is set.
void CheckFaults();

// Rounds an extended result to double once: EOverflow when a finite value is
// beyond the double range, silent underflow. Checks the flags of the whole
// computation before storing.
double StoreDouble(Extended value);

} // namespace exprparser
