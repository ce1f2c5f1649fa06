// Feeds one parser a sequence of presses cut from the input at '\n'.
// The first byte picks the operator set the parser starts with (bit 0 set keeps the
// C-style names). A line starting with byte 1 switches SetCStyle to bit 0 of its
// second byte; a line starting with byte 2 calls DiscardCompiled; every other line
// is one press. A press may return or raise one of the library's exceptions;
// anything else (a crash, a sanitizer report, a leak, another exception) is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string_view>

#include "parser/ParseExpr.h"

namespace {

void RunCommand(TCStyleParser &parser, std::string_view line) {
    try {
        if (!line.empty() && line[0] == '\x01') {
            parser.SetCStyle(line.size() > 1 && (line[1] & 1));
        } else if (!line.empty() && line[0] == '\x02') {
            parser.DiscardCompiled();
        } else {
            parser.SubmitExpression(std::string(line));
        }
    } catch (const Exception &) {
        // The library's own errors are expected answers to bad input.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    try {
        auto parser = TCStyleParser::Create(TRegionalSettings{'.', ','});
        if (!(input[0] & 1))
            parser->SetCStyle(false);
        input.remove_prefix(1);
        while (!input.empty()) {
            std::size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            RunCommand(*parser, line);
            if (end == std::string_view::npos)
                break;
            input.remove_prefix(end + 1);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
