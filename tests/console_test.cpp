// The console driver as a process: each tests/golden/console/<name>.in is fed to
// testovac-console (with the arguments in <name>.args, when present) and standard
// output must equal <name>.out byte for byte. scripts/regen-golden.sh rewrites the
// .out files after a deliberate change.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tester/Session.h"

#include "Separators.h"

using namespace exprparser;

namespace {

namespace fs = std::filesystem;

const fs::path GoldenDir = fs::path(TESTS_DIR) / "golden" / "console";

std::string ReadFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arguments file holds one line of arguments; its line break is not part of them.
std::string ReadArgs(const fs::path &path) {
    std::string args = fs::exists(path) ? ReadFile(path) : std::string();
    while (!args.empty() && (args.back() == '\n' || args.back() == '\r'))
        args.pop_back();
    return args;
}

struct RunResult {
    std::string Out;
    int ExitCode = -1;
};

// Runs the console under the C locale (the separators "." and ",") with stdin
// from inputPath; standard error is dropped.
RunResult RunConsole(const std::string &args, const fs::path &inputPath) {
    const std::string command = "LC_ALL=C '" + std::string(CONSOLE_EXE) + "' " + args + " < '" +
                                inputPath.string() + "' 2>/dev/null";
    RunResult result;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.Out.append(buffer, n);
    const int status = pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Runs the console on input given as text, through a temporary file of its own
// (tests run in parallel, and other builds may run them at the same time).
RunResult RunConsoleOn(const std::string &args, const std::string &input) {
    std::string path = (fs::path(::testing::TempDir()) / "console_input_XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0)
        throw std::runtime_error("cannot make a file like " + path);
    close(fd);
    std::ofstream(path, std::ios::binary) << input;
    const RunResult result = RunConsole(args, path);
    fs::remove(path);
    return result;
}

std::vector<std::string> GoldenNames() {
    std::vector<std::string> names;
    if (fs::is_directory(GoldenDir))
        for (const fs::directory_entry &entry : fs::directory_iterator(GoldenDir))
            if (entry.path().extension() == ".in")
                names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ConsoleGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(ConsoleGolden, OutputMatches) {
    const fs::path base = GoldenDir / GetParam();
    ASSERT_TRUE(fs::exists(base.string() + ".out")) << "no expected output for " << GetParam();
    const RunResult run = RunConsole(ReadArgs(base.string() + ".args"), base.string() + ".in");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, ReadFile(base.string() + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Golden, ConsoleGolden, ::testing::ValuesIn(GoldenNames()),
                         [](const auto &info) { return info.param; });

TEST(Console, GoldenSessionsArePresent) {
    const std::vector<std::string> names = GoldenNames();
    for (const char *name : {"session", "cstyle", "bytes", "eval", "eval_cstyle"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// Any argument but --c-style, --eval and --help is refused with status 2 before
// anything is read.
TEST(Console, BadArgumentsExitWithStatus2) {
    const fs::path input = GoldenDir / "session.in";
    for (const char *args : {"--cstyle", "-c", "--c-style extra", "session.in", "--evaluate",
                             "--eval -", "--help extra", "-e"}) {
        const RunResult run = RunConsole(args, input);
        EXPECT_EQ(run.ExitCode, 2) << args;
        EXPECT_EQ(run.Out, "") << args;
    }
}

// --help and -h write the usage, which tells of every option, to standard
// output and end at once with status 0, reading nothing.
TEST(Console, HelpWritesUsageAndExits) {
    const RunResult help = RunConsole("--help", GoldenDir / "session.in");
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out.rfind("usage: testovac-console [--c-style] [--eval] [--help]\n", 0), 0u)
        << help.Out;
    for (const char *option : {"--eval", "--c-style", "-h, --help"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    for (const char *args : {"-h", "--eval --help", "-h --c-style"}) {
        const RunResult run = RunConsole(args, GoldenDir / "session.in");
        EXPECT_EQ(run.ExitCode, 0) << args;
        EXPECT_EQ(run.Out, help.Out) << args;
    }
}

// The calculator: one line per line of input, assignments carried to the next
// line, an error of the press or of Evaluate as an error line.
TEST(Console, EvalWritesOneValueOrErrorPerLine) {
    const RunResult run = RunConsoleOn("--eval", "x := 3\nx*2\nsin(pi/2)+2^10\n1/0\n0.1\n");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, "3\n6\n1025\nerror: Floating point division by zero.\n0.1\n");
}

// --eval and --c-style in either order; a last line without its line break counts.
TEST(Console, EvalTakesTheOptionsInEitherOrder) {
    const std::string input = "a = 6\na % 4\nfact(3) == a\n\n7 mod 2";
    const std::string expected = "6\n2\n1\n\nerror: 7 two space limited variables/constants.\n";
    for (const char *args : {"--eval --c-style", "--c-style --eval"}) {
        const RunResult run = RunConsoleOn(args, input);
        EXPECT_EQ(run.ExitCode, 0) << args;
        EXPECT_EQ(run.Out, expected) << args;
    }
}

// No input: nothing pressed, nothing written, status 0.
TEST(Console, EmptyInputWritesNothing) {
    for (const char *args : {"", "--eval"}) {
        const RunResult run = RunConsole(args, "/dev/null");
        EXPECT_EQ(run.ExitCode, 0) << args;
        EXPECT_EQ(run.Out, "") << args;
    }
}

// The error box text: a period follows a last character above '.', bytes taken
// as unsigned; an empty message stays empty.
TEST(Session, ErrorTextAddsAPeriodAfterCharactersAboveIt) {
    const struct {
        std::string Message;
        std::string Shown;
    } cases[] = {
        {"", ""},
        {"Division by zero", "Division by zero."},
        {"Empty brackets ()", "Empty brackets ()"},
        {"done.", "done."},
        {"a-", "a-"},
        {"a/", "a/."},
        {"trailing ", "trailing "},
        {"7", "7."},
        {"x\xe9", "x\xe9."},
        {"x\x7f", "x\x7f."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TTestSession::ErrorText(Exception(c.Message)), c.Shown) << c.Message;
    EXPECT_EQ(TTestSession::ErrorText(std::runtime_error("std")), "std.");
}

// A press that fails reports the box text and leaves the session usable.
TEST(Session, PressCatchesAndGoesOn) {
    TTestSession session(false, Defaults);
    EXPECT_FALSE(session.GetParser().CStyle);
    const TTestSession::TPressResult failed = session.Press("1 div 0");
    EXPECT_TRUE(failed.Failed);
    EXPECT_EQ(failed.ErrorText, "Division by zero.");
    const TTestSession::TPressResult ok = session.Press("7 mod 4");
    EXPECT_FALSE(ok.Failed);
    EXPECT_EQ(ok.ErrorText, "");
    EXPECT_EQ(session.LogLine(session.LogCount() - 1), "Vysledek:  3.00000000000000E+0000");
    EXPECT_TRUE(TTestSession(true, Defaults).GetParser().CStyle);
}

// The value as std::to_chars writes it without a format: the shortest text that
// reads back to the same double, the sign of a zero and of a NaN kept.
TEST(Session, ValueTextIsTheShortestRoundTrip) {
    constexpr double Inf = std::numeric_limits<double>::infinity();
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double Value;
        const char *Text;
    } cases[] = {
        {1025, "1025"},
        {0.1, "0.1"},
        {-0.0, "-0"},
        {0.0, "0"},
        {1.0 / 3, "0.3333333333333333"},
        {1e300, "1e+300"},
        {123456789012345678.0, "123456789012345680"},
        {5e-324, "5e-324"},
        {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {Inf, "inf"},
        {-Inf, "-inf"},
        {NaN, "nan"},
        {-NaN, "-nan"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TTestSession::ValueText(c.Value), c.Text) << c.Text;

    std::mt19937_64 random(1025);
    for (int i = 0; i < 100000; ++i) {
        const auto value = std::bit_cast<double>(random());
        if (!std::isfinite(value))
            continue;
        const std::string text = TTestSession::ValueText(value);
        EXPECT_EQ(std::bit_cast<uint64_t>(std::strtod(text.c_str(), nullptr)),
                  std::bit_cast<uint64_t>(value))
            << text;
    }
}

// Press, then Evaluate: the value of the formula, assignments carried over, an
// error of either step as the box text; an empty text evaluates nothing.
TEST(Session, PressAndEvaluateRunsWhatThePressCompiled) {
    TTestSession session(false, Defaults);
    EXPECT_EQ(session.PressAndEvaluate("n := 1").Value, 1);
    EXPECT_EQ(session.PressAndEvaluate("n := n + 1").Value, 2);

    const TTestSession::TEvalResult empty = session.PressAndEvaluate("");
    EXPECT_FALSE(empty.Failed);
    EXPECT_EQ(empty.Value, std::nullopt);
    EXPECT_EQ(session.GetParser().GetVariable("n"), 2) << "the previous formula ran again";

    const TTestSession::TEvalResult atPress = session.PressAndEvaluate("1 div 0");
    EXPECT_TRUE(atPress.Failed);
    EXPECT_EQ(atPress.ErrorText, "Division by zero.");
    session.GetParser().SetVariable("d", 0);
    const TTestSession::TEvalResult atEvaluate = session.PressAndEvaluate("n/d");
    EXPECT_TRUE(atEvaluate.Failed);
    EXPECT_EQ(atEvaluate.ErrorText, "Floating point division by zero.");
    EXPECT_EQ(atEvaluate.Value, std::nullopt);
    session.GetParser().SetVariable("d", 4);
    EXPECT_EQ(session.PressAndEvaluate("n/d").Value, 0.5);
}

} // namespace
