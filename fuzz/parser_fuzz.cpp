// Feeds one parser a sequence of presses cut from the input at '\n'.
// The first byte picks the operator set the parser starts with (bit 0 set keeps the
// C-style names). A line starting with byte 1 switches SetCStyle to bit 0 of its
// second byte; a line starting with byte 2 calls DiscardCompiled; a line starting
// with byte 3 sets the variable x to the double in its next eight bytes; every
// other line is one press. A press may return or raise one of the library's
// exceptions; anything else (a crash, a sanitizer report, a leak, another
// exception) is a bug. After each press that compiled, the logged run and the
// silent evaluation of the list must agree: the same value or error, and the same
// values left in every variable.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

using namespace exprparser;

namespace {

// The bits of a value, or the class and message of the error a run raised.
std::string Outcome(const std::function<double()> &run) {
    try {
        const double value = run();
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return std::to_string(bits);
    } catch (const Exception &e) {
        return std::string(typeid(e).name()) + ": " + e.Message;
    }
}

std::vector<TGeneratedVariable *> Variables(const TCustomExpressionParser &parser) {
    std::vector<TGeneratedVariable *> variables;
    for (int i = 0; i < parser.Words->Count(); ++i)
        if (auto *v = dynamic_cast<TGeneratedVariable *>(parser.Words->Items(i)))
            variables.push_back(v);
    return variables;
}

std::string Bits(const std::vector<TGeneratedVariable *> &variables) {
    std::string bits;
    for (const TGeneratedVariable *v : variables)
        bits.append(reinterpret_cast<const char *>(&v->Value), sizeof v->Value);
    return bits;
}

void Restore(const std::vector<TGeneratedVariable *> &variables, const std::string &bits) {
    for (std::size_t i = 0; i < variables.size(); ++i)
        std::memcpy(&variables[i]->Value, bits.data() + i * sizeof(double), sizeof(double));
}

// The list at FirstRec run twice from the same state, logged and silent.
void CompareRuns(TCStyleParser &parser) {
    const std::vector<TGeneratedVariable *> variables = Variables(parser);
    const std::string start = Bits(variables);
    const uint32_t seed = RandomState();
    const std::string logged = Outcome([&] { return parser.RunList(parser.FirstRec); });
    const std::string afterLogged = Bits(variables);
    Restore(variables, start);
    SetRandomState(seed);
    const std::string silent = Outcome([&] { return parser.Evaluate(); });
    if (silent != logged || Bits(variables) != afterLogged) {
        std::fprintf(stderr, "Evaluate differs from RunList: %s / %s\n", silent.c_str(),
                     logged.c_str());
        std::abort();
    }
}

void RunCommand(TCStyleParser &parser, std::string_view line) {
    try {
        if (!line.empty() && line[0] == '\x01') {
            parser.SetCStyle(line.size() > 1 && (line[1] & 1));
        } else if (!line.empty() && line[0] == '\x02') {
            parser.DiscardCompiled();
        } else if (!line.empty() && line[0] == '\x03') {
            double value = 0;
            std::memcpy(&value, line.data() + 1, std::min(line.size() - 1, sizeof value));
            parser.SetVariable("x", value);
        } else {
            parser.SubmitExpression(std::string(line));
            CompareRuns(parser);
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
