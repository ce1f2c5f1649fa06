// Expression words, compiled steps, string words, and the two collections the
// parser specialises: the word table and the token list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/OObjects.h"
#include "platform/Exceptions.h"

namespace exprparser {

// The parser's syntax error. An error found in a formula while compiling it
// carries the place of the token it is about in the Exception fields:
// - Position: the 1-based byte position of the token in the text as submitted to
//   SubmitExpression or Compile; blanks and control characters the lexer trims
//   from the front count.
// - Token: the token's text as it stands at Position, lower-cased as the lexer
//   reads it (the case every message names words in): "sin" for "SIN x", "$ff"
//   for "$FF 1" although the message names the value 255.
// The token is the one the message names. Where it names none:
// - "Unequal brackets": a bracket without a partner, the first surplus ")" or
//   the last "(" left open; "nested too deeply": the "(" one level too deep;
// - "Empty brackets ()", "Missing operand between ...": the first of the pair;
// - "Syntax error in expression <text>": the first token of an operand that no
//   operator or function heads, the "(" of a group left empty, or a separator
//   that would be run;
// - "too few arguments": the word that lacks one, of several the first.
// A word the checks made of several tokens (a run of signs, a run of "not", a
// string call or comparison) stands at its first token.
// The lexer's number conversions (EConvertError, EOverflow) carry their constant
// the same way. Errors without a place keep 0 and "": that of a formula of
// blanks only, a fault of a step run while folding constants (1/0), and every
// error outside compilation.
class EParserException : public Exception {
    using Exception::Exception;
};

// Where a token stands in the submitted text: its 1-based byte position and its
// length; {0, 0} for a word that stands nowhere.
struct TTextPlace {
    int Position = 0;
    int Length = 0;
};

enum class TWordKind : uint8_t {
    wkNumber = 0,
    wkBoolean = 1,
    wkString = 2,
    wkLeftBracket = 3,
    wkRightBracket = 4,
    wkComma = 5,
};

inline constexpr int MaxArgs = 6;

struct TExpressionRec;
struct TComputation;
struct TNameIndex;

// An evaluation routine: reads argument i through ArgPtrs[i], writes Value.
using TExprFunc = void (*)(TExpressionRec *);

// A step's own text, which is empty in every step: nothing ever writes it, so
// it holds nothing and takes no room.
struct TEmptyText {
    [[nodiscard]] static constexpr bool empty() { return true; }
    [[nodiscard]] static constexpr std::string_view View() { return {}; }
};

// One application of one word, with the slot that receives its result.
// List form: ArgPtrs[i] is the address of the double that argument i is read
// from; steps chain by NextRec. Tree form: slot i holds the child step of
// argument i instead, and a value-word leaf keeps its word's value address in
// slot 0 and has no children. Flattening the tree replaces each child by the
// address of its value, in the same slot.
struct TExpressionRec {
    TExprFunc Routine = nullptr;
    TExpressionRec *NextRec = nullptr;
    double Value = 0.0;
    class TExprWord *Word = nullptr;
    [[no_unique_address]] TEmptyText AuxText;
    double *ArgPtrs[MaxArgs] = {};
};
// A long formula has a step per byte: the record stays at its ten words.
static_assert(sizeof(TExpressionRec) == 10 * sizeof(void *));

// The routine of every value word: copies the eight bytes at slot 0 unchanged.
void CopyValue(TExpressionRec *rec);

class TExprWord : public TObject {
public:
    // Create: the name is stored with 'A'..'Z' lower-cased.
    TExprWord(std::string_view name, TExprFunc routine);

    virtual bool IsOperatorWord() const { return false; }
    virtual std::string GetStringValue() const { return {}; }
    virtual bool IsVolatile() const { return false; }
    virtual TWordKind Kind() const { return TWordKind::wkNumber; }
    virtual int ArgumentCount() const { return 0; }
    // The priority the tree builder binds by: a function's own, 0 for other words.
    virtual int BindingPriority() const { return 0; }
    virtual std::string GetHelpText() const { return {}; }
    virtual double *ValuePtr() { return nullptr; }

    // What Routine is made from, when the parser made it; null otherwise.
    virtual const TComputation *GetComputation() const { return nullptr; }

    std::string Name;
    TExprFunc Routine = nullptr;
};

// True when the word's routine is CopyValue itself.
inline bool IsValueWord(const TExprWord *word) {
    return word != nullptr && word->Routine == CopyValue;
}

class TDoubleConstant : public TExprWord {
public:
    // CreateFromText: an empty text gives the quiet NaN 0xFFF8000000000000;
    // otherwise the text is read as a decimal number (TextToFloat and its errors).
    static std::unique_ptr<TDoubleConstant>
    CreateFromText(std::string_view name, std::string_view valueText, char decimalSeparator = '.');
    // CreateWithValue.
    TDoubleConstant(std::string_view name, double value);

    double *ValuePtr() override { return &Value; }

    double Value = 0.0;
};

// The bit pattern of the NaN that an unassigned variable holds.
double DefaultNaN();

class TConstant : public TDoubleConstant {
public:
    TConstant(std::string_view name, std::string helpText, double value);

    std::string GetHelpText() const override { return HelpText; }

    std::string HelpText;
};

class TBooleanConstant : public TDoubleConstant {
public:
    using TDoubleConstant::TDoubleConstant;

    TWordKind Kind() const override { return TWordKind::wkBoolean; }
};

// A variable: an identifier the word table did not know.
class TGeneratedVariable : public TDoubleConstant {
public:
    explicit TGeneratedVariable(std::string_view name);

    std::string GetStringValue() const override { return TextValue; }
    bool IsVolatile() const override { return true; }
    TWordKind Kind() const override { return ValueKind; }
    // Storage: the variable's own Value, or the caller's double it is bound to.
    double *ValuePtr() override { return Storage; }

    std::string TextValue;
    TWordKind ValueKind = TWordKind::wkNumber;
    double *Storage = &Value;
};

class TStringConstant : public TExprWord {
public:
    // The name is the whole literal; Text is the literal without its enclosing quotes.
    explicit TStringConstant(std::string_view literal);

    std::string GetStringValue() const override { return Text; }
    TWordKind Kind() const override { return TWordKind::wkString; }

    std::string Text;
};

class TLeftBracket : public TExprWord {
public:
    using TExprWord::TExprWord;
    TWordKind Kind() const override { return TWordKind::wkLeftBracket; }
};

class TRightBracket : public TExprWord {
public:
    using TExprWord::TExprWord;
    TWordKind Kind() const override { return TWordKind::wkRightBracket; }
};

class TComma : public TExprWord {
public:
    using TExprWord::TExprWord;
    TWordKind Kind() const override { return TWordKind::wkComma; }
};

// Functions and operators. More than MaxArgs arguments raise EParserException
// "Too many arguments" and make no word.
class TFunction : public TExprWord {
public:
    TFunction(std::string_view name, TExprFunc routine, int argCount, bool isOperator, int priority,
              std::string helpText = {});

    bool IsOperatorWord() const override { return OperatorFlag; }
    int ArgumentCount() const override { return ArgCount; }
    int BindingPriority() const final { return Priority; }
    std::string GetHelpText() const override { return HelpText; }

    const TComputation *GetComputation() const override { return Computation; }

    bool OperatorFlag = false;
    int Priority = 0;
    int ArgCount = 0;
    std::string HelpText;
    // What Routine is made from, when the parser made it: tells Evaluate whether
    // and how it may run the word's steps without the checks. Null for any other
    // routine, whose steps Evaluate runs only as they are.
    const TComputation *Computation = nullptr;
};

// CreateFunction: a named function (no operator, priority 0) of class W.
template <class W = TFunction>
std::unique_ptr<W> CreateFunction(std::string_view name, std::string helpText, TExprFunc routine,
                                  int argCount) {
    return std::make_unique<W>(name, routine, argCount, false, 0, std::move(helpText));
}

// CreateOperator: an operator or function without help text, of class W.
template <class W = TFunction>
std::unique_ptr<W> CreateOperator(std::string_view name, TExprFunc routine, int argCount,
                                  bool isOperator, int priority) {
    return std::make_unique<W>(name, routine, argCount, isOperator, priority);
}

// A function whose result may change between evaluations (never folded).
class TVaryingFunction : public TFunction {
public:
    using TFunction::TFunction;
    bool IsVolatile() const override { return true; }
};

// A function the embedding program defines: Body computes the value from the
// ArgCount arguments. A volatile one is never folded and never run twice for one
// evaluation. BlockBody, when given, computes the values of many rows at once:
// args holds ArgCount columns of rows values each, and results gets rows values.
// It must compute what Body computes row by row; EvaluateMany calls it for a
// block of rows in place of Body, with the arguments in columns only (the
// variables do not hold the block's rows).
class TUserFunction : public TFunction {
public:
    using TBody = std::function<double(const double *args)>;
    using TBlockBody =
        std::function<void(std::span<const double *const> args, std::size_t rows, double *results)>;

    TUserFunction(std::string_view name, int argCount, TBody body, bool isVolatile);
    TUserFunction(std::string_view name, int argCount, TBody body, TBlockBody blockBody,
                  bool isVolatile);

    bool IsVolatile() const override { return Volatile; }
    // Takes body, block body and volatility, the computation with them; steps
    // compiled before call the new bodies.
    void Define(TBody body, bool isVolatile) noexcept;
    void Define(TBody body, TBlockBody blockBody, bool isVolatile) noexcept;

    // The row body of a block body: a block of one row.
    static TBody RowOf(TBlockBody blockBody, int argCount);

    // BlockBody on rows of args into results, under the flags of a clean call,
    // as every body runs: what it raises is dropped, the pending flags stay.
    void CallBlock(std::span<const double *const> args, std::size_t rows, double *results) const;

    TBody Body;
    TBlockBody BlockBody; // empty when the program gave none
    bool Volatile = false;
};

class TBooleanFunction : public TFunction {
public:
    using TFunction::TFunction;
    TWordKind Kind() const override { return TWordKind::wkBoolean; }
};

// --- String words -------------------------------------------------------------

// Computes a number from the first and the second argument string.
using TStringRoutine = double (*)(const std::string &first, const std::string &second);

class TSimpleStringFunction : public TFunction {
public:
    TSimpleStringFunction(std::string_view name, std::string helpText, TStringRoutine stringRoutine,
                          TExprWord *firstArg, TExprWord *secondArg);

    // Volatile when an argument word is.
    bool IsVolatile() const override;

    TStringRoutine StringRoutine = nullptr;
    TExprWord *FirstArg = nullptr;
    TExprWord *SecondArg = nullptr;
};

class TVaryingStringFunction : public TSimpleStringFunction {
public:
    using TSimpleStringFunction::TSimpleStringFunction;
    bool IsVolatile() const override { return true; }
};

// A fused comparison of two strings: "=", ">", "<", ">=", "<=" or "in". Any other
// operator name raises EParserException "<name> is not a valid string operand".
class TLogicalStringOper : public TSimpleStringFunction {
public:
    TLogicalStringOper(std::string_view operatorName, TExprWord *firstArg, TExprWord *secondArg);

    TWordKind Kind() const override { return TWordKind::wkBoolean; }
};

// A new call word for a string function of the table: varying when the template is.
std::unique_ptr<TSimpleStringFunction> MakeStringCall(const TSimpleStringFunction &templ,
                                                      TExprWord *firstArg, TExprWord *secondArg);

// The six string comparisons (bytes unsigned, a proper prefix sorts first).
double StrEqual(const std::string &a, const std::string &b);
double StrGreater(const std::string &a, const std::string &b);
double StrLess(const std::string &a, const std::string &b);
double StrGreaterEqual(const std::string &a, const std::string &b);
double StrLessEqual(const std::string &a, const std::string &b);
// 1 when a equals one of the comma-separated pieces of b (pieces not trimmed).
double StrIn(const std::string &a, const std::string &b);

// --- Collections of words -----------------------------------------------------

// The word table: owns its words, sorted by name with 'a'..'z' folded to upper case.
class TExpressList : public TSortedCollection {
public:
    explicit TExpressList(int capacity);
    ~TExpressList() override;

    // Final, so that Find may search the names without virtual calls.
    int CompareKeys(const void *key1, const void *key2) const final;
    const void *KeyOfItem(void *item) const final;
    bool FindKey(const void *key, int &index) const final;

    // Adds the word to the list and, when it is in step, to the index of names:
    // both or neither, as the index takes its room before the list changes.
    bool AddSorted(void *item) override;
    // Room for count more words in the list and in the index of names, so that
    // the next count AddSorted need no memory.
    void Reserve(int count);
    // The word whose value lives at address (its ValuePtr); null for none.
    TExprWord *FindByValue(const double *address) const;
    // Called before word's value moves to address (a variable bound or unbound),
    // so that FindByValue finds it there; may need memory, so it comes before
    // the move, and a failure leaves the word findable where it is.
    void NoteValueMove(TExprWord *word, const double *address);

    TExprWord *Items(int index) const { return static_cast<TExprWord *>(Get(index)); }
    // FindKey by name; null when absent.
    TExprWord *Find(std::string_view name, int *index = nullptr) const;

private:
    friend struct TNameIndex;
    // An index of the words by their names, so that the lexer finds a word
    // without searching; made with the first look-up.
    mutable std::unique_ptr<TNameIndex> Index;
};

// A token list: refers to words owned elsewhere. The lexer also records where
// each token stands, and the checks keep those places in step as they rewrite
// the list; the list operations of the base classes leave them alone, so a list
// built by Add has none.
class TExprCollection : public TNoOwnerCollection {
public:
    using TNoOwnerCollection::TNoOwnerCollection;

    TExprWord *Items(int index) const { return static_cast<TExprWord *>(Get(index)); }

    // Where entry index stands; none when no place was recorded for it.
    TTextPlace Place(int index) const {
        const auto i = static_cast<std::size_t>(index);
        return index >= 0 && i < Places.size() ? Places[i] : TTextPlace{};
    }
    // The text of Text at place; empty for none.
    std::string TokenAt(TTextPlace place) const;

    // The submitted text lower-cased, which the places refer to.
    std::string Text;
    // The place of each entry from the first on (shorter when not recorded).
    std::vector<TTextPlace> Places;
};

} // namespace exprparser
