// Extended (x87 80-bit) arithmetic support and the mapping of floating-point
// faults to the error classes. Invalid operation, division by zero and overflow
// raise EInvalidOp, EZeroDivide and EOverflow; underflow and inexact are silent.
#pragma once

using Extended = long double;

static_assert(sizeof(Extended) >= 10 && __LDBL_MANT_DIG__ == 64,
              "long double must be the x87 80-bit extended format");

// Clears the sticky fault flags so that no earlier fault leaks into a computation.
void ClearFaults();

// Raises the error for the first fault flag that is set (invalid, then division
// by zero, then overflow) and clears the flags; does nothing when none is set.
void CheckFaults();

// Rounds an extended result to double once: EOverflow when a finite value is
// beyond the double range, silent underflow. Checks the flags of the whole
// computation before storing.
double StoreDouble(Extended value);
