// The text of a number in the log, written into a buffer (internal, not
// installed): the form the trace lines use, and the two ways to it.
#pragma once

#include <cstddef>

namespace exprparser {

inline constexpr std::size_t NumberTextSize = 23;

// Writes the NumberTextSize characters of NumberText(x) to out (no terminator).
void WriteNumberText(double x, char *out);

// The two ways to the text of a number that WriteNumberText chooses between (the
// tests hold them side by side).
namespace NumberTextDetail {
// The full algorithm: scaling by powers of ten in extended arithmetic. Any value.
void ByScaling(double x, char *out);
// The same text for a whole number below 10^15 in magnitude; false, writing
// nothing, for any other value.
bool ByIntegerDigits(double x, char *out);
} // namespace NumberTextDetail

} // namespace exprparser
