// Text-to-number conversions, case helpers and the regional separators.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "platform/Conversions.h"
#include "platform/Exceptions.h"
#include "platform/Regional.h"

using namespace exprparser;

// glibc's newlocale keeps the LOCPATH search list it builds and never frees it;
// the comma-locale tests set LOCPATH, so the leak checker is told about it.
extern "C" const char *__lsan_default_suppressions() {
    // The leak checker's runtime finds this function by its exact name. The text holds one pattern
    // per line, matched against the functions in a leak's allocation stack.
    return "leak:__argz_add_sep\nleak:__argz_create_sep\n";
}

namespace {

// Comparing bits tells -0.0 from 0.0, which == does not: "-1e-400" must give 0x8000000000000000,
// the negative zero.
uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

struct TFloatCase {
    const char *Text;
    char Separator;
    // The IEEE double pattern. 1.5 is 0x3FF8000000000000: exponent field 0x3FF for 2^0, and the
    // top fraction bit for the half.
    uint64_t ExpectedBits;
};

// Every accepted form, the rounding of long digit strings and the edges of the
// double range.
const TFloatCase FloatCases[] = {
    {"0", '.', 0x0000000000000000},
    {".", '.', 0x0000000000000000},
    {".5", '.', 0x3FE0000000000000},
    {"1.", '.', 0x3FF0000000000000},
    {"1e", '.', 0x3FF0000000000000},
    {"1e+", '.', 0x3FF0000000000000},
    {"1e-", '.', 0x3FF0000000000000},
    {"2e", '.', 0x4000000000000000},
    {"1.5", '.', 0x3FF8000000000000},
    {"1,5", ',', 0x3FF8000000000000},
    {",25", ',', 0x3FD0000000000000},
    {"-1", '.', 0xBFF0000000000000},
    {"+2", '.', 0x4000000000000000},
    {"1E2", '.', 0x4059000000000000},
    {"0.1", '.', 0x3FB999999999999A},
    {"1e-5", '.', 0x3EE4F8B588E368F1},
    {"1e+5", '.', 0x40F86A0000000000},
    {"1e0000000003", '.', 0x408F400000000000},       // leading zeros of the exponent
    {"100000000000000000000000e-22", '.', 0x4024000000000000}, // 10
    {"0.30000000000000001665", '.', 0x3FD3333333333333}, // just below the midpoint
    {"0.30000000000000001666", '.', 0x3FD3333333333334}, // just above it
    {"9007199254740993", '.', 0x4340000000000000},   // 2^53 + 1 ties to even
    {"9007199254740995", '.', 0x4340000000000002},   // 2^53 + 3 ties to even
    {"1.7976931348623157e308", '.', 0x7FEFFFFFFFFFFFFF},
    {"1.7976931348623158e308", '.', 0x7FEFFFFFFFFFFFFF},
    {"2.2250738585072014e-308", '.', 0x0010000000000000},
    {"1e-310", '.', 0x000012688B70E62B},
    {"4.9e-324", '.', 0x0000000000000001},
    {"2.4703282292062328e-324", '.', 0x0000000000000001}, // just above half the smallest
    {"2.4703282292062327e-324", '.', 0x0000000000000000}, // just below: 0
    {"1e-400", '.', 0x0000000000000000},
    {"-1e-400", '.', 0x8000000000000000},
    {"1e-4999", '.', 0x0000000000000000},
};

TEST(TextToFloat, AcceptedTextsGiveTheseBits) {
    for (const TFloatCase &c : FloatCases)
        EXPECT_EQ(Bits(TextToFloat(c.Text, c.Separator)), c.ExpectedBits) << c.Text;
}

// Short numbers (up to 15 digits, a power of ten within 22) are converted by one
// rounded operation; two million random numbers of 1 to 18 digits, with powers
// of ten around and beyond that bound, must give the bits of the correctly
// rounded library conversion, with either separator and either sign.
TEST(TextToFloat, ShortNumbersMatchTheLibraryConversion) {
    // A fixed seed, drawn from by plain remainders in separate statements, gives the same texts on
    // each run, so a reported failure can be reproduced.
    std::mt19937_64 random(1612);
    // Leading zeros are kept, and a count of 0 gives an empty text, which stands for a number
    // without a fraction.
    const auto digitText = [&](std::size_t count) {
        std::string text(count, '0');
        for (char &c : text)
            c = static_cast<char>('0' + random() % 10);
        return text;
    };
    int failures = 0;
    for (int i = 0; i < 2000000; ++i) {
        const std::string whole = digitText(1 + random() % 9);
        const std::string fraction = digitText(random() % 10);
        // Runs from -30 to 30. Fraction digits lower the effective power further: "12.345e-20" is
        // 12345 times 10^-23, just outside the bound of 22.
        const int exponent = static_cast<int>(random() % 61) - 30;
        std::string tail = "e";
        tail += std::to_string(exponent);
        // The reference text is always written with '.', the one radix std::from_chars accepts,
        // and without a sign. The magnitude is below 1e39 and, unless zero, at least 1e-39, so the
        // reference neither overflows nor underflows.
        std::string point = whole;
        if (!fraction.empty())
            point.append(".").append(fraction);
        point += tail;
        double expected = 0.0;
        std::from_chars(point.data(), point.data() + point.size(), expected);
        const bool negative = random() % 2 != 0;
        const char separator = random() % 2 != 0 ? ',' : '.';
        std::string text = negative ? "-" : "";
        text += whole;
        if (!fraction.empty())
            text.append(1, separator).append(fraction);
        text += tail;
        const double actual = TextToFloat(text, separator);
        // Negating the reference also covers zero digits, where "-0e5" must give -0.0. The count
        // goes up on a mismatch alone; the first 20 are printed and the total is checked after the
        // loop.
        if (Bits(actual) != Bits(negative ? -expected : expected) && ++failures <= 20)
            ADD_FAILURE() << text << ": got bits " << std::hex << Bits(actual);
    }
    EXPECT_EQ(failures, 0);
}

// Which exception type a rejected text must raise: EConvertError or EOverflow.
enum class TFault { Convert, Overflow };

struct TFloatErrorCase {
    const char *Text;
    char Separator;
    TFault Fault;
    const char *Message;
};

// A well-formed number too large for a double overflows, yet an exponent as large as 5000 makes
// the text itself invalid: 1e1000 is an overflow, 1e5000 a conversion error. Downwards, 1e-4999 is
// still accepted as 0 and 1e-5000 is refused.
const TFloatErrorCase FloatErrorCases[] = {
    {"1e5000", '.', TFault::Convert, "'1e5000' is not a valid floating point value"},
    {"1e-5000", '.', TFault::Convert, "'1e-5000' is not a valid floating point value"},
    {"1e49999", '.', TFault::Convert, "'1e49999' is not a valid floating point value"},
    {"1.5", ',', TFault::Convert, "'1.5' is not a valid floating point value"},
    {"1,5", '.', TFault::Convert, "'1,5' is not a valid floating point value"},
    {"12abc", '.', TFault::Convert, "'12abc' is not a valid floating point value"},
    {"1e5x", '.', TFault::Convert, "'1e5x' is not a valid floating point value"},
    {"1..2", '.', TFault::Convert, "'1..2' is not a valid floating point value"},
    {" 1", '.', TFault::Convert, "' 1' is not a valid floating point value"},
    {"", '.', TFault::Convert, "'' is not a valid floating point value"},
    {"-", '.', TFault::Convert, "'-' is not a valid floating point value"},
    {"1e1000", '.', TFault::Overflow, "Floating point overflow"},
    {"1e400", '.', TFault::Overflow, "Floating point overflow"},
    {"1e500", '.', TFault::Overflow, "Floating point overflow"},
    {"-1e400", '.', TFault::Overflow, "Floating point overflow"},
    {"1.7976931348623159e308", '.', TFault::Overflow, "Floating point overflow"},
};

TEST(TextToFloat, RejectedTextsRaiseTheirErrors) {
    for (const TFloatErrorCase &c : FloatErrorCases) {
        try {
            TextToFloat(c.Text, c.Separator);
            // Reached when the conversion returns normally; without it a text wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << "no error for " << c.Text;
        } catch (const EConvertError &e) {
            // The handler that ran shows the type raised, so comparing it with the table catches
            // the right text failing with the wrong error.
            EXPECT_EQ(c.Fault, TFault::Convert) << c.Text;
            EXPECT_EQ(e.Message, c.Message);
        } catch (const EOverflow &e) {
            EXPECT_EQ(c.Fault, TFault::Overflow) << c.Text;
            EXPECT_EQ(e.Message, c.Message);
        }
    }
}

struct THexCase {
    const char *Text;
    int32_t Expected;
};

// Leading zeros do not count towards the 32 bits: fifteen digits in "$0000000ffffffff" still give
// -1. In "$1e5" the e is a digit, not an exponent: 256 + 224 + 5 = 485.
const THexCase HexCases[] = {
    {"$0", 0},
    {"$ff", 255},
    {"$FF", 255},
    {"$7fffffff", 2147483647},
    {"$80000000", std::numeric_limits<int32_t>::min()},
    {"$ffffffff", -1},
    {"$000000000000ff", 255},
    {"$0000000ffffffff", -1},
    {"$1e5", 0x1e5},
};

TEST(HexTextToInt, ReadsThirtyTwoBitTwosComplement) {
    for (const THexCase &c : HexCases)
        EXPECT_EQ(HexTextToInt(c.Text), c.Expected) << c.Text;
}

TEST(HexTextToInt, RejectsEverythingElse) {
    // "$100000000" is 2^32, the first value too wide for 32 bits. A missing "$", a sign and a
    // trailing blank are refused as well.
    for (const char *text : {"$1.5", "$.", "$100000000", "$", "ff", "$g", "$ff ", "", "$-1"}) {
        try {
            HexTextToInt(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const EConvertError &e) {
            EXPECT_EQ(e.Message, "'" + std::string(text) + "' is not a valid integer value");
        }
    }
}

TEST(TextHelpers, OnlyAsciiLettersChangeCase) {
    EXPECT_EQ(IntToText(-2147483648LL), "-2147483648");
    EXPECT_EQ(IntToText(255), "255");
    EXPECT_EQ(LowerAscii("LogN_Z[\xC0\xDE]"), "logn_z[\xC0\xDE]");
    EXPECT_TRUE(SameTextIgnoringCase("SiN", "sin"));
    // 0xC0 and 0xE0 are an upper and lower case pair in Latin-1, but they lie outside ASCII and
    // must stay different.
    EXPECT_FALSE(SameTextIgnoringCase("\xC0", "\xE0"));
    EXPECT_FALSE(SameTextIgnoringCase("sin", "sinh"));
    // '[' (0x5B) and '{' (0x7B) differ by 0x20, just as 'A' and 'a' do, so folding that bit
    // without checking for a letter would make them equal.
    EXPECT_FALSE(SameTextIgnoringCase("[", "{"));
}

// A private locale directory with a comma locale, built on demand. Empty when
// the locale tools are missing.
std::string CommaLocaleDir() {
    // The process id keeps test processes running at the same time out of each other's directory.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("conversions_test_loc_" + std::to_string(getpid()));
    // The slash in the output path makes localedef write there instead of installing the locale in
    // the system's own place.
    const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() +
                                "' >/dev/null 2>&1";
    std::filesystem::create_directories(dir);
    // Both a zero exit status and the output are required. Otherwise whatever was written is
    // removed and the empty result makes the fixture skip its tests.
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(dir / "de_DE.UTF-8")) {
        std::filesystem::remove_all(dir);
        return {};
    }
    return dir.string();
}

class CommaLocale : public ::testing::Test {
protected:
    // The locale is built once for the suite; the tests share it through Dir, which is static
    // because each test gets a fixture object of its own.
    static void SetUpTestSuite() { Dir = CommaLocaleDir(); }
    static void TearDownTestSuite() {
        if (!Dir.empty())
            std::filesystem::remove_all(Dir);
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the environment stays untouched and the test body does
        // not run.
        if (Dir.empty())
            GTEST_SKIP() << "no way to build a comma locale here";
        // LOCPATH leads glibc to the private directory, and LC_ALL outranks LANG and the other LC_
        // variables. Setting them does not change the process locale until setlocale is called.
        setenv("LOCPATH", Dir.c_str(), 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
    }
    void TearDown() override {
        // A test may have switched the process locale; putting "C" back keeps the comma radix from
        // reaching later tests.
        std::setlocale(LC_ALL, "C");
        unsetenv("LC_ALL");
        unsetenv("LOCPATH");
    }
    static inline std::string Dir;
};

TEST_F(CommaLocale, FromSystemReadsTheUserRadixWithoutTouchingTheProcessLocale) {
    const TRegionalSettings settings = TRegionalSettings::FromSystem();
    EXPECT_EQ(settings.DecimalSeparator, ',');
    // With the comma taken as the decimal separator, the list separator must be another character.
    EXPECT_EQ(settings.ListSeparator, ';');
    // A null locale argument queries the current setting without changing it.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(CommaLocale, ConversionsIgnoreTheProcessLocale) {
    // The empty name adopts the locale from the environment that SetUp prepared.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    // Proves that the comma radix is in force; under a point radix the checks below would pass
    // without showing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(TextToFloat("1.5", '.'), 1.5);
    EXPECT_EQ(TextToFloat("1,5", ','), 1.5);
    EXPECT_THROW(TextToFloat("1,5", '.'), EConvertError);
}

TEST(Regional, CLocaleGivesPointAndComma) {
    setenv("LC_ALL", "C", 1);
    const TRegionalSettings settings = TRegionalSettings::FromSystem();
    // Unset before the checks, so the variable does not outlive this test.
    unsetenv("LC_ALL");
    EXPECT_EQ(settings.DecimalSeparator, '.');
    EXPECT_EQ(settings.ListSeparator, ',');
}

TEST(Regional, AnUnknownLocaleFallsBackToPoint) {
    // No locale of this name can be loaded, so the settings must come out as under "C" instead of
    // raising an error.
    setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    const TRegionalSettings settings = TRegionalSettings::FromSystem();
    unsetenv("LC_ALL");
    EXPECT_EQ(settings.DecimalSeparator, '.');
    EXPECT_EQ(settings.ListSeparator, ',');
}

} // namespace
