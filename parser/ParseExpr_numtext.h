// The log text of a number written into a buffer, and the two ways to it that
// NumberText chooses between (the tests hold them side by side).
#pragma once

#include <cstddef>

inline constexpr std::size_t NumberTextSize = 23;

// Writes the NumberTextSize characters of NumberText(x) to out (no terminator).
void WriteNumberText(double x, char *out);

namespace NumberTextDetail {
// The full algorithm: scaling by powers of ten in extended arithmetic. Any value.
void ByScaling(double x, char *out);
// The same text for a whole number below 10^15 in magnitude; false, writing
// nothing, for any other value.
bool ByIntegerDigits(double x, char *out);
} // namespace NumberTextDetail
