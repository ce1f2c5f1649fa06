// Feeds one parser a sequence of presses cut from the input at '\n'.
// The first byte picks the operator set the parser starts with (bit 0 set keeps the
// C-style names). A line starting with byte 1 switches SetCStyle to bit 0 of its
// second byte; a line starting with byte 2 calls DiscardCompiled; a line starting
// with byte 3 sets the variable x to the double in its next eight bytes; byte 4
// defines a function (its second byte gives the argument count, whether it is
// volatile and what its body does; the rest is its name); byte 5 binds the
// variable named by the rest of the line to one of four doubles the fuzzer owns;
// byte 6 runs EvaluateMany over the doubles in the rest of the line as the
// column x and compares every row with Evaluate. Every other line is one press.
// A press may return or raise one of the library's exceptions (or the one a
// defined body throws); anything else (a crash, a sanitizer report, a leak,
// another exception) is a bug. After each press that compiled, the logged run and
// the silent evaluation of the list must agree: the same value or error, and the
// same values left in every variable.
#include <algorithm>
#include <cmath>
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

// What a defined body throws when asked to.
struct TBodyError {};

// The state outside the parser that a run may change: the calls counted by the
// volatile bodies, and the doubles variables are bound to.
struct TOutside {
    uint64_t Calls = 0;
    double Bound[4] = {};
};

// The bits of a value, or the class and message of the error a run raised.
std::string Outcome(const std::function<double()> &run) {
    try {
        const double value = run();
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return std::to_string(bits);
    } catch (const Exception &e) {
        return std::string(typeid(e).name()) + ": " + e.Message;
    } catch (const TBodyError &) {
        return "body error";
    }
}

std::vector<TGeneratedVariable *> Variables(const TCustomExpressionParser &parser) {
    std::vector<TGeneratedVariable *> variables;
    for (int i = 0; i < parser.Words->Count(); ++i)
        if (auto *v = dynamic_cast<TGeneratedVariable *>(parser.Words->Items(i)))
            variables.push_back(v);
    return variables;
}

// Every variable's value and the outside state, as bytes.
std::string Snapshot(const std::vector<TGeneratedVariable *> &variables, const TOutside &outside) {
    std::string bits(reinterpret_cast<const char *>(&outside), sizeof outside);
    for (TGeneratedVariable *v : variables)
        bits.append(reinterpret_cast<const char *>(v->ValuePtr()), sizeof(double));
    return bits;
}

void Restore(const std::vector<TGeneratedVariable *> &variables, TOutside &outside,
             const std::string &bits) {
    std::memcpy(&outside, bits.data(), sizeof outside);
    for (std::size_t i = 0; i < variables.size(); ++i)
        std::memcpy(variables[i]->ValuePtr(), bits.data() + sizeof outside + i * sizeof(double),
                    sizeof(double));
}

[[noreturn]] void Differs(const char *what, const std::string &a, const std::string &b) {
    std::fprintf(stderr, "%s: %s / %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

// The current list run twice from the same state, logged and silent.
void CompareRuns(TCStyleParser &parser, TOutside &outside) {
    const std::vector<TGeneratedVariable *> variables = Variables(parser);
    const std::string start = Snapshot(variables, outside);
    const uint32_t seed = RandomState();
    const std::string logged = Outcome([&] { return parser.RunList(parser.FirstRec); });
    const std::string afterLogged = Snapshot(variables, outside);
    Restore(variables, outside, start);
    SetRandomState(seed);
    const std::string silent = Outcome([&] { return parser.Evaluate(); });
    if (silent != logged || Snapshot(variables, outside) != afterLogged)
        Differs("Evaluate differs from RunList", silent, logged);
}

// EvaluateMany over the column x against Evaluate row by row, from the same state.
void CompareMany(TCStyleParser &parser, TOutside &outside, std::string_view bytes) {
    std::vector<double> xs(std::min<std::size_t>(bytes.size() / sizeof(double), 300) + 1, 1.5);
    std::memcpy(xs.data(), bytes.data(), (xs.size() - 1) * sizeof(double));
    parser.SetVariable("x", 0); // the column's variable must exist
    const std::vector<TGeneratedVariable *> variables = Variables(parser);
    const std::string start = Snapshot(variables, outside);
    const uint32_t seed = RandomState();
    std::vector<std::string> rows;
    for (double x : xs) {
        parser.SetVariable("x", x);
        rows.push_back(Outcome([&] { return parser.Evaluate(); }));
        if (rows.back() == "body error" || rows.back().find("EParserException") != std::string::npos)
            return; // not a fault: EvaluateMany raises it as well, in either mode
    }
    const std::string after = Snapshot(variables, outside);
    Restore(variables, outside, start);
    SetRandomState(seed);
    std::vector<double> results(xs.size());
    const TColumn columns[] = {{"x", xs}};
    parser.EvaluateMany(results, columns, TFaultMode::NaN);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const bool faulted = rows[i].find(':') != std::string::npos;
        const std::string many = Outcome([&] { return results[i]; });
        if (faulted ? !std::isnan(results[i]) : many != rows[i])
            Differs("EvaluateMany differs from Evaluate", many, rows[i]);
    }
    if (Snapshot(variables, outside) != after)
        Differs("EvaluateMany leaves other values", "", "");
}

// Byte 4: the argument count (0 to 7: 7 is refused), volatile or not, and a body
// that adds its arguments, divides the first by the second, or throws.
void Define(TCStyleParser &parser, TOutside &outside, std::string_view line) {
    const unsigned shape = line.size() > 1 ? static_cast<unsigned char>(line[1]) : 0;
    const int argCount = static_cast<int>(shape & 7);
    const bool isVolatile = (shape & 8) != 0;
    const unsigned kind = (shape >> 4) % 3;
    const std::string name(line.size() > 2 ? line.substr(2) : std::string_view());
    parser.DefineFunction(
        name, argCount,
        [&outside, argCount, isVolatile, kind](const double *args) -> double {
            if (isVolatile)
                ++outside.Calls;
            double sum = isVolatile ? static_cast<double>(outside.Calls) : 0;
            for (int i = 0; i < argCount; ++i)
                sum += args[i];
            if (kind == 1 && argCount >= 2)
                return args[0] / args[1];
            if (kind == 2 && sum > 1)
                throw TBodyError{};
            return sum;
        },
        isVolatile);
}

void RunCommand(TCStyleParser &parser, TOutside &outside, std::string_view line) {
    try {
        if (!line.empty() && line[0] == '\x01') {
            parser.SetCStyle(line.size() > 1 && (line[1] & 1));
        } else if (!line.empty() && line[0] == '\x02') {
            parser.DiscardCompiled();
        } else if (!line.empty() && line[0] == '\x03') {
            double value = 0;
            std::memcpy(&value, line.data() + 1, std::min(line.size() - 1, sizeof value));
            parser.SetVariable("x", value);
        } else if (!line.empty() && line[0] == '\x04') {
            Define(parser, outside, line);
        } else if (!line.empty() && line[0] == '\x05') {
            const std::size_t slot = line.size() > 1 ? static_cast<unsigned char>(line[1]) % 4 : 0;
            const std::string name(line.size() > 2 ? line.substr(2) : std::string_view());
            parser.BindVariable(name, &outside.Bound[slot]);
        } else if (!line.empty() && line[0] == '\x06') {
            CompareMany(parser, outside, line.substr(1));
        } else {
            if (parser.SubmitExpression(std::string(line)) >= 0) // an empty text compiles nothing
                CompareRuns(parser, outside);
        }
    } catch (const Exception &) {
        // The library's own errors are expected answers to bad input.
    } catch (const TBodyError &) {
        // So is what a defined body throws, passed on unchanged.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    try {
        TOutside outside; // outlives the parser, whose formulas may read it
        auto parser = TCStyleParser::Create(TRegionalSettings{'.', ','});
        if (!(input[0] & 1))
            parser->SetCStyle(false);
        input.remove_prefix(1);
        while (!input.empty()) {
            std::size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            RunCommand(*parser, outside, line);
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
