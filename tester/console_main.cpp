// testovac-console: the test window without widgets. Each line of standard input
// is one press; after it come the log lines not written yet and, when the press
// failed, "error: " with the text the window's error box would show. With --eval
// it is a calculator instead: one line of value or error per line of input.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "tester/Session.h"

using namespace exprparser;

namespace {

constexpr std::string_view Usage = "usage: testovac-console [--c-style] [--eval] [--help]\n";

constexpr std::string_view Help =
    "usage: testovac-console [--c-style] [--eval] [--help]\n"
    "\n"
    "Reads one formula per line from standard input. After each it writes the\n"
    "trace lines the formula added to the log, then \"error: <message>\" when the\n"
    "formula failed.\n"
    "\n"
    "  --eval      calculator mode: for each line the formula's value, or\n"
    "              \"error: <message>\", and no trace. The value is the shortest\n"
    "              text that reads back to the same double (1025, 0.1, -0, inf,\n"
    "              nan, -nan). Each line runs once, and what it assigns stays for\n"
    "              the next (x := 3, then x*2 gives 6); an empty line gives an\n"
    "              empty line.\n"
    "  --c-style   the C-style operator names (%, &&, ||, ==, !=, =, !, fact,\n"
    "              perc, div) instead of the standard ones\n"
    "  -h, --help  this text\n";

struct TOptions {
    bool CStyle = false;
    bool Eval = false;
    bool Help = false;
};

// The options in any order; none when an argument is not one of them.
std::optional<TOptions> ParseOptions(int argc, char **argv) {
    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--c-style")
            options.CStyle = true;
        else if (arg == "--eval")
            options.Eval = true;
        else if (arg == "--help" || arg == "-h")
            options.Help = true;
        else
            return std::nullopt;
    }
    return options;
}

bool StdinIsTerminal() {
#if __has_include(<unistd.h>)
    return isatty(STDIN_FILENO) != 0;
#else
    return false;
#endif
}

void WriteLine(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Reads one line of bytes without its '\n' and a '\r' right before it; false at
// end of input. A last line without '\n' still counts.
bool ReadPress(std::string &line) {
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// Calls handle with each line of input, prompting on a terminal, and flushes
// what it wrote before the next line is read.
template <class Handle> int ForEachLine(Handle handle) {
    const bool prompt = StdinIsTerminal();
    std::string line;
    while (true) {
        if (prompt)
            std::fputs("> ", stderr);
        if (!ReadPress(line))
            return 0;
        handle(line);
        std::fflush(stdout);
    }
}

// Presses every line of input, writing the new log lines after each.
int RunSession(TTestSession &session) {
    int written = 0;
    return ForEachLine([&](const std::string &line) {
        const TTestSession::TPressResult result = session.Press(line);
        for (; written < session.LogCount(); ++written)
            WriteLine(session.LogLine(written));
        if (result.Failed)
            WriteLine("error: " + result.ErrorText);
    });
}

// The calculator: one line per line of input, the value or the error of the
// formula, and an empty line for an empty one.
std::string EvalLine(TTestSession &session, const std::string &line) {
    const TTestSession::TEvalResult result = session.PressAndEvaluate(line);
    if (result.Failed)
        return "error: " + result.ErrorText;
    return result.Value ? TTestSession::ValueText(*result.Value) : std::string();
}

int RunCalculator(TTestSession &session) {
    return ForEachLine([&](const std::string &line) {
        WriteLine(EvalLine(session, line));
        // Nothing reads the trace here, so it is not kept from line to line.
        session.GetParser().Log->Clear();
    });
}

} // namespace

int main(int argc, char **argv) {
    const std::optional<TOptions> options = ParseOptions(argc, argv);
    if (!options) {
        std::fwrite(Usage.data(), 1, Usage.size(), stderr);
        return 2;
    }
    if (options->Help) {
        std::fwrite(Help.data(), 1, Help.size(), stdout);
        return 0;
    }
    std::ios::sync_with_stdio(false);
    TTestSession session(options->CStyle);
    return options->Eval ? RunCalculator(session) : RunSession(session);
}
