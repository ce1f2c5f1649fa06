// testovac-console: the test window without widgets. Each line of standard input
// is one press; after it come the log lines not written yet and, when the press
// failed, "error: " with the text the window's error box would show.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#if __has_include(<unistd.h>)
#include <unistd.h>
#endif

#include "tester/Session.h"

using namespace exprparser;

namespace {

constexpr std::string_view Usage = "usage: testovac-console [--c-style]\n";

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

// Presses every line of input, writing the new log lines after each.
int RunSession(TTestSession &session) {
    const bool prompt = StdinIsTerminal();
    int written = 0;
    std::string line;
    while (true) {
        if (prompt)
            std::fputs("> ", stderr);
        if (!ReadPress(line))
            break;
        const TTestSession::TPressResult result = session.Press(line);
        for (; written < session.LogCount(); ++written)
            WriteLine(session.LogLine(written));
        if (result.Failed)
            WriteLine("error: " + result.ErrorText);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    bool cStyle = false;
    if (argc == 2 && std::string_view(argv[1]) == "--c-style") {
        cStyle = true;
    } else if (argc != 1) {
        std::fwrite(Usage.data(), 1, Usage.size(), stderr);
        return 2;
    }
    std::ios::sync_with_stdio(false);
    TTestSession session(cStyle);
    return RunSession(session);
}
