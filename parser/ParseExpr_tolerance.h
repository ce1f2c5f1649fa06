// The comparison tolerance (internal, not installed): ">=", "<=", "=" and "<>"
// take two numbers closer than this as equal. One unit in the last place below
// the value nearest 1e-30 (9.99999999999999999946e-31), an 80-bit value; the
// double computations take it rounded to double.
#pragma once

namespace exprparser {

inline constexpr long double ComparisonTolerance = 0x1.4484BFEEBC29F862p-100L;

} // namespace exprparser
