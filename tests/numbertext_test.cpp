// The 23-character number text of the log.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_numtext.h"

using namespace exprparser;

namespace {

struct TextCase {
    double Value;
    const char *Text;
};

constexpr double FromBits(uint64_t bits) {
    return std::bit_cast<double>(bits);
}

constexpr TextCase DocumentedCases[] = {
    {3.0, " 3.00000000000000E+0000"},
    {7.0, " 7.00000000000000E+0000"},
    {-2.5, "-2.50000000000000E+0000"},
    {0.0, " 0.00000000000000E+0000"},
    {-0.0, "-0.00000000000000E+0000"},
    {0.1, " 1.00000000000000E-0001"},
    {21.0, " 2.10000000000000E+0001"},
    {-1234.5678, "-1.23456780000000E+0003"},
    {0.6666666666666666, // 2/3
     " 6.66666666666667E-0001"},
    {1.4285714285714286, // 10/7
     " 1.42857142857143E+0000"},
    // Scaled into [10, 16): the 15th digit is shown from a 16-digit rounding.
    {14.285714285714286, // 100/7
     " 1.42857142857142E+0001"},
    {1e300, " 1.00000000000000E+0300"},
    {FromBits(1), " 4.94065645841247E-0324"},
    {std::numeric_limits<double>::quiet_NaN(), "                    Nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "                    Nan"},
    {FromBits(0xFFF8000000000000ULL), "                    Nan"},
    {std::numeric_limits<double>::infinity(), "                   +Inf"},
    {-std::numeric_limits<double>::infinity(), "                   -Inf"},
};

constexpr TextCase EdgeCases[] = {
    {std::numeric_limits<double>::max(), " 1.79769313486232E+0308"},
    {-std::numeric_limits<double>::max(), "-1.79769313486232E+0308"},
    {std::numeric_limits<double>::min(), " 2.22507385850720E-0308"}, // smallest normal
    {FromBits(0x000FFFFFFFFFFFFFULL), " 2.22507385850720E-0308"},    // largest subnormal
    {1e-320, " 9.99988867182683E-0321"},                             // subnormal
    {-FromBits(1), "-4.94065645841247E-0324"},
    {1e22, " 1.00000000000000E+0022"},
    {1e23, " 1.00000000000000E+0023"}, // the double lies just below 1e23
    {1e-5, " 1.00000000000000E-0005"},
    {0.5, " 5.00000000000000E-0001"},
    {123456789012345678.0, " 1.23456789012345E+0017"},
    // The rounding of the 16th digit carries into a new leading digit.
    {9.999999999999998, " 1.00000000000000E+0001"},
    {99.99999999999999, " 1.00000000000000E+0002"},
    {15.999999999999998, " 1.60000000000000E+0001"},
    {-9.999999999999998e-100, "-1.00000000000000E-0099"},
};

TEST(NumberText, DocumentedExamples) {
    for (const auto &c : DocumentedCases)
        EXPECT_EQ(NumberText(c.Value), c.Text)
            << "bits " << std::hex << std::bit_cast<uint64_t>(c.Value);
}

TEST(NumberText, RangeEndsSubnormalsAndPowersOfTen) {
    for (const auto &c : EdgeCases)
        EXPECT_EQ(NumberText(c.Value), c.Text) << "value " << c.Value;
}

std::string Scaled(double x) {
    char text[NumberTextSize];
    NumberTextDetail::ByScaling(x, text);
    return {text, NumberTextSize};
}

// The whole-number path's text, or "" when it declines the value.
std::string ByDigits(double x) {
    char text[NumberTextSize];
    if (!NumberTextDetail::ByIntegerDigits(x, text))
        return {};
    return {text, NumberTextSize};
}

// Several thousand doubles (every power of ten with its neighbours, values that
// round up to the next power, subnormals, random bit patterns) against texts
// worked out with exact fractions by tests/golden/numbertext/make_cases.py.
TEST(NumberText, MatchesExactReferenceTable) {
    std::ifstream in(std::string(TESTS_DIR) + "/golden/numbertext/cases.txt");
    ASSERT_TRUE(in) << "missing tests/golden/numbertext/cases.txt";
    std::string line;
    int checked = 0;
    int failures = 0;
    while (std::getline(in, line)) {
        ASSERT_GE(line.size(), 17u + 23u) << line;
        const uint64_t bits = std::stoull(line.substr(0, 16), nullptr, 16);
        const std::string expected = line.substr(17);
        const std::string actual = NumberText(FromBits(bits));
        if (actual != expected && ++failures <= 20)
            ADD_FAILURE() << line.substr(0, 16) << ": got \"" << actual << "\", want \"" << expected
                          << "\"";
        const std::string scaled = Scaled(FromBits(bits));
        if (scaled != expected && ++failures <= 20)
            ADD_FAILURE() << line.substr(0, 16) << ": full algorithm gives \"" << scaled
                          << "\", want \"" << expected << "\"";
        ++checked;
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(checked, 4000);
}

// Counts the values on which the whole-number path and the full algorithm
// disagree, and those the path took; reports the first few disagreements.
struct TPathCheck {
    int Taken = 0;
    int Failures = 0;

    void Check(double x) {
        const std::string digits = ByDigits(x);
        const std::string full = Scaled(x);
        if (!digits.empty())
            ++Taken;
        const bool bad = (!digits.empty() && digits != full) || NumberText(x) != full;
        if (bad && ++Failures <= 20)
            ADD_FAILURE() << "bits " << std::hex << std::bit_cast<uint64_t>(x) << ": whole-number \""
                          << digits << "\", full \"" << full << "\"";
    }
};

// The whole-number path against the full algorithm: every whole number of up
// to 15 digits that is near a power of ten or of two, and two million random
// ones spread evenly over the digit counts, with both signs.
TEST(NumberText, WholeNumberPathMatchesFullAlgorithm) {
    TPathCheck check;
    double power = 1.0;
    for (int digits = 0; digits <= 15; ++digits, power *= 10.0)
        for (double delta = -3.0; delta <= 3.0; delta += 1.0)
            for (double sign : {1.0, -1.0})
                check.Check(sign * (power + delta));
    for (int bit = 0; bit < 50; ++bit)
        for (double delta = -2.0; delta <= 2.0; delta += 1.0)
            check.Check(std::ldexp(1.0, bit) + delta);
    check.Check(999999999999999.0);
    check.Check(-999999999999999.0);

    std::mt19937_64 random(20261216);
    for (int i = 0; i < 2000000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 15);
        uint64_t limit = 1;
        for (int d = 0; d < digits; ++d)
            limit *= 10;
        const auto n = static_cast<double>(random() % limit);
        check.Check(random() % 2 != 0 ? -n : n);
    }
    EXPECT_EQ(check.Failures, 0);
    EXPECT_GT(check.Taken, 2000000);
}

// A million random bit patterns and a million random values around the whole
// numbers: the path declines what it cannot show and NumberText always agrees
// with the full algorithm.
TEST(NumberText, WholeNumberPathDeclinesOtherValues) {
    TPathCheck check;
    std::mt19937_64 random(1216);
    for (int i = 0; i < 1000000; ++i)
        check.Check(FromBits(random()));
    std::uniform_real_distribution<double> spread(-2e15, 2e15);
    for (int i = 0; i < 1000000; ++i)
        check.Check(spread(random));
    EXPECT_EQ(check.Failures, 0);
    for (double x : {0.5, -2.5, 1e15, -1e15, 1e16, 1e300, 4.9e-324,
                     std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
        EXPECT_EQ(ByDigits(x), "") << x;
    EXPECT_EQ(ByDigits(0.0), " 0.00000000000000E+0000");
    EXPECT_EQ(ByDigits(-0.0), "-0.00000000000000E+0000");
    EXPECT_EQ(ByDigits(12.0), " 1.20000000000000E+0001");
}

TEST(NumberText, AlwaysTwentyThreeCharacters) {
    for (const auto &c : DocumentedCases)
        EXPECT_EQ(NumberText(c.Value).size(), 23u);
    for (const auto &c : EdgeCases)
        EXPECT_EQ(NumberText(c.Value).size(), 23u);
}

} // namespace
