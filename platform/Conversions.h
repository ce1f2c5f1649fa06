// Conversions between text and numbers, and byte-string helpers. Text is bytes:
// only 'A'..'Z' change case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace exprparser {

// Reads a decimal number: digits, optionally the separator and digits, optionally
// 'e', a sign and digits. Either digit part may be empty and a missing exponent
// value counts as 0. Exponent digits are read while the exponent is below 500; a
// digit left over, or any other text, raises EConvertError
// "'%s' is not a valid floating point value". A value beyond the double range
// raises EOverflow; a value too small becomes a subnormal or 0 silently.
double TextToFloat(std::string_view text, char decimalSeparator);

// Reads "$" followed by one or more hexadecimal digits, worth at most FFFFFFFF
// (leading zeros do not count), as a 32-bit two's-complement integer. Any other
// text raises EConvertError "'%s' is not a valid integer value".
int32_t HexTextToInt(std::string_view text);

std::string IntToText(long long value);

std::string LowerAscii(std::string_view text);

// Case-insensitive equality of whole texts (ASCII letters fold).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

} // namespace exprparser
