// The console driver as a process: each tests/golden/console/<name>.in is fed to
// testovac-console (with the arguments in <name>.args, when present) and standard
// output must equal <name>.out byte for byte. scripts/regen-golden.sh rewrites the
// .out files after a deliberate change.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tester/Session.h"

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
    for (const char *name : {"session", "cstyle", "bytes"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
}

// Any argument but --c-style is refused with status 2 before anything is read.
TEST(Console, BadArgumentsExitWithStatus2) {
    const fs::path input = GoldenDir / "session.in";
    for (const char *args : {"--cstyle", "-c", "--c-style extra", "session.in"}) {
        const RunResult run = RunConsole(args, input);
        EXPECT_EQ(run.ExitCode, 2) << args;
        EXPECT_EQ(run.Out, "") << args;
    }
}

// No input: nothing pressed, nothing written, status 0.
TEST(Console, EmptyInputWritesNothing) {
    const RunResult run = RunConsole("", "/dev/null");
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, "");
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
    TTestSession session(false, TRegionalSettings{'.', ','});
    EXPECT_FALSE(session.GetParser().CStyle);
    const TTestSession::TPressResult failed = session.Press("1 div 0");
    EXPECT_TRUE(failed.Failed);
    EXPECT_EQ(failed.ErrorText, "Division by zero.");
    const TTestSession::TPressResult ok = session.Press("7 mod 4");
    EXPECT_FALSE(ok.Failed);
    EXPECT_EQ(ok.ErrorText, "");
    EXPECT_EQ(session.LogLine(session.LogCount() - 1), "Vysledek:  3.00000000000000E+0000");
    EXPECT_TRUE(TTestSession(true, TRegionalSettings{'.', ','}).GetParser().CStyle);
}

} // namespace
