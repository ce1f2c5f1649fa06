// Feeds one parser a sequence of presses cut from the input at '\n'.
// The first byte picks the parser's options and the operator set it starts with:
// bit 0 set keeps the C-style names, bit 1 turns the trace off, bit 2 refuses
// unknown names, bit 3 makes constants read-only (all three: Embedded()), bit 4
// computes in double, bit 5 unmasks the fault traps around every compared call
// (a host that called feenableexcept), bit 6 makes "if" lazy (as Embedded() has
// it): where the text reads only variables and built-in words without side
// effects, an eager "if" that does not fault must give what the lazy one gives,
// bit for bit; bit 7 keeps at most two texts in the cache (CacheLimit), so that
// texts are dropped and compiled again, with read-only constants. In double, EvaluateMany's rows may differ
// from Evaluate's by the accuracy of the vector functions (up to 4 units in the
// last place), and NaNs are compared without their payloads; every other
// comparison stays bit for bit.
// A line starting with byte 1 switches SetCStyle to bit 0 of its second byte; a
// line starting with byte 2 calls DiscardCompiled; a line starting with byte 3
// sets the variable x to the double in its next eight bytes (a parser that
// refuses unknown names must refuse that until x is declared, which the press
// then does with Variable); byte 4 defines a
// function (its second byte gives the argument count, whether it is volatile and
// what its body does; the rest is its name); byte 5 binds the variable named by
// the rest of the line to one of four doubles the fuzzer owns (a double another
// word uses is refused, and once bound, the double is refused to another
// variable); byte 6 runs EvaluateMany over the doubles in the rest of the line
// as the column x and compares every row with Evaluate.
// Formula objects live in four slots, picked by the low two bits of a line's
// second byte. Byte 7 prepares the rest of the line into the slot; byte 8 runs
// the slot's formula and compares it with SubmitExpression and Evaluate of its
// text from the same state; byte 9 runs the slot's EvaluateMany over the
// column x (bit 2 of the second byte: NaN faults, else Raise) and compares every
// row with the formula's Evaluate; byte 11 moves the slot's formula into the
// slot in bits 2-3 of the second byte; byte 12 destroys the parser and makes a
// new one with the same options; byte 13 defines a function whose body calls
// back into its own parser (see DefineReentrant); byte 14 unbinds the variable
// named by the rest of the line; byte 15 clones the parser and submits the rest
// of the line to both, which must give the same value or error from the same
// state (unless a body calls back into its parser, which a clone shares); byte
// 16 redefines a function as byte 4 defines one (a formula's run is then compared
// with its text's new compilation, which may fail or add words). Every other
// line is one press.
// A press may return or raise one of the library's exceptions (or the one a
// defined body throws); anything else (a crash, a sanitizer report, a leak,
// another exception) is a bug. After each press that compiled, the logged run and
// the silent evaluation of the list must agree: the same value or error, and the
// same values left in every variable. A formula whose parser freed its lists, or
// is gone, raises EParserException from every call but Text; one moved from
// raises "No formula to evaluate". Without a trace the log stays empty; a parser
// that refuses unknown names adds no word while compiling; with read-only
// constants no constant ever changes. While the parser compiles or runs a
// formula, a body may read and set variables, but every call that would change
// what is running raises "The parser is busy: ..."; what a body lets through
// reaches the outer caller unchanged, and the parser works normally afterwards.
#include <algorithm>
#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"
#include "parser/ParseExpr_table.h"
#include "platform/Conversions.h"

using namespace exprparser;

namespace {

// What a defined body throws when asked to.
struct TBodyError {};

// The state outside the parser that a run may change: the calls counted by the
// volatile bodies, and the doubles variables are bound to.
struct TOutside {
    uint64_t Calls = 0;
    uint64_t Refused = 0; // refused calls a volatile body caught itself
    double Bound[4] = {};
};

constexpr std::string_view BusyPrefix = "The parser is busy: ";

[[noreturn]] void Differs(const char *what, const std::string &a, const std::string &b) {
    std::fprintf(stderr, "%s: %s / %s\n", what, a.c_str(), b.c_str());
    std::abort();
}

[[noreturn]] void Fails(const char *what) {
    Differs(what, "", "");
}

// The input's parser computes in double.
bool InDouble = false;

// A value's bits. In double, where two NaNs meet, which one's payload the result
// carries depends on the order of the operands in the machine code, which the
// runners do not share: every NaN counts as one.
std::string Bits(double value) {
    if (InDouble && std::isnan(value))
        return "NaN";
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return std::to_string(bits);
}

// How Describe shows the row an error names.
std::string RowTag(std::size_t row) {
    return " [row " + std::to_string(row) + "]";
}

// The class, message and place of an error, and the row EvaluateMany names in
// its message (which must end with it).
std::string Describe(const Exception &e) {
    std::string message = e.Message;
    std::string row;
    if (e.Row) {
        const std::string suffix = " at row " + std::to_string(*e.Row);
        if (!message.ends_with(suffix))
            Differs("an error's message does not name its row", message, suffix);
        message.resize(message.size() - suffix.size());
        row = RowTag(*e.Row);
    }
    return std::string(typeid(e).name()) + ": " + message + " @" + std::to_string(e.Position) +
           " " + e.Token + row;
}

// The library's exception a body let through (described), until the outer
// caller catches it.
std::string LetThrough;

// A row of EvaluateMany against Evaluate's bits: the same, or in double within
// the vector functions' accuracy.
bool SameRow(double value, const std::string &row) {
    if (Bits(value) == row)
        return true;
    if (!InDouble || row.empty() || !std::isdigit(static_cast<unsigned char>(row[0])))
        return false;
    const auto ordered = [](int64_t bits) { return bits < 0 ? INT64_MIN - bits : bits; };
    int64_t expected = 0;
    const uint64_t bits = std::strtoull(row.c_str(), nullptr, 10);
    std::memcpy(&expected, &bits, sizeof bits);
    int64_t given = 0;
    std::memcpy(&given, &value, sizeof value);
    const int64_t apart = ordered(given) - ordered(expected);
    return apart >= -4 && apart <= 4;
}

// An outer call returned, or raised something else: a body's exception is
// never swallowed or replaced.
void NothingLetThrough(const char *what) {
    if (!LetThrough.empty())
        Differs(what, LetThrough, "");
}

// An outer call raised e: what a body let through arrives unchanged, and the
// parser is busy only while a body runs.
void Caught(const Exception &e) {
    if (!LetThrough.empty()) {
        if (Describe(e) != LetThrough)
            Differs("a body's exception changes on its way out", Describe(e), LetThrough);
        LetThrough.clear();
    } else if (std::string_view(e.Message).starts_with(BusyPrefix)) {
        Differs("the parser is busy outside a function body", e.Message, "");
    }
}

// The input's host unmasks the traps of the fault flags around each call it
// compares: the library masks them for its run (bodies included) and gives
// them back, so no call may end in SIGFPE or leave them otherwise.
bool HostTraps = false;
constexpr int TrappedFaults = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

class TTrapsForTheCall {
public:
    TTrapsForTheCall() {
        if (!HostTraps)
            return;
        std::feclearexcept(FE_ALL_EXCEPT); // no flag pending as the traps come on
        feenableexcept(TrappedFaults);
    }
    TTrapsForTheCall(const TTrapsForTheCall &) = delete;
    TTrapsForTheCall &operator=(const TTrapsForTheCall &) = delete;
    ~TTrapsForTheCall() {
        if (!HostTraps)
            return;
        const int traps = fegetexcept();
        fedisableexcept(FE_ALL_EXCEPT);
        if (traps != TrappedFaults)
            Fails("a call leaves the host's traps otherwise");
    }
};

// The bits of a value, or the class, message and place of the error a run raised.
std::string Outcome(const std::function<double()> &run) {
    try {
        const double value = [&] {
            const TTrapsForTheCall traps;
            return run();
        }();
        NothingLetThrough("a call returns over a body's exception");
        return Bits(value);
    } catch (const Exception &e) {
        Caught(e);
        return Describe(e);
    } catch (const TBodyError &) {
        NothingLetThrough("a body's exception is replaced");
        return "body error";
    }
}

// True for a failure that is no fault of a row: EvaluateMany raises it in either mode.
bool NotAFault(const std::string &outcome) {
    return outcome == "body error" || outcome.find("EParserException") != std::string::npos;
}

bool Raised(const std::string &outcome) {
    return outcome.find(':') != std::string::npos;
}

// The storage of every value word: the variables (or the doubles they are bound
// to) and the constants of the table, which ":=" may overwrite, and the constants
// made while compiling.
std::vector<double *> Cells(const TCustomExpressionParser &parser) {
    std::vector<double *> cells;
    for (int i = 0; i < parser.Words->Count(); ++i)
        if (double *cell = parser.Words->Items(i)->ValuePtr())
            cells.push_back(cell);
    for (int i = 0; i < parser.OwnedWords->Count(); ++i)
        if (double *cell = static_cast<TExprWord *>(parser.OwnedWords->Get(i))->ValuePtr())
            cells.push_back(cell);
    return cells;
}

// The values of every constant word, of the table and made while compiling.
std::string ConstantBits(const TCustomExpressionParser &parser) {
    std::string bits;
    const auto add = [&bits](TExprWord *word) {
        if (dynamic_cast<TGeneratedVariable *>(word) == nullptr)
            if (const double *cell = word->ValuePtr())
                bits.append(reinterpret_cast<const char *>(cell), sizeof(double));
    };
    for (int i = 0; i < parser.Words->Count(); ++i)
        add(parser.Words->Items(i));
    for (int i = 0; i < parser.OwnedWords->Count(); ++i)
        add(static_cast<TExprWord *>(parser.OwnedWords->Get(i)));
    return bits;
}

// Whether the constants after a run keep those before: the same bytes, or,
// where the run may have compiled its text again (recompiled), every value
// before still among those after, as the new list makes its own constants
// beside the old list's.
bool ConstantsKept(const std::string &before, const std::string &after, bool recompiled) {
    if (!recompiled)
        return before == after;
    std::multiset<std::string> left;
    for (std::size_t i = 0; i + sizeof(double) <= after.size(); i += sizeof(double))
        left.insert(after.substr(i, sizeof(double)));
    for (std::size_t i = 0; i + sizeof(double) <= before.size(); i += sizeof(double)) {
        const auto found = left.find(before.substr(i, sizeof(double)));
        if (found == left.end())
            return false;
        left.erase(found);
    }
    return true;
}

// Every cell's value and the outside state, as bytes.
std::string Snapshot(const std::vector<double *> &cells, const TOutside &outside) {
    std::string bits(reinterpret_cast<const char *>(&outside), sizeof outside);
    for (const double *cell : cells)
        bits.append(reinterpret_cast<const char *>(cell), sizeof(double));
    return bits;
}

void Restore(const std::vector<double *> &cells, TOutside &outside, const std::string &bits) {
    std::memcpy(&outside, bits.data(), sizeof outside);
    for (std::size_t i = 0; i < cells.size(); ++i)
        std::memcpy(cells[i], bits.data() + sizeof outside + i * sizeof(double), sizeof(double));
}

std::string CurrentText(TCustomExpressionParser &parser) {
    try {
        return "text " + parser.GetCurrentText();
    } catch (const Exception &e) {
        return e.Message;
    }
}

// A call that must succeed.
template <class Call> auto Must(const char *what, Call &&call) {
    try {
        return call();
    } catch (...) {
        Fails(what);
    }
}

// The message of the EParserException a call must raise.
template <class Call> std::string MustRaise(const char *what, Call &&call) {
    try {
        call();
    } catch (const EParserException &e) {
        return e.Message;
    } catch (...) {
        Fails(what);
    }
    Fails(what);
}

// A formula object and what the fuzzer expects of it.
struct TSlot {
    TFormula Formula;
    std::string Text; // what Text gives: empty for no formula
    bool Live = false;
};

// One input's parser, its formulas and the state outside it. The members go in
// reverse order: the parser first, while its formulas are still alive.
struct TSession {
    TParserOptions Options;
    bool CStyle = true;
    TOutside Outside;
    // A body called back into the parser during the press.
    bool Reentered = false;
    // A function body calls back into the parser.
    bool HasReentrant = false;
    // A function was redefined: a formula compiles its text again on its next
    // run, which may now fail, and so may reading its variables.
    bool Redefined = false;
    // The operator names were switched: a cached text keeps the meaning of the
    // names it was compiled with, which a new twin parser would not give it.
    bool StyleSwitched = false;
    TSlot Slots[4];
    TParserPtr<TCStyleParser> Parser;
    // The table's constants and their values when constants are read-only.
    std::vector<std::pair<const double *, double>> Constants;

    void NewParser() {
        Parser = TCStyleParser::Create(Options);
        if (!CStyle)
            Parser->SetCStyle(false);
        Constants.clear();
        for (int i = 0; i < Parser->Words->Count(); ++i) {
            TExprWord *word = Parser->Words->Items(i);
            if (dynamic_cast<TGeneratedVariable *>(word) == nullptr && word->ValuePtr() != nullptr)
                Constants.emplace_back(word->ValuePtr(), *word->ValuePtr());
        }
    }
};

// The parser's current entry, as a check finds it again: its index and text. A
// bounded cache compacts its entries now and then, which moves their indices
// down, so there the text alone names it.
struct TCurrentEntry {
    int Index;
    std::string Text;

    explicit TCurrentEntry(TSession &session)
        : Index(session.Parser->CurrentIndex), Text(CurrentText(*session.Parser)) {}
    bool Same(TSession &session) const {
        const bool moves = session.Options.CacheLimit != 0;
        return (moves || session.Parser->CurrentIndex == Index) &&
               CurrentText(*session.Parser) == Text;
    }
};

// Every call of a formula without a list raises EParserException, but Text;
// one moved from (or never prepared) says that there is no formula.
void CheckEnded(TSlot &slot, TFaultMode faults) {
    if (slot.Live)
        Fails("CheckEnded of a live formula");
    const std::string messages[] = {
        MustRaise("Evaluate of an ended formula", [&] { slot.Formula.Evaluate(); }),
        MustRaise("EvaluateMany of an ended formula",
                  [&] {
                      double result = 0;
                      slot.Formula.EvaluateMany(std::span<double>(&result, 1), {}, faults);
                  }),
        MustRaise("ReadVariables of an ended formula", [&] { slot.Formula.ReadVariables(); }),
        MustRaise("WrittenVariables of an ended formula", [&] { slot.Formula.WrittenVariables(); }),
    };
    if (slot.Text.empty())
        for (const std::string &message : messages)
            if (message != "No formula to evaluate")
                Differs("an empty formula raises", message, "No formula to evaluate");
    if (slot.Formula.Text() != slot.Text)
        Differs("Text of an ended formula", slot.Formula.Text(), slot.Text);
}

void EndAll(TSession &session) {
    for (TSlot &slot : session.Slots) {
        slot.Live = false;
        if (!slot.Text.empty())
            CheckEnded(slot, TFaultMode::Raise);
    }
}

// The current list run twice from the same state, logged and silent; gives
// the silent run's outcome.
std::string CompareRuns(TCStyleParser &parser, TOutside &outside) {
    const std::vector<double *> cells = Cells(parser);
    const std::string start = Snapshot(cells, outside);
    const uint32_t seed = RandomState();
    const std::string logged = Outcome([&] { return parser.RunList(parser.FirstRec); });
    const std::string afterLogged = Snapshot(cells, outside);
    Restore(cells, outside, start);
    SetRandomState(seed);
    const std::string silent = Outcome([&] { return parser.Evaluate(); });
    if (silent != logged || Snapshot(cells, outside) != afterLogged)
        Differs("Evaluate differs from RunList", silent, logged);
    return silent;
}

// The variables a text reads, with their values, when every step of the text
// is exact in double as in 80-bit: whole numbers of at most three digits and
// variables holding such numbers, at most three products, and only words that
// stay whole (sums stay far below 2^53 within 4096 bytes). Empty otherwise.
std::optional<std::vector<std::pair<std::string, double>>>
ExactInBoth(const TCustomExpressionParser &parser, std::string_view text) {
    static constexpr std::string_view Words[] = {"abs", "min", "max", "if",
                                                 "not", "and", "or",  "xor"};
    std::vector<std::pair<std::string, double>> variables;
    int products = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto at = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
        };
        const std::size_t start = i;
        if (std::isdigit(at(i))) {
            while (std::isdigit(at(i)))
                ++i;
            if (i - start > 3 || std::isalpha(at(i)) || at(i) == '_' || at(i) == '.')
                return std::nullopt;
        } else if (std::isalpha(at(i)) || at(i) == '_') {
            while (std::isalnum(at(i)) || at(i) == '_')
                ++i;
            std::string name(text.substr(start, i - start));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            TExprWord *word = parser.Words->Find(name);
            if (word == nullptr)
                return std::nullopt;
            if (const double *cell = word->ValuePtr()) {
                if (dynamic_cast<const TGeneratedVariable *>(word) == nullptr ||
                    !(std::fabs(*cell) <= 999) || *cell != std::trunc(*cell))
                    return std::nullopt;
                variables.emplace_back(name, *cell);
            } else if (std::find(std::begin(Words), std::end(Words), name) == std::end(Words)) {
                return std::nullopt;
            }
        } else if (std::string_view(" +-*()<>=,&|").find(text[i]) != std::string_view::npos) {
            products += text[i] == '*';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    if (products > 3)
        return std::nullopt;
    return variables;
}

// What a parser of options, in the current style of the session's parser, gives
// for text with the variables set: the twin that a comparison of number types
// or of "if" forms runs beside the session's parser.
std::string TwinOutcome(const TSession &session, TParserOptions options, std::string_view text,
                        const std::vector<std::pair<std::string, double>> &variables) {
    options.Trace = false;
    options.DeclareUnknownNames = true;
    TParserPtr<TCStyleParser> twin = TCStyleParser::Create(options);
    if (!session.Parser->CStyle)
        twin->SetCStyle(false);
    for (const auto &[name, value] : variables)
        twin->SetVariable(name, value);
    return Outcome([&] {
        twin->SubmitExpression(std::string(text));
        return twin->Evaluate();
    });
}

// A double session's text where double is exact gives what an 80-bit parser
// gives, bit for bit: the two number types differ only by precision and range.
void CompareNumbers(const TSession &session, std::string_view text,
                    const std::vector<std::pair<std::string, double>> &variables,
                    const std::string &given) {
    TParserOptions options = session.Options;
    options.Numbers = TNumbers::Extended;
    const std::string extended = TwinOutcome(session, options, text, variables);
    if (extended != given)
        Differs("double differs from 80-bit where both are exact", given, extended);
}

// The variables a text reads, with their values, when it reads nothing but
// variables and built-in words without side effects; empty otherwise. A text
// with a quote, a store or (C-style) any '=' is left out, and so is one with a
// byte outside printable ASCII, which the lexer may take for a name of its own.
std::optional<std::vector<std::pair<std::string, double>>>
PureText(const TCStyleParser &parser, std::string_view text) {
    if (text.find_first_of("\"'") != std::string_view::npos ||
        text.find(":=") != std::string_view::npos || text.find("++") != std::string_view::npos ||
        text.find("--") != std::string_view::npos ||
        (parser.CStyle && text.find('=') != std::string_view::npos) ||
        std::any_of(text.begin(), text.end(), [](char c) { return c < ' ' || c > '~'; }))
        return std::nullopt;
    std::vector<std::pair<std::string, double>> variables;
    for (std::size_t i = 0; i < text.size();) {
        const auto at = [&](std::size_t k) {
            return k < text.size() ? static_cast<unsigned char>(text[k]) : 0;
        };
        const std::size_t start = i;
        if (std::isdigit(at(i)) || at(i) == '$' || at(i) == '.') {
            while (std::isalnum(at(i)) || at(i) == '$' || at(i) == '.')
                ++i;
            continue;
        }
        if (!std::isalpha(at(i)) && at(i) != '_') {
            ++i;
            continue;
        }
        while (std::isalnum(at(i)) || at(i) == '_')
            ++i;
        std::string name(text.substr(start, i - start));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        TExprWord *word = parser.Words->Find(name);
        if (word == nullptr)
            return std::nullopt;
        const TComputation *computation = word->GetComputation();
        if (const double *cell = word->ValuePtr()) {
            if (dynamic_cast<const TGeneratedVariable *>(word) == nullptr)
                return std::nullopt;
            variables.emplace_back(name, *cell);
        } else if (computation == nullptr || !computation->Pure ||
                   dynamic_cast<const TUserFunction *>(word) != nullptr) {
            return std::nullopt; // the twin has the built-in words only
        }
    }
    return variables;
}

// A lazy session's pure text gives what an eager "if" gives, wherever that one
// does not fault.
void CompareEager(const TSession &session, std::string_view text,
                  const std::vector<std::pair<std::string, double>> &variables,
                  const std::string &given) {
    TParserOptions options = session.Options;
    options.LazyIf = false;
    const std::string eager = TwinOutcome(session, options, text, variables);
    if (!Raised(eager) && eager != given)
        Differs("a lazy if differs from the eager one where that does not fault", given, eager);
}

using TMany = std::function<std::size_t(std::span<double>, std::span<const TColumn>, TFaultMode)>;

// EvaluateMany over the column x against Evaluate row by row, from the same state.
void CompareMany(TCStyleParser &parser, TOutside &outside, std::string_view bytes,
                 TFaultMode faults, const std::function<std::string()> &one, const TMany &many) {
    std::vector<double> xs(std::min<std::size_t>(bytes.size() / sizeof(double), 300) + 1, 1.5);
    std::memcpy(xs.data(), bytes.data(), (xs.size() - 1) * sizeof(double));
    parser.Variable("x"); // the column's variable must exist
    parser.SetVariable("x", 0);
    const std::vector<double *> cells = Cells(parser);
    const std::string start = Snapshot(cells, outside);
    const uint32_t seed = RandomState();
    std::vector<double> results(xs.size());
    // One variable in two columns (the case of a name is ignored) is refused
    // before any row runs.
    const TColumn twice[] = {{"x", xs}, {"X", xs}};
    const std::string refused =
        Outcome([&] { return static_cast<double>(many(results, twice, faults)); });
    if (refused.find("EParserException") == std::string::npos)
        Differs("EvaluateMany takes two columns for one variable", refused, "");
    if (Snapshot(cells, outside) != start)
        Fails("EvaluateMany with two columns for one variable runs a row");
    std::vector<std::string> rows;
    std::string atFault;    // the state after the first faulting row
    bool notAFault = false; // a row raised what is no fault of it
    for (double x : xs) {
        parser.SetVariable("x", x);
        rows.push_back(one());
        if (NotAFault(rows.back())) {
            notAFault = true;
            break;
        }
        if (Raised(rows.back()) && atFault.empty())
            atFault = Snapshot(cells, outside);
    }
    const std::string after = Snapshot(cells, outside);
    Restore(cells, outside, start);
    SetRandomState(seed);
    const TColumn columns[] = {{"x", xs}};
    const std::string given =
        Outcome([&] { return static_cast<double>(many(results, columns, faults)); });
    if (notAFault) {
        // EvaluateMany raises as well: in NaN mode what is no fault either (a
        // row before may raise its fault first in Raise mode).
        if (faults == TFaultMode::NaN ? !NotAFault(given) : !NotAFault(given) && !Raised(given))
            Differs("EvaluateMany passes over what Evaluate raises", given, rows.back());
        return;
    }
    std::size_t faulted = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (Raised(rows[i])) {
            ++faulted;
            if (faults == TFaultMode::Raise) {
                if (given != rows[i] + RowTag(i))
                    Differs("EvaluateMany raises otherwise than Evaluate", given, rows[i]);
                if (Snapshot(cells, outside) != atFault)
                    Fails("EvaluateMany leaves other values at a fault");
                return;
            }
            if (!std::isnan(results[i]))
                Differs("EvaluateMany gives a faulting row a number", Bits(results[i]), rows[i]);
        } else if (!SameRow(results[i], rows[i])) {
            Differs("EvaluateMany differs from Evaluate", Bits(results[i]), rows[i]);
        }
    }
    if (given != Bits(static_cast<double>(faulted)))
        Differs("EvaluateMany counts other faults", given, std::to_string(faulted));
    if (Snapshot(cells, outside) != after)
        Fails("EvaluateMany leaves other values");
    // The results written over their own column give the same rows.
    Restore(cells, outside, start);
    SetRandomState(seed);
    std::vector<double> inPlace = xs;
    const TColumn own[] = {{"x", inPlace}};
    const std::string overColumn =
        Outcome([&] { return static_cast<double>(many(inPlace, own, faults)); });
    if (overColumn != given)
        Differs("EvaluateMany over its column faults otherwise", overColumn, given);
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (Bits(inPlace[i]) != Bits(results[i]))
            Differs("EvaluateMany over its column differs", Bits(inPlace[i]), Bits(results[i]));
}

unsigned Second(std::string_view line) {
    return line.size() > 1 ? static_cast<unsigned char>(line[1]) : 0;
}

std::string_view Rest(std::string_view line) {
    return line.size() > 2 ? line.substr(2) : std::string_view();
}

// Byte 4: the argument count (0 to 7: 7 is refused), volatile or not, and a body
// that adds its arguments, divides the first by the second, or throws. Byte 16
// gives a function of the program's own a new definition the same way.
void Define(TCStyleParser &parser, TOutside &outside, std::string_view line,
            bool redefine = false) {
    const unsigned shape = line.size() > 1 ? static_cast<unsigned char>(line[1]) : 0;
    const int argCount = static_cast<int>(shape & 7);
    const bool isVolatile = (shape & 8) != 0;
    const unsigned kind = (shape >> 4) % 3;
    const bool inBlocks = ((shape >> 4) / 3 & 1) != 0; // with a block body as well
    const std::string name(line.size() > 2 ? line.substr(2) : std::string_view());
    auto row = [&outside, argCount, isVolatile, kind](const double *args) -> double {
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
    };
    TUserFunction::TBlockBody block;
    if (inBlocks)
        block = [row, argCount](std::span<const double *const> columns, std::size_t rows,
                                double *results) {
            double args[MaxArgs] = {};
            for (std::size_t i = 0; i < rows; ++i) {
                for (int k = 0; k < argCount; ++k)
                    args[k] = columns[static_cast<std::size_t>(k)][i];
                results[i] = row(args);
            }
        };
    if (redefine)
        parser.RedefineFunction(name, argCount, std::move(block), row, isVolatile);
    else
        parser.DefineFunction(name, argCount, std::move(block), row, isVolatile);
}

// The calls a body makes into its own parser; the last two are allowed.
enum class TReentry : unsigned {
    SubmitExpression,
    Prepare,
    Compile,
    DiscardCompiled,
    ReplaceWord,
    SetCStyle,
    DefineFunction,
    DefineConstant,
    BindVariable,
    UnbindVariable,
    Evaluate,
    EvaluateMany,
    RunList,
    Formula,
    SetVariable,
    GetVariable,
};

// The call a reentrant body makes and what it does with the answer.
struct TReentrant {
    TReentry Call;
    bool Volatile;
    bool Catch;       // catch the refusal in the body, else let it through
    bool Many;        // the formula runs through its EvaluateMany
    unsigned Slot;    // the formula's slot, or the bound double
    bool Flag;        // SetCStyle's value; NaN faults for EvaluateMany
    std::string Name; // the function's own name
    std::string Variable;
};

// The refused calls, each made as the embedding program would make it outside
// a body.
void CallRefused(TSession &session, TCStyleParser &parser, const TReentrant &r) {
    double result = 0;
    const std::span<double> results(&result, 1);
    const TFaultMode faults = r.Flag ? TFaultMode::NaN : TFaultMode::Raise;
    switch (r.Call) {
    case TReentry::SubmitExpression:
        parser.SubmitExpression("1");
        break;
    case TReentry::Prepare:
        parser.Prepare("1");
        break;
    case TReentry::Compile:
        parser.Compile("1");
        break;
    case TReentry::DiscardCompiled:
        parser.DiscardCompiled();
        break;
    case TReentry::ReplaceWord: // the running function itself
        parser.ReplaceWord(r.Name, std::make_unique<TConstant>(r.Name, std::string(), 1.0));
        break;
    case TReentry::SetCStyle:
        parser.SetCStyle(r.Flag);
        break;
    case TReentry::DefineFunction:
        parser.DefineFunction("zz", 0, [](const double *) { return 0.0; });
        break;
    case TReentry::DefineConstant:
        parser.DefineConstant("zz", 1);
        break;
    case TReentry::BindVariable:
        parser.BindVariable("x", &session.Outside.Bound[r.Slot]);
        break;
    case TReentry::UnbindVariable:
        parser.UnbindVariable("x");
        break;
    case TReentry::Evaluate:
        parser.Evaluate();
        break;
    case TReentry::EvaluateMany:
        parser.EvaluateMany(results, {}, faults);
        break;
    case TReentry::RunList:
        parser.RunList(parser.FirstRec);
        break;
    case TReentry::Formula:
        if (r.Many)
            session.Slots[r.Slot].Formula.EvaluateMany(results, {}, faults);
        else
            session.Slots[r.Slot].Formula.Evaluate();
        break;
    default:
        Fails("CallRefused of an allowed call");
    }
}

// The allowed calls: a variable read, and set (a pure body writes back what it
// read, a volatile one the count of calls); what is read is what is stored.
double CallAllowed(TSession &session, TCStyleParser &parser, const TReentrant &r) {
    const double read = parser.GetVariable(r.Variable);
    if (Bits(read) != Bits(*parser.Variable(r.Variable)->ValuePtr()))
        Differs("GetVariable from inside a body", Bits(read),
                Bits(*parser.Variable(r.Variable)->ValuePtr()));
    if (r.Call == TReentry::GetVariable)
        return r.Variable == "w" ? read : 0;
    const double value = r.Volatile ? static_cast<double>(session.Outside.Calls) : read;
    parser.SetVariable(r.Variable, value);
    if (Bits(parser.GetVariable(r.Variable)) != Bits(value))
        Differs("SetVariable from inside a body", Bits(parser.GetVariable(r.Variable)),
                Bits(value));
    return 0;
}

// The body of a reentrant function. A refused call must raise "The parser is
// busy: ..."; the body lets it through or catches it.
double RunReentrant(TSession &session, TCStyleParser &parser, const TReentrant &r, int argCount,
                    const double *args) {
    session.Reentered = true;
    if (r.Volatile)
        ++session.Outside.Calls;
    double sum = r.Volatile ? static_cast<double>(session.Outside.Calls) : 0;
    for (int i = 0; i < argCount; ++i)
        sum += args[i];
    if (r.Call == TReentry::SetVariable || r.Call == TReentry::GetVariable) {
        try {
            return sum + CallAllowed(session, parser, r);
        } catch (const EParserException &e) {
            // "w" is a variable since the definition; another name may have been
            // made into another word.
            if (r.Variable == "w" || std::string_view(e.Message).starts_with(BusyPrefix))
                Differs("an allowed call raises inside a body", e.Message, r.Variable);
            LetThrough = Describe(e);
            throw;
        }
    }
    try {
        CallRefused(session, parser, r);
    } catch (const EParserException &e) {
        if (r.Call == TReentry::Formula) {
            // A formula without a list (an ended one may say either) raises its
            // own error; one that has a list names itself.
            const TSlot &slot = session.Slots[r.Slot];
            const std::string busy = std::string(BusyPrefix) + "formula " + slot.Text +
                                     " evaluated from inside a function body";
            if (slot.Text.empty() && e.Message != "No formula to evaluate")
                Differs("a formula evaluated inside a body", e.Message, "No formula to evaluate");
            if (slot.Live && e.Message != busy)
                Differs("a formula evaluated inside a body", e.Message, busy);
        } else if (!std::string_view(e.Message).starts_with(BusyPrefix)) {
            Differs("a refused call inside a body", e.Message, std::to_string(unsigned(r.Call)));
        }
        if (!r.Catch) {
            LetThrough = Describe(e);
            throw;
        }
        if (r.Volatile)
            ++session.Outside.Refused;
        return sum;
    }
    Differs("a call inside a body is not refused", std::to_string(unsigned(r.Call)), r.Name);
}

// Byte 13: a function whose body calls back into its parser. The second byte:
// bits 0-3 the call (TReentry), bit 4 volatile, bit 5 the body catches the
// refusal, bit 6 one argument (else none: a pure one is then always folded),
// bit 7 a formula's EvaluateMany instead of its Evaluate. The third byte: bits
// 0-1 the formula's slot (or the bound double), bit 2 SetCStyle's value and NaN
// faults for EvaluateMany, bit 3 a variable made by the body itself, where
// unknown names are declared (else w, declared here). The rest is the name.
void DefineReentrant(TSession &session, std::string_view line) {
    TCStyleParser &parser = *session.Parser;
    const unsigned shape = Second(line);
    const unsigned extra = line.size() > 2 ? static_cast<unsigned char>(line[2]) : 0;
    TReentrant r{static_cast<TReentry>(shape & 15),
                 (shape & 16) != 0,
                 (shape & 32) != 0,
                 (shape & 128) != 0,
                 extra & 3,
                 (extra & 4) != 0,
                 std::string(line.size() > 3 ? line.substr(3) : std::string_view()),
                 (extra & 8) && session.Options.DeclareUnknownNames ? "wn" : "w"};
    const int argCount = (shape & 64) ? 1 : 0;
    session.HasReentrant = true;
    parser.Variable("w");
    parser.DefineFunction(
        r.Name, argCount,
        [&session, &parser, r, argCount](const double *args) {
            return RunReentrant(session, parser, r, argCount, args);
        },
        r.Volatile);
}

// Byte 15: a clone submits the text as its parser does, from the same state of
// the variables, the bodies' outside and the random generator.
void CompareClone(TSession &session, std::string_view text) {
    TCStyleParser &parser = *session.Parser;
    TOutside &outside = session.Outside;
    TParserPtr<TCStyleParser> clone = parser.Clone();
    // A clone compiles every text anew with the current operator names, where
    // the parser may hold it compiled with the other ones.
    if (session.HasReentrant || session.StyleSwitched)
        return;
    const std::vector<double *> cells = Cells(parser);
    const std::string start = Snapshot(cells, outside);
    const uint32_t seed = RandomState();
    const auto run = [&text](TCStyleParser &on) {
        return Outcome([&] {
            return on.SubmitExpression(std::string(text)) < 0 ? 0.0 : on.Evaluate();
        });
    };
    const std::string original = run(parser);
    Restore(cells, outside, start);
    SetRandomState(seed);
    const std::string cloned = run(*clone);
    if (cloned != original)
        Differs("a clone differs from its parser", original, cloned);
}

// Byte 7: a formula from the rest of the line. Prepare leaves the current entry
// as it is, adds no word when unknown names are refused, and fails as the
// submission of the same text fails.
void PrepareSlot(TSession &session, TSlot &slot, std::string_view text) {
    TCStyleParser &parser = *session.Parser;
    const int words = parser.Words->Count();
    const TCurrentEntry current(session);
    // A parser without a current entry (a new one, or one whose submissions all
    // failed) has none afterwards either; the others keep theirs.
    const auto hasCurrent = [&parser] {
        return parser.CurrentIndex >= 0 && parser.CurrentIndex < parser.Texts->Count();
    };
    const bool named = hasCurrent();
    const std::string prepared = Outcome([&] {
        TFormula formula = parser.Prepare(text);
        if (formula.Text() != text)
            Differs("Text of a prepared formula", formula.Text(), std::string(text));
        slot.Formula = std::move(formula);
        slot.Text = text;
        slot.Live = true;
        return 0.0;
    });
    if (!session.Options.DeclareUnknownNames && parser.Words->Count() != words)
        Fails("Prepare adds a word to a parser that refuses unknown names");
    if (named ? !current.Same(session) : hasCurrent())
        Differs("Prepare moves the current entry", CurrentText(parser), current.Text);
    if (!Raised(prepared))
        return;
    if (text.empty()) {
        if (prepared.find("The formula is empty") == std::string::npos)
            Differs("Prepare of an empty text", prepared, "The formula is empty");
        return;
    }
    const std::string submitted =
        Outcome([&] { return static_cast<double>(parser.SubmitExpression(std::string(text))); });
    if (submitted != prepared)
        Differs("Prepare fails otherwise than SubmitExpression", prepared, submitted);
}

// The names of read and written each in the order of used, together all of used.
void CheckUsed(const std::vector<std::string> &read, const std::vector<std::string> &written,
               const std::vector<std::string> &used) {
    std::size_t r = 0;
    std::size_t w = 0;
    for (const std::string &name : used) {
        const bool isRead = r < read.size() && read[r] == name;
        const bool isWritten = w < written.size() && written[w] == name;
        if (!isRead && !isWritten)
            Differs("UsedVariables names a variable the formula neither reads nor writes", name,
                    "");
        r += isRead;
        w += isWritten;
    }
    if (r != read.size() || w != written.size())
        Fails("ReadVariables or WrittenVariables differ from UsedVariables");
}

// Byte 8: the formula run against the submission of its text, from the same state.
// Its run leaves the parser's log and current entry alone; the submission finds
// the text in the cache.
void CompareFormula(TSession &session, TSlot &slot) {
    if (!slot.Live) {
        CheckEnded(slot, TFaultMode::NaN);
        return;
    }
    TCStyleParser &parser = *session.Parser;
    TOutside &outside = session.Outside;
    const std::vector<double *> cells = Cells(parser);
    const std::string start = Snapshot(cells, outside);
    const std::string constants = ConstantBits(parser);
    const uint32_t seed = RandomState();
    const int logged = parser.Log->Count();
    const TCurrentEntry current(session);
    const std::string formula = Outcome([&] { return slot.Formula.Evaluate(); });
    const std::string afterFormula = Snapshot(cells, outside);
    if (!session.Options.WritableConstants &&
        !ConstantsKept(constants, ConstantBits(parser), session.Redefined))
        Fails("a formula writes to a read-only constant");
    // After a redefinition the formula compiles its text again when it runs,
    // which may fail as a submission would, and may add words as one does.
    const auto variables = [&](auto read) -> std::optional<std::vector<std::string>> {
        if (!session.Redefined)
            return Must("the variables of a live formula", read);
        try {
            return read();
        } catch (const Exception &) {
            return std::nullopt;
        }
    };
    const auto read = variables([&] { return slot.Formula.ReadVariables(); });
    const auto written = variables([&] { return slot.Formula.WrittenVariables(); });
    if (parser.Log->Count() != logged || !current.Same(session))
        Fails("a formula changes its parser's log or current entry");
    Restore(cells, outside, start);
    SetRandomState(seed);
    const int words = parser.Words->Count();
    const int owned = parser.OwnedWords->Count();
    if (session.Redefined) {
        try {
            parser.SubmitExpression(slot.Text);
        } catch (const Exception &) {
            return; // its new definition fails where the formula's run failed
        }
    } else {
        Must("SubmitExpression of a prepared text",
             [&] { return parser.SubmitExpression(slot.Text); });
    }
    if (!session.Redefined &&
        (parser.Words->Count() != words || parser.OwnedWords->Count() != owned))
        Fails("SubmitExpression of a prepared text compiles it again");
    const std::string submitted = Outcome([&] { return parser.Evaluate(); });
    if (submitted != formula || Snapshot(cells, outside) != afterFormula)
        Differs("a formula differs from its submitted text", formula, submitted);
    if (read && written)
        CheckUsed(*read, *written, Must("UsedVariables", [&] { return parser.UsedVariables(); }));
}

// Byte 9: the formula's EvaluateMany against its Evaluate, which leave the
// parser's log and current entry alone.
void CompareFormulaMany(TSession &session, TSlot &slot, TFaultMode faults, std::string_view bytes) {
    if (!slot.Live) {
        CheckEnded(slot, faults);
        return;
    }
    TCStyleParser &parser = *session.Parser;
    const int logged = parser.Log->Count();
    const TCurrentEntry current(session);
    CompareMany(
        parser, session.Outside, bytes, faults,
        [&] { return Outcome([&] { return slot.Formula.Evaluate(); }); },
        [&](std::span<double> results, std::span<const TColumn> columns, TFaultMode mode) {
            return slot.Formula.EvaluateMany(results, columns, mode);
        });
    if (parser.Log->Count() != logged || !current.Same(session))
        Fails("a formula's EvaluateMany changes its parser's log or current entry");
}

// Byte 11: a move, which leaves the slot moved from without a formula.
void MoveSlot(TSession &session, unsigned which) {
    TSlot &from = session.Slots[which % 4];
    TSlot &to = session.Slots[which / 4 % 4];
    TSlot held{std::move(from.Formula), from.Text, from.Live};
    from.Text.clear();
    from.Live = false;
    CheckEnded(from, TFaultMode::Raise);
    to.Formula = std::move(held.Formula);
    to.Text = held.Text;
    to.Live = held.Live;
    if (to.Formula.Text() != to.Text)
        Differs("Text of a moved formula", to.Formula.Text(), to.Text);
}

// The word of the table whose storage address is; null for none.
TExprWord *UserOf(const TCustomExpressionParser &parser, const double *address) {
    for (int i = 0; i < parser.Words->Count(); ++i)
        if (parser.Words->Items(i)->ValuePtr() == address)
            return parser.Words->Items(i);
    return nullptr;
}

// Binding name to a double that user uses is refused and changes nothing: no
// word is made, no storage moves. A variable, or a name free for one, hears
// which word uses the double.
void ExpectBindingRefused(TCStyleParser &parser, const std::string &name, double *address,
                          TExprWord *user) {
    const int words = parser.Words->Count();
    TExprWord *known = parser.Words->Find(LowerAscii(name));
    const double *storage = known != nullptr ? known->ValuePtr() : nullptr;
    const std::string message = MustRaise("a binding to a double another word uses",
                                          [&] { parser.BindVariable(name, address); });
    if (parser.Words->Count() != words || UserOf(parser, address) != user ||
        (known != nullptr && known->ValuePtr() != storage))
        Fails("a refused binding changes the parser");
    const bool variableName = known != nullptr
                                  ? dynamic_cast<TGeneratedVariable *>(known) != nullptr
                                  : IsIdentifier(LowerAscii(name));
    const std::string expected = "Variable " + LowerAscii(name) +
                                 " cannot be bound to a double that " + user->Name +
                                 " already uses";
    if (variableName && message != expected)
        Differs("a binding to a double another word uses", message, expected);
}

// Byte 5: name bound to one of the doubles, unless another word uses it; then
// another variable tries the same double.
void Bind(TSession &session, std::string_view line) {
    TCStyleParser &parser = *session.Parser;
    const std::string name(Rest(line));
    double *address = &session.Outside.Bound[Second(line) % 4];
    TExprWord *user = UserOf(parser, address);
    if (user != nullptr && parser.Words->Find(LowerAscii(name)) != user) {
        ExpectBindingRefused(parser, name, address, user);
        return;
    }
    parser.BindVariable(name, address);
    TExprWord *bound = parser.Words->Find(LowerAscii(name));
    ExpectBindingRefused(parser, bound->Name == "x" ? "w" : "x", address, bound);
}

// Byte 3: sets x. A parser that refuses unknown names refuses to set it while
// it is undeclared, and adds no word; the press then declares it.
void SetX(TCStyleParser &parser, const TParserOptions &options, double value) {
    if (!options.DeclareUnknownNames && parser.Words->Find("x") == nullptr) {
        const int words = parser.Words->Count();
        const std::string refused =
            MustRaise("SetVariable of an undeclared name", [&] { parser.SetVariable("x", value); });
        if (refused != "Unknown name 'x'")
            Differs("SetVariable of an undeclared name", refused, "Unknown name 'x'");
        if (parser.Words->Count() != words)
            Fails("a refused SetVariable adds a word");
        parser.Variable("x");
    }
    parser.SetVariable("x", value);
}

// Byte 14: the variable keeps the value of the double it was bound to.
void Unbind(TCStyleParser &parser, std::string_view name) {
    const double bound = parser.GetVariable(name);
    parser.UnbindVariable(name);
    if (Bits(parser.GetVariable(name)) != Bits(bound))
        Differs("UnbindVariable loses the value", Bits(parser.GetVariable(name)), Bits(bound));
}

// After an exception the parser still compiles and runs, and every live formula
// still has its list.
void CheckStillWorking(TSession &session) {
    TCStyleParser &parser = *session.Parser;
    const double value = Must("a probe after an exception", [&] {
        TFormula probe = parser.Prepare("2*3+1");
        return probe.Evaluate();
    });
    if (value != 7)
        Differs("a probe after an exception", Bits(value), Bits(7));
    for (TSlot &slot : session.Slots)
        if (slot.Live)
            Must("a live formula after an exception", [&] { return slot.Formula.ReadVariables(); });
}

void RunCommand(TSession &session, std::string_view line) {
    TCStyleParser &parser = *session.Parser;
    TOutside &outside = session.Outside;
    const char command = line.empty() ? '\0' : line[0];
    bool raised = false;
    try {
        if (command == '\x01') {
            session.StyleSwitched = true;
            parser.SetCStyle(line.size() > 1 && (line[1] & 1));
        } else if (command == '\x02') {
            parser.DiscardCompiled();
            EndAll(session);
        } else if (command == '\x03') {
            double value = 0;
            std::memcpy(&value, line.data() + 1, std::min(line.size() - 1, sizeof value));
            SetX(parser, session.Options, value);
        } else if (command == '\x04') {
            Define(parser, outside, line);
        } else if (command == '\x05') {
            Bind(session, line);
        } else if (command == '\x06') {
            CompareMany(
                parser, outside, line.substr(1), TFaultMode::NaN,
                [&] { return Outcome([&] { return parser.Evaluate(); }); },
                [&](std::span<double> results, std::span<const TColumn> columns, TFaultMode mode) {
                    return parser.EvaluateMany(results, columns, mode);
                });
        } else if (command == '\x07') {
            PrepareSlot(session, session.Slots[Second(line) % 4], Rest(line));
        } else if (command == '\x08') {
            CompareFormula(session, session.Slots[Second(line) % 4]);
        } else if (command == '\x09') {
            CompareFormulaMany(session, session.Slots[Second(line) % 4],
                               Second(line) & 4 ? TFaultMode::NaN : TFaultMode::Raise,
                               line.substr(std::min<std::size_t>(line.size(), 2)));
        } else if (command == '\x0b') {
            MoveSlot(session, Second(line));
        } else if (command == '\x0c') {
            session.Parser.reset();
            EndAll(session);
            session.NewParser();
        } else if (command == '\x0d') {
            DefineReentrant(session, line);
        } else if (command == '\x0e') {
            Unbind(parser, Rest(line));
        } else if (command == '\x0f') {
            CompareClone(session, line.substr(1));
        } else if (command == '\x10') {
            session.Redefined = true;
            Define(parser, outside, line, true);
        } else {
            const int words = parser.Words->Count();
            std::optional<std::vector<std::pair<std::string, double>>> exact;
            std::optional<std::vector<std::pair<std::string, double>>> pure;
            try {
                if (InDouble && !session.StyleSwitched)
                    exact = ExactInBoth(parser, line);
                if (session.Options.LazyIf && !session.StyleSwitched)
                    pure = PureText(parser, line);
                if (parser.SubmitExpression(std::string(line)) >= 0) { // an empty text compiles nothing
                    const std::string given = CompareRuns(parser, outside);
                    if (exact)
                        CompareNumbers(session, line, *exact, given);
                    if (pure)
                        CompareEager(session, line, *pure, given);
                }
            } catch (...) {
                if (!session.Options.DeclareUnknownNames && parser.Words->Count() != words)
                    Fails("a refused text adds a word");
                throw;
            }
            if (!session.Options.DeclareUnknownNames && parser.Words->Count() != words)
                Fails("a text adds a word to a parser that refuses unknown names");
        }
        NothingLetThrough("a press returns over a body's exception");
    } catch (const Exception &e) {
        // The library's own errors are expected answers to bad input.
        Caught(e);
        raised = true;
    } catch (const TBodyError &) {
        // So is what a defined body throws, passed on unchanged.
        NothingLetThrough("a body's exception is replaced");
        raised = true;
    }
    // So is a body that called back into the parser.
    if (std::exchange(session.Reentered, false) || raised)
        CheckStillWorking(session);
}

// What every press leaves: no log without a trace, and the table's constants as
// they were when they are read-only.
void CheckSession(const TSession &session) {
    const TCStyleParser &parser = *session.Parser;
    if (!session.Options.Trace && parser.Log->Count() != 0)
        Differs("a parser without a trace logs", std::string(parser.Log->Get(0)), "");
    if (!session.Options.WritableConstants)
        for (const auto &[cell, value] : session.Constants)
            if (Bits(*cell) != Bits(value))
                Differs("a read-only constant changes", Bits(*cell), Bits(value));
}

TParserOptions ChosenOptions(unsigned char first) {
    if ((first & 30) == 14) {
        const TParserOptions options = TParserOptions::Embedded();
        if (options.Trace || options.DeclareUnknownNames || options.WritableConstants ||
            options.Separators.DecimalSeparator != '.' || options.Separators.ListSeparator != ',')
            Fails("Embedded options");
        return options;
    }
    TParserOptions options(TRegionalSettings{'.', ','});
    options.Trace = !(first & 2);
    options.DeclareUnknownNames = !(first & 4);
    options.WritableConstants = !(first & 8);
    options.Numbers = first & 16 ? TNumbers::Double : TNumbers::Extended;
    options.LazyIf = (first & 64) != 0;
    return options;
}

TParserOptions OptionsOf(unsigned char first) {
    TParserOptions options = ChosenOptions(first);
    // A bounded cache keeps the constants a text made with the text, out of
    // OwnedWords, where the comparisons could not put a written one back: with
    // it, constants are read-only.
    if (first & 128) {
        options.CacheLimit = 2;
        options.WritableConstants = false;
    }
    return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    LetThrough.clear();
    try {
        TSession session;
        session.Options = OptionsOf(data[0]);
        InDouble = session.Options.Numbers == TNumbers::Double;
        HostTraps = (data[0] & 32) != 0;
        session.CStyle = (data[0] & 1) != 0;
        session.NewParser();
        input.remove_prefix(1);
        while (!input.empty()) {
            std::size_t end = input.find('\n');
            std::string_view line = input.substr(0, end);
            RunCommand(session, line);
            CheckSession(session);
            if (end == std::string_view::npos)
                break;
            input.remove_prefix(end + 1);
        }
        // The formulas outlive their parser.
        session.Parser.reset();
        EndAll(session);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "unexpected exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
