// Conversions between text and numbers. None of them reads the process locale:
// the decimal separator is a parameter and the digits are handed to from_chars.
#include "platform/Conversions.h"

#include <cfenv>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/Exceptions.h"

namespace exprparser {

namespace {

constexpr const char *SInvalidFloat = "'%s' is not a valid floating point value";
constexpr const char *SInvalidInteger = "'%s' is not a valid integer value";

// Exponent digits are taken only while the exponent is below this bound.
constexpr int ExponentDigitBound = 500;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a decimal number text: sign, digits before and after the point,
// and the exponent with its sign applied.
struct TDecimalParts {
    bool Negative = false;
    std::string_view IntDigits;
    std::string_view FracDigits;
    int Exponent = 0;
};

std::string_view TakeDigits(std::string_view text, std::size_t &pos) {
    const std::size_t start = pos;
    while (pos < text.size() && IsDigit(text[pos]))
        ++pos;
    return text.substr(start, pos - start);
}

// Reads the exponent after 'e': an optional sign, then digits while the value is
// below the bound. Gives false when a digit is left over.
bool TakeExponent(std::string_view text, std::size_t &pos, int &exponent) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        negative = text[pos++] == '-';
    int value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && value < ExponentDigitBound)
        value = value * 10 + (text[pos++] - '0');
    if (pos < text.size() && IsDigit(text[pos]))
        return false;
    exponent = negative ? -value : value;
    return true;
}

// Splits text into its parts; gives false when it is not of the number form or
// holds no character besides a sign.
bool SplitDecimal(std::string_view text, char separator, TDecimalParts &parts) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        parts.Negative = text[pos++] == '-';
    if (pos == text.size())
        return false;
    parts.IntDigits = TakeDigits(text, pos);
    if (pos < text.size() && text[pos] == separator) {
        ++pos;
        parts.FracDigits = TakeDigits(text, pos);
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (!TakeExponent(text, pos, parts.Exponent))
            return false;
    }
    return pos == text.size();
}

// The decimal exponent of the leading nonzero digit (the value is about 10 to
// that power); the lowest int when every digit is zero.
int LeadingMagnitude(const TDecimalParts &parts) {
    const std::string digits = std::string(parts.IntDigits) + std::string(parts.FracDigits);
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return std::numeric_limits<int>::min();
    return parts.Exponent + static_cast<int>(parts.IntDigits.size()) - 1 -
           static_cast<int>(first);
}

// Powers of ten that a double holds exactly.
constexpr double ExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int MaxExactPower = 22;
// Up to 15 decimal digits always form an integer below 2^53, held exactly.
constexpr std::size_t MaxExactDigits = 15;

// The common short number: at most 15 digits and a power of ten of at most 22
// either way. The digits and the power are exact doubles, so one multiplication
// or division rounded to nearest gives the correctly rounded value. False when
// the number is not of that kind or another rounding mode is in force.
bool ConvertShort(const TDecimalParts &parts, double &value) {
    if (std::fegetround() != FE_TONEAREST)
        return false;
    const std::size_t count = parts.IntDigits.size() + parts.FracDigits.size();
    if (count == 0 || count > MaxExactDigits)
        return false;
    const int power = parts.Exponent - static_cast<int>(parts.FracDigits.size());
    if (power < -MaxExactPower || power > MaxExactPower)
        return false;
    uint64_t digits = 0;
    for (const char c : parts.IntDigits)
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
    for (const char c : parts.FracDigits)
        digits = digits * 10 + static_cast<uint64_t>(c - '0');
    const auto exact = static_cast<double>(digits);
    value = power >= 0 ? exact * ExactPowersOfTen[power] : exact / ExactPowersOfTen[-power];
    return true;
}

// Converts the parts with a correctly rounded conversion. Out of range is an
// overflow when the value is large and a silent 0 when it is tiny.
double ConvertParts(const TDecimalParts &parts) {
    double value = 0.0;
    if (ConvertShort(parts, value))
        return parts.Negative ? -value : value;
    std::string normal;
    normal.reserve(parts.IntDigits.size() + parts.FracDigits.size() + 16);
    if (parts.IntDigits.empty())
        normal += '0';
    else
        normal += parts.IntDigits;
    if (!parts.FracDigits.empty()) {
        normal += '.';
        normal += parts.FracDigits;
    }
    normal += 'e';
    normal += std::to_string(parts.Exponent);
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        if (LeadingMagnitude(parts) > 0)
            throw EOverflow();
        value = 0.0;
    }
    return parts.Negative ? -value : value;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

double TextToFloat(std::string_view text, char decimalSeparator) {
    TDecimalParts parts;
    if (!SplitDecimal(text, decimalSeparator, parts))
        throw EConvertError(FormatMessage(SInvalidFloat, text));
    return ConvertParts(parts);
}

// Leading zeros are skipped; more than eight significant digits is too large.
int32_t HexTextToInt(std::string_view text) {
    const auto fail = [text] { return EConvertError(FormatMessage(SInvalidInteger, text)); };
    if (text.size() < 2 || text[0] != '$')
        throw fail();
    uint32_t value = 0;
    int significant = 0;
    for (const char c : text.substr(1)) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            throw fail();
        if (value != 0 || digit != 0)
            ++significant;
        if (significant > 8)
            throw fail();
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

std::string IntToText(long long value) { return std::to_string(value); }

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

} // namespace exprparser
