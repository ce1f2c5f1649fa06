// The text of a number in the log: sign, 15 significant digits and a four-digit
// exponent, 23 characters in all. The digits come from scaling the number into
// [1, 16) by powers of ten in 80-bit arithmetic, one rounded operation at a time,
// so the text is the same on every machine with the extended format.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_numtext.h"
#include "platform/ExtMath.h"

namespace exprparser {

namespace {

// 10^n for n = 0..31, each rounded to the extended format (exact up to 1e27).
constexpr std::array<Extended, 32> SmallPowers = {
    0x1p+0L,                 // 1e0
    0xAp+0L,                 // 1e1
    0x64p+0L,                // 1e2
    0x3E8p+0L,               // 1e3
    0x2710p+0L,              // 1e4
    0x186A0p+0L,             // 1e5
    0xF4240p+0L,             // 1e6
    0x989680p+0L,            // 1e7
    0x5F5E100p+0L,           // 1e8
    0x3B9ACA00p+0L,          // 1e9
    0x2540BE400p+0L,         // 1e10
    0x174876E800p+0L,        // 1e11
    0xE8D4A51000p+0L,        // 1e12
    0x9184E72A000p+0L,       // 1e13
    0x5AF3107A4000p+0L,      // 1e14
    0x38D7EA4C68000p+0L,     // 1e15
    0x2386F26FC10000p+0L,    // 1e16
    0x16345785D8A0000p+0L,   // 1e17
    0xDE0B6B3A7640000p+0L,   // 1e18
    0x8AC7230489E80000p+0L,  // 1e19
    0xAD78EBC5AC620000p+3L,  // 1e20
    0xD8D726B7177A8000p+6L,  // 1e21
    0x878678326EAC9000p+10L, // 1e22
    0xA968163F0A57B400p+13L, // 1e23
    0xD3C21BCECCEDA100p+16L, // 1e24
    0x84595161401484A0p+20L, // 1e25
    0xA56FA5B99019A5C8p+23L, // 1e26
    0xCECB8F27F4200F3Ap+26L, // 1e27
    0x813F3978F8940984p+30L, // 1e28 (rounded)
    0xA18F07D736B90BE5p+33L, // 1e29 (rounded)
    0xC9F2C9CD04674EDFp+36L, // 1e30 (rounded)
    0xFC6F7C4045812296p+39L, // 1e31 (rounded)
};

// 10^(32 j) for j = 0..15, each rounded to the extended format.
constexpr std::array<Extended, 16> MidPowers = {
    0x1p+0L,                   // 1e0
    0x9DC5ADA82B70B59Ep+43L,   // 1e32
    0xC2781F49FFCFA6D5p+149L,  // 1e64
    0xEFB3AB16C59B14A3p+255L,  // 1e96
    0x93BA47C980E98CE0p+362L,  // 1e128
    0xB616A12B7FE617AAp+468L,  // 1e160
    0xE070F78D3927556Bp+574L,  // 1e192
    0x8A5296FFE33CC930p+681L,  // 1e224
    0xAA7EEBFB9DF9DE8Ep+787L,  // 1e256
    0xD226FC195C6A2F8Cp+893L,  // 1e288
    0x81842F29F2CCE376p+1000L, // 1e320
    0x9FA42700DB900AD2p+1106L, // 1e352
    0xC4C5E310AEF8AA17p+1212L, // 1e384
    0xF28A9C07E9B09C59p+1318L, // 1e416
    0x957A4AE1EBF7F3D4p+1425L, // 1e448
    0xB83ED8DC0795A262p+1531L, // 1e480
};

// 10^(512 j) for j = 0..9, each rounded to the extended format.
constexpr std::array<Extended, 10> BigPowers = {
    0x1p+0L,                    // 1e0
    0xE319A0AEA60E91C7p+1637L,  // 1e512
    0xC976758681750C17p+3338L,  // 1e1024
    0xB2B8353B3993A7E4p+5039L,  // 1e1536
    0x9E8B3B5DC53D5DE5p+6740L,  // 1e2048
    0x8CA554C020A1F0A6p+8441L,  // 1e2560
    0xF9895D25D88B5A8Bp+10141L, // 1e3072
    0xDD5DC8A2BF27F3F8p+11842L, // 1e3584
    0xC46052028A20979Bp+13543L, // 1e4096
    0xAE3511626ED559F0p+15244L, // 1e4608
};

constexpr Extended Ten17 = 0x16345785D8A0000p+0L; // 1e17, exact
constexpr uint64_t Ten18 = 1000000000000000000ULL;

// Multiplies m by 10^p (divide = false) or divides it by 10^p, as up to three
// rounded operations by the factors 10^(p mod 32), 10^(32((p div 32) mod 16))
// and 10^(512(p div 512)), in this order.
Extended ScaleByPowerOfTen(Extended m, int p, bool divide) {
    const Extended factors[3] = {SmallPowers[p % 32], MidPowers[(p / 32) % 16], BigPowers[p / 512]};
    for (Extended f : factors) {
        if (f == 1.0L)
            continue;
        m = divide ? m / f : m * f;
    }
    return m;
}

// What ilogb gives for a nonzero value of the extended format that is normal
// there, read straight from its exponent field. Every value scaled below is:
// the smallest double is far above the extended format's smallest normal.
int BinaryExponent(Extended m) {
    static_assert(std::numeric_limits<Extended>::digits == 64 &&
                      std::numeric_limits<Extended>::max_exponent == 16384,
                  "the x87 extended format");
    unsigned char bytes[sizeof m];
    std::memcpy(bytes, &m, sizeof m);
    return ((bytes[8] | (bytes[9] << 8)) & 0x7FFF) - 16383;
}

// floor(e * log10(2)) by the integer approximation 19728 / 65536.
int DecimalExponentGuess(int e) {
    const int product = e * 19728;
    return product >= 0 ? product / 65536 : -((-product + 65535) / 65536);
}

// Scales m (finite, not negative) into [1, 16) or leaves 0; k receives the power
// of ten taken out.
Extended ScaleIntoRange(Extended m, int &k) {
    k = 0;
    while (m != 0.0L) {
        const int t = DecimalExponentGuess(BinaryExponent(m));
        if (t == 0)
            break;
        k += t;
        m = ScaleByPowerOfTen(m, std::abs(t), t > 0);
    }
    return m;
}

// The 19 digits s[0..18] of m * 10^17 (m in [1, 16) or 0), rounded to an integer
// ties to even; s[0] is '1' when that integer reaches 10^18.
void DigitString(Extended m, char (&s)[19]) {
    const Extended scaled = m * Ten17; // below 1.6e18, so it fits an int64_t
    // llrint rounds in the current mode (to nearest, ties to even) straight to
    // an integer, and costs little: nearbyint saves and restores the whole
    // floating-point environment to keep the inexact flag clear (no fault here),
    // and a cast switches the unit to truncation and back, for every number of
    // the trace.
    auto d = static_cast<uint64_t>(std::llrint(scaled));
    s[0] = d >= Ten18 ? '1' : '0';
    if (d >= Ten18)
        d -= Ten18;
    for (int i = 18; i >= 1; --i, d /= 10)
        s[i] = static_cast<char>('0' + d % 10);
}

// Adds one to s[15] when s[16] is 5 or more, carrying to the left through nines.
void RoundAtDigit15(char (&s)[19]) {
    if (s[16] < '5')
        return;
    for (int i = 15; i >= 0; --i) {
        if (s[i] != '9') {
            ++s[i];
            return;
        }
        s[i] = '0';
    }
}

// Sign, the 15 shown digits with a point after the first, and the exponent.
void Assemble(char sign, const char *shown, int k, char *out) {
    out[0] = sign;
    out[1] = shown[0];
    out[2] = '.';
    std::memcpy(out + 3, shown + 1, 14);
    out[17] = 'E';
    out[18] = k >= 0 ? '+' : '-';
    const int a = std::abs(k);
    out[19] = static_cast<char>('0' + a / 1000 % 10);
    out[20] = static_cast<char>('0' + a / 100 % 10);
    out[21] = static_cast<char>('0' + a / 10 % 10);
    out[22] = static_cast<char>('0' + a % 10);
}

// NaN and the infinities: a word right-aligned in the 23 characters.
bool WriteSpecial(double x, char *out) {
    if (!std::isnan(x) && !std::isinf(x))
        return false;
    const std::string_view word = std::isnan(x) ? "Nan" : (x > 0 ? "+Inf" : "-Inf");
    std::memset(out, ' ', NumberTextSize - word.size());
    std::memcpy(out + NumberTextSize - word.size(), word.data(), word.size());
    return true;
}

} // namespace

namespace NumberTextDetail {

void ByScaling(double x, char *out) {
    if (WriteSpecial(x, out))
        return;
    const char sign = std::signbit(x) ? '-' : ' ';
    int k = 0;
    const Extended m = ScaleIntoRange(std::fabs(static_cast<Extended>(x)), k);
    char s[19];
    DigitString(m, s);
    RoundAtDigit15(s);
    if (s[0] != '0') {
        ++k;
        Assemble(sign, s, k, out);
    } else {
        Assemble(sign, s + 1, k, out);
    }
}

// A whole number of at most 15 digits is shown exactly: its digits, then zeros.
// The scaling above errs by far less than the three digits below the fifteenth
// that the rounding absorbs, so it gives the same text (the tests hold the two
// side by side on millions of values).
bool ByIntegerDigits(double x, char *out) {
    if (!std::isfinite(x)) // before any comparison, which would flag a NaN
        return false;
    const double magnitude = std::fabs(x);
    if (magnitude >= 1e15 || magnitude != std::floor(magnitude))
        return false;
    auto n = static_cast<uint64_t>(magnitude);
    char digits[15];
    int count = 0;
    for (; n != 0; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    char shown[15];
    std::memset(shown, '0', sizeof shown);
    for (int i = 0; i < count; ++i)
        shown[i] = digits[count - 1 - i];
    Assemble(std::signbit(x) ? '-' : ' ', shown, count > 0 ? count - 1 : 0, out);
    return true;
}

} // namespace NumberTextDetail

void WriteNumberText(double x, char *out) {
    if (!NumberTextDetail::ByIntegerDigits(x, out))
        NumberTextDetail::ByScaling(x, out);
}

// NaN and the infinities are words right-aligned in 23 characters; every other
// value is sign, d.dddddddddddddd, "E", exponent sign and four exponent digits.
std::string NumberText(double x) {
    char text[NumberTextSize];
    WriteNumberText(x, text);
    return std::string(text, NumberTextSize);
}

} // namespace exprparser
