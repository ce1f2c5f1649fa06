// The parser: word table, lexer, token checks, tree builder, compilation with
// constant folding, the expression cache and the two sets of operator names.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ParseClass.h"
#include "platform/Regional.h"
#include "platform/StringList.h"

namespace exprparser {

class TCustomExpressionParser;
struct TParserCore;
struct TCacheCore;
struct TFormulaState;

// Destroys a parser: the most derived DiscardCompiled first, then everything else.
struct TParserDeleter {
    void operator()(TCustomExpressionParser *parser) const noexcept;
};

template <class P> using TParserPtr = std::unique_ptr<P, TParserDeleter>;

// The deepest bracket nesting a formula may have; deeper formulas are rejected
// before the tree builder recurses into them.
inline constexpr int MaxNesting = 1000;

// One input of EvaluateMany: the values of the variable Name, one per row.
struct TColumn {
    std::string_view Name;
    std::span<const double> Values;
};

// What EvaluateMany does with a row that faults: raise, or give it a quiet NaN.
enum class TFaultMode { Raise, NaN };

// The numbers a parser computes in. Extended: every step computes in 80-bit
// extended precision and rounds its value to double once, when it stores it.
// Double: every step computes in IEEE double (SSE2 and the C library's double
// functions), as most embedded evaluators do; faster, with double's range inside
// a formula. The words, their fault rules, messages and trace are the same. In
// double, where two NaNs meet, which one's payload the result carries may differ
// between runners (SSE keeps its first operand's, in whichever order the machine
// code has them).
enum class TNumbers : uint8_t { Extended, Double };

// How a parser reads and keeps formulas, fixed when it is created. The defaults
// are the test window's parser: separators from the locale, a trace of every
// stage in Log, unknown names made into variables, constants that ":=" may
// overwrite. Embedded() is the parser a program embeds.
struct TParserOptions {
    TParserOptions() = default;
    explicit TParserOptions(const TRegionalSettings &separators) : Separators(separators) {}

    // The decimal separator of numbers and the separator of arguments.
    TRegionalSettings Separators = TRegionalSettings::FromSystem();
    // False: no line is ever written to Log (it stays empty) and no trace text
    // is formatted; values, exceptions and error places stay the same.
    bool Trace = true;
    // False: a name that is no word raises EParserException "Unknown name ..."
    // at its token instead of becoming a variable; variables are declared by
    // Variable or BindVariable, and GetVariable, SetVariable and UnbindVariable
    // of an unknown name raise the same error.
    bool DeclareUnknownNames = true;
    // False: an assignment, "++" or "--" whose target is not a variable raises
    // EParserException at compile time.
    bool WritableConstants = true;
    // The number type every step computes in.
    TNumbers Numbers = TNumbers::Extended;
    // True: "if" computes only the branch its condition takes, so a branch may
    // guard itself ("if(x > 0, ln(x), 0)"): the other branch's faults and side
    // effects never happen. False: all three arguments are computed first.
    bool LazyIf = false;

    // The most texts TExpressionParser's cache keeps compiled; 0: no limit. Past
    // it, the least recently used text that no formula object holds and that is
    // not the current one is dropped, with its steps and the words its
    // compilation made; given again, it is compiled again.
    std::size_t CacheLimit = 0;

    // Invariant separators ('.' and ','), no trace, unknown names refused,
    // constants read-only, a lazy "if" and a cache of at most 4096 texts.
    static TParserOptions Embedded();
};

// The fault of a run that TryEvaluate reports instead of raising it: the
// arithmetic faults of EInvalidOp, EZeroDivide, EOverflow and EDivByZero, an
// EParserException (Parser), or any other exception, a function body's among them.
enum class TFaultKind : uint8_t { None, InvalidOp, ZeroDivide, Overflow, DivByZero, Parser, Other };

// What TryEvaluate gives: the value, or the fault (Value is then a quiet NaN).
struct TEvaluation {
    double Value = 0;
    TFaultKind Fault = TFaultKind::None;
    // The exception of a Parser or Other fault, to rethrow or read; null for
    // the arithmetic faults, whose messages are those of their classes.
    std::exception_ptr Error;

    explicit operator bool() const { return Fault == TFaultKind::None; }
};

// One compiled formula of a parser, from Prepare. Many can be alive at once;
// moving one is cheap. Evaluating it runs its own prepared copy of the compiled
// list: the parser's current entry and its Log stay as they are, and values,
// exceptions and writes through ":=", "++" and "--" are those of the parser's
// Evaluate on the same text.
//
// Lifetime: a formula keeps working after ReplaceWord, SetCStyle and
// BindVariable, which redirect its steps. Once its parser frees its compiled
// lists (DiscardCompiled) or is destroyed, every call but Text raises
// EParserException; Prepare the text again. A default-constructed or moved-from
// formula raises "No formula to evaluate".
class TFormula {
public:
    TFormula() noexcept;
    TFormula(TFormula &&other) noexcept;
    TFormula &operator=(TFormula &&other) noexcept;
    ~TFormula();

    double Evaluate();
    // Evaluate without an exception: the same value, writes and side effects,
    // and the fault that Evaluate would raise reported in the result.
    TEvaluation TryEvaluate() noexcept;
    // As the parser's EvaluateMany, on this formula.
    std::size_t EvaluateMany(std::span<double> results, std::span<const TColumn> columns,
                             TFaultMode faults = TFaultMode::Raise, int threads = 1,
                             std::span<TFaultKind> codes = {});
    // The text as given to Prepare; empty for no formula.
    const std::string &Text() const;
    // The variables the formula reads, and those it writes through ":=", "++"
    // and "--", each once in the word table's order: {"x"} and {"y"} for
    // y := x*2. An incremented variable is read and written.
    std::vector<std::string> ReadVariables() const;
    std::vector<std::string> WrittenVariables() const;

private:
    friend class TCustomExpressionParser;
    friend struct TFormulaAnchor;
    explicit TFormula(std::unique_ptr<TFormulaState> state) noexcept;
    // Frees the state, or, while its parser is busy (a function body ends the
    // formula that runs it), puts that off until the parser's run returns.
    static void End(std::unique_ptr<TFormulaState> state) noexcept;

    std::unique_ptr<TFormulaState> State;
};

// Threads: a parser and its formulas are used by one thread at a time; different
// parsers run in parallel (Clone makes one per thread). A call on a parser or a
// formula that another thread is using raises EParserException "The parser is in
// use on another thread" ("The formula is in use on another thread"). A formula
// folded to a constant computes nothing and reads none of its parser's words: its
// Evaluate and TryEvaluate give the value on any thread while the parser is not
// running a function body.
class TCustomExpressionParser {
protected:
    // Only Make can build a parser, so construction always ends with the most
    // derived RegisterBuiltins and then the subclasses' own construction steps.
    class TCreateKey {
        friend class TCustomExpressionParser;
        TCreateKey() = default;
        // False only for the separators of the locale, which Create() takes as
        // they come.
        bool SeparatorsChecked = true;
    };

public:
    TCustomExpressionParser(TCreateKey, const TParserOptions &options);
    TCustomExpressionParser(TCreateKey key, const TRegionalSettings &settings)
        : TCustomExpressionParser(key, TParserOptions(settings)) {}
    TCustomExpressionParser(const TCustomExpressionParser &) = delete;
    TCustomExpressionParser &operator=(const TCustomExpressionParser &) = delete;

    // Creates a parser of class P from its options (or its separators): the base
    // construction, P's RegisterBuiltins, then the construction steps of the
    // subclasses (AfterRegistration). Separators a formula could not tell apart
    // from its other tokens raise EParserException: the two equal, or either one
    // a letter, '_', a digit, white space or a control character, NUL, a byte of
    // 0x80 or more, a quote, a bracket, the hexadecimal prefix '$' or a character
    // of an operator of either set of names.
    template <class P, class Setting> static TParserPtr<P> Make(const Setting &setting) {
        return MakeWith<P>(TCreateKey{}, setting);
    }

    // --- Virtual operations ---------------------------------------------------
    // Redirects every compiled step from oldWord to newWord. Words of different
    // argument counts raise Exception "Cannot replace variable/function
    // NFuntionArg doesn't match" before anything changes.
    virtual void ReplaceWordReferences(TExprWord *oldWord, TExprWord *newWord);
    virtual void RegisterBuiltins() = 0;
    virtual std::string GetCurrentText() = 0;
    // Compiles text; 0, or -1 for an empty text.
    virtual int SubmitExpression(const std::string &text);
    // Frees the compiled list and every word made while compiling.
    virtual void DiscardCompiled();

    // Swaps the word named oldName (case ignored) for newWord; see the source for
    // what happens to a word the table refuses. In a parser whose "if" is lazy
    // (TParserOptions::LazyIf), "if" itself is refused with EParserException.
    void ReplaceWord(std::string_view oldName, std::unique_ptr<TExprWord> newWord);

    // --- Lexer ----------------------------------------------------------------
    // Splits a formula into words; new variables go to Words, constants to OwnedWords.
    std::unique_ptr<TExprCollection> Tokenize(const std::string &text);

    // --- Compilation ----------------------------------------------------------
    void CheckAndRewrite(TExprCollection &tokens);
    // Builds the tree of tokens; always frees the list and clears the reference.
    TExpressionRec *BuildTree(std::unique_ptr<TExprCollection> &tokens);
    // Compiles text into the list at FirstRec; true on every return, failures raise.
    bool Compile(const std::string &text);
    // Runs a list from first to last with its trace lines, and gives its value.
    double RunList(TExpressionRec *first);
    // Frees a tree of steps, or a list of them.
    void DisposeTree(TExpressionRec *root) noexcept;
    void DisposeList(TExpressionRec *first) noexcept;

    // --- Embedding --------------------------------------------------------------
    // Compiles text as SubmitExpression does, sharing its cache, its errors and
    // (with a trace) its log lines, and gives the compiled formula; the current
    // entry does not change. EParserException for an empty text. A parser
    // without a cache (a direct subclass of this one) keeps one compiled list:
    // preparing another text ends the formula prepared before.
    TFormula Prepare(std::string_view text);
    // Runs the list of the current formula (the cache entry GetCurrentText names;
    // after a failed submission, the formula before it) as RunList does - the same
    // value, the same exceptions, the same writes through assignments and
    // increments - without writing to the Log. EParserException "No formula to
    // evaluate" when there is no current formula.
    double Evaluate();
    // Evaluates the current formula once per row i: each named variable holds
    // Values[i], and results[i] receives what Evaluate would give, bit for bit.
    // Raise: the first faulting row raises what Evaluate raises, the rows before
    // it filled in. NaN: a faulting row gets a quiet NaN and the rest go on; gives
    // the number of faulting rows. Columns shorter than results, and a name that
    // is not a variable, raise EParserException before any row runs. Afterwards
    // each variable holds the value of the last row run. Formulas without side
    // effects or function bodies run column-wise in blocks of rows; the others
    // run row by row, a body seeing the row's values in the variables. threads:
    // how many threads share the rows of a formula run column-wise (0: one per
    // core; EParserException below 0); the results are bit for bit those of one
    // thread, and in Raise mode the first faulting row in row order raises.
    // Rows are counted from 0. The error a row raises carries it in Row, and its
    // message ends in " at row N" ("Floating point division by zero at row 12");
    // an exception of a function body goes on unchanged. codes, unless empty
    // (then at least one per row, else EParserException before any row runs),
    // receives each row's fault: None for a row that ran through (a NaN it reads
    // and gives is no fault), else the fault's kind, as TryEvaluate reports it;
    // in Raise mode the rows after the one that raised keep None. Telling the
    // kind runs a faulting row once more through the step loop; without codes
    // nothing is told.
    std::size_t EvaluateMany(std::span<double> results, std::span<const TColumn> columns,
                             TFaultMode faults = TFaultMode::Raise, int threads = 1,
                             std::span<TFaultKind> codes = {});
    // The variable named name (ASCII case ignored). A name the word table does not
    // know becomes a new variable holding the NaN default, as the lexer makes one,
    // but nothing is logged. EParserException when name is not an identifier or
    // names a word that is not a variable.
    TGeneratedVariable *Variable(std::string_view name);
    // Read and set through the variable's storage (the bound double, when bound).
    // A new name is declared as Variable declares it, unless the parser refuses
    // unknown names: there both raise "Unknown name 'name'" and change nothing,
    // as only Variable and BindVariable declare.
    double GetVariable(std::string_view name);
    void SetVariable(std::string_view name, double value);

    // A function word of argCount arguments (0 to MaxArgs), used like a built-in
    // one; one of no arguments is written bare. A pure function whose arguments
    // are all constant is folded while compiling; a volatile one runs at every
    // evaluation. What its body returns counts, not the flags it raises on the
    // way: a NaN faults as an invalid operation and an infinity as an overflow,
    // as a built-in routine's would; a C++ exception it throws goes on to the
    // caller unchanged. EParserException,
    // and nothing changes, when name is not an identifier or already a word, or
    // argCount is out of range.
    void DefineFunction(std::string_view name, int argCount,
                        std::function<double(const double *args)> body, bool isVolatile = false);
    // The same with a block body (see TUserFunction::BlockBody), which
    // EvaluateMany calls once per block of rows; with body null, the row body
    // calls blockBody on a block of one row. A volatile function, and a formula
    // with side effects, still runs row by row, each row once in order.
    void DefineFunction(std::string_view name, int argCount, TUserFunction::TBlockBody blockBody,
                        std::function<double(const double *args)> body, bool isVolatile = false);
    // A constant word, folded like pi; the same errors as DefineFunction.
    void DefineConstant(std::string_view name, double value);
    // DefineFunction and DefineConstant, or a new definition of a word they made
    // before: every compiled formula that names it computes with the new one
    // from its next run (cached texts holding values of the old one are compiled
    // again when next used; a formula object follows, and so do Evaluate and
    // SubmitExpression), and nothing computed by the old one is given again. A
    // function keeps its argument count. EParserException, and nothing changes,
    // for a name that is a word of another kind (a variable, a built-in word, a
    // function for RedefineConstant and a constant for RedefineFunction), a
    // different argument count, and the errors of DefineFunction. A parser
    // without a cache frees its list when it names a word of the embedding
    // program, ending its formulas; so does a list of a direct call of Compile.
    void RedefineFunction(std::string_view name, int argCount,
                          std::function<double(const double *args)> body, bool isVolatile = false);
    void RedefineFunction(std::string_view name, int argCount, TUserFunction::TBlockBody blockBody,
                          std::function<double(const double *args)> body, bool isVolatile = false);
    void RedefineConstant(std::string_view name, double value);
    // Binds the variable named name (made when new) to the caller's double:
    // compiled formulas, cached ones included, read it and write to it in place,
    // and GetVariable and SetVariable go through it. The double must stay alive
    // while the parser can run a formula that uses it. EParserException, and
    // nothing changes, for a name that is not an identifier or names a word that
    // is not a variable, for a null address, and for a double another word of
    // the table uses already (another variable bound to it, a variable's or a
    // constant's own storage): compiled steps tell their words by the double.
    // Binding a variable to its own double again does nothing.
    void BindVariable(std::string_view name, double *address);
    // Gives a bound variable its own storage back, holding the bound double's
    // last value; compiled formulas follow. Nothing for an unbound variable; an
    // unknown name is declared as by SetVariable, or refused as there.
    void UnbindVariable(std::string_view name);
    // The names of the variables the current formula reads or writes, each once,
    // in the word table's order; "No formula to evaluate" as Evaluate raises it.
    std::vector<std::string> UsedVariables();

    // --- Fields ---------------------------------------------------------------
    // The longest text SubmitExpression and Compile take, in bytes; a longer one
    // raises EParserException before anything else happens.
    std::size_t MaxFormulaLength = 1000000;
    char HexChar = '$';
    // The separators the parser was created with; read-only, as the lexer, the
    // separator word and Options() all follow what Create was given.
    const char &DecimalSeparator = SeparatorsChosen.DecimalSeparator;
    const char &ArgSeparator = SeparatorsChosen.ListSeparator;
    bool Optimize = false;
    std::unique_ptr<TOCollection> OwnedWords;
    TExpressionRec *LastRec = nullptr;
    TExpressionRec *FirstRec = nullptr;
    std::unique_ptr<TExpressList> Words;
    std::unique_ptr<TStringList> Log;

    // What the parser was created with (its separators are the fields above).
    const TParserOptions &Options() const;

protected:
    friend struct TParserDeleter;
    friend struct TParserCore;
    virtual ~TCustomExpressionParser();

    // Make, with the separators of the locale taken unchecked, as Create()
    // always took them.
    template <class P> static TParserPtr<P> MakeFromLocale() {
        TCreateKey key;
        key.SeparatorsChecked = false;
        return MakeWith<P>(key, TParserOptions(TRegionalSettings::FromSystem()));
    }

    // The construction steps of subclasses, run after RegisterBuiltins.
    virtual void AfterRegistration() {}

    // A new parser of class P made as this one was, then given its words (CopyInto).
    template <class P> TParserPtr<P> CloneAs() {
        TCreateKey key;
        key.SeparatorsChecked = false; // this parser took them already
        TParserPtr<P> copy = MakeWith<P>(key, Options());
        CopyInto(*copy);
        return copy;
    }
    // Gives copy, a new parser of the same class and options, this parser's
    // fields, words and values, as Clone describes.
    void CopyInto(TCustomExpressionParser &copy);

    // Compiles text for Prepare, as SubmitExpression does, and gives its list.
    virtual TExpressionRec *CompileForFormula(const std::string &text);
    // The list of the current formula, which Evaluate runs: here the one at
    // FirstRec; null when there is none.
    virtual TExpressionRec *CurrentList() { return FirstRec; }
    // Every compiled list the parser holds.
    virtual std::vector<TExpressionRec *> CompiledLists();

    // The machinery only the parser uses: its step records, the stages' helpers,
    // Evaluate's prepared program and what formula objects share with it.
    struct TCoreDeleter {
        void operator()(TParserCore *core) const noexcept;
    };
    std::unique_ptr<TParserCore, TCoreDeleter> Core;

private:
    template <class P, class Setting>
    static TParserPtr<P> MakeWith(const TCreateKey &key, const Setting &setting) {
        TParserPtr<P> parser(new P(key, setting));
        TCustomExpressionParser *base = parser.get();
        base->RegisterBuiltins();
        base->AfterRegistration();
        return parser;
    }

    TRegionalSettings SeparatorsChosen;
};

// The parser with the built-in words and the expression cache.
class TExpressionParser : public TCustomExpressionParser {
public:
    TExpressionParser(TCreateKey key, const TParserOptions &options);
    TExpressionParser(TCreateKey key, const TRegionalSettings &settings)
        : TExpressionParser(key, TParserOptions(settings)) {}

    // The design's parser, with the separators of the user's locale.
    static TParserPtr<TExpressionParser> Create() { return MakeFromLocale<TExpressionParser>(); }
    static TParserPtr<TExpressionParser> Create(const TRegionalSettings &settings) {
        return Make<TExpressionParser>(TParserOptions(settings));
    }
    static TParserPtr<TExpressionParser> Create(const TParserOptions &options) {
        return Make<TExpressionParser>(options);
    }

    // A new parser with the same options and fields and the same word table:
    // built-in words as replaced or taken out, user functions (sharing their
    // bodies), constants and variables with their values; a bound variable stays
    // bound to the same double (BindVariable gives the clone its own). The
    // compiled formulas, the cache and the log stay behind. EParserException, and
    // nothing is made, for a word of a class of the program's own, which the
    // parser cannot copy.
    TParserPtr<TExpressionParser> Clone() { return CloneAs<TExpressionParser>(); }

    void ReplaceWordReferences(TExprWord *oldWord, TExprWord *newWord) override;
    void RegisterBuiltins() override;
    std::string GetCurrentText() override;
    int SubmitExpression(const std::string &text) override;
    void DiscardCompiled() override;

    // Cache: the text as submitted, with the first step of its list as object.
    std::unique_ptr<TStringList> Texts;
    int CurrentIndex = 0;

protected:
    ~TExpressionParser() override;
    void AfterRegistration() override;
    // The list of the entry CurrentIndex names.
    TExpressionRec *CurrentList() override;
    std::vector<TExpressionRec *> CompiledLists() override;
    TExpressionRec *CompileForFormula(const std::string &text) override;

private:
    friend struct TCacheCore;
    // The cache's index of texts and the text being compiled.
    struct TCacheDeleter {
        void operator()(TCacheCore *cache) const noexcept;
    };
    std::unique_ptr<TCacheCore, TCacheDeleter> Cache;
};

// Switches ten operator words between the standard and the C-style names.
class TCStyleParser : public TExpressionParser {
public:
    using TExpressionParser::TExpressionParser;

    static TParserPtr<TCStyleParser> Create() { return MakeFromLocale<TCStyleParser>(); }
    static TParserPtr<TCStyleParser> Create(const TRegionalSettings &settings) {
        return Make<TCStyleParser>(TParserOptions(settings));
    }
    static TParserPtr<TCStyleParser> Create(const TParserOptions &options) {
        return Make<TCStyleParser>(options);
    }

    // As TExpressionParser::Clone, in the same set of operator names.
    TParserPtr<TCStyleParser> Clone() { return CloneAs<TCStyleParser>(); }

    void RegisterBuiltins() override;
    // Switches the table to the C-style names (true) or the standard ones; asked
    // for the set the table has already, it changes nothing.
    void SetCStyle(bool value);

    // The value most recently given to SetCStyle; read-only, as only SetCStyle
    // switches the table.
    const bool &CStyle = CStyleChosen;

protected:
    ~TCStyleParser() override = default;

private:
    bool CStyleChosen = false;
};

// The 23-character text of a number in the log, e.g. " 7.00000000000000E+0000".
std::string NumberText(double x);

} // namespace exprparser
