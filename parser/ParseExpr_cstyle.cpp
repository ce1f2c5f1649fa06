// The switch between the standard and the C-style operator names. Ten words
// change; each new word computes what the standard word of its row computes, so
// compiled formulas keep computing what they computed.
#include <array>
#include <string_view>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_routines.h"

namespace exprparser {

namespace {

enum class TWordClass : uint8_t { plainFunction, booleanFunction };
enum class TMadeWith : uint8_t { byCreateFunction, byCreateOperator };

// One replacement: the word named OldName gives way to a new word made from the
// rest of the row.
struct TSwapRow {
    std::string_view OldName;
    TWordClass Class;
    TMadeWith Maker;
    std::string_view NewName;
    int Priority;
    int Args;
    std::string_view HelpText;
};

using enum TWordClass;
using enum TMadeWith;

// Standard to C-style. A name is always freed before a new word of that name
// arrives: "%" at row 3 before row 4, "=" at row 7 before row 8, "!" at row 1
// before row 10.
constexpr std::array<TSwapRow, 10> ToCStyle{{
    {"!", plainFunction, byCreateFunction, "fact", 0, 1, "factorial"},
    {"div", plainFunction, byCreateFunction, "div", 0, 2, "integer division"},
    {"%", plainFunction, byCreateFunction, "perc", 0, 1, "percentage"},
    {"mod", plainFunction, byCreateOperator, "%", 30, 2, ""},
    {"or", booleanFunction, byCreateOperator, "||", 70, 2, ""},
    {"and", booleanFunction, byCreateOperator, "&&", 70, 2, ""},
    {"=", booleanFunction, byCreateOperator, "==", 50, 2, ""},
    {":=", plainFunction, byCreateOperator, "=", 200, 2, ""},
    {"<>", booleanFunction, byCreateOperator, "!=", 50, 2, ""},
    {"not", booleanFunction, byCreateOperator, "!", 60, 1, ""},
}};

// C-style to standard: "!" at row 1 before row 2, "%" at row 4 before row 5,
// "=" at row 8 before row 9. The words made equal the registered standard words.
constexpr std::array<TSwapRow, 10> ToStandard{{
    {"!", booleanFunction, byCreateOperator, "not", 60, 1, ""},
    {"fact", plainFunction, byCreateOperator, "!", 10, 1, ""},
    {"div", plainFunction, byCreateOperator, "div", 30, 2, ""},
    {"%", plainFunction, byCreateOperator, "mod", 30, 2, ""},
    {"perc", plainFunction, byCreateOperator, "%", 10, 1, ""},
    {"||", booleanFunction, byCreateOperator, "or", 70, 2, ""},
    {"&&", booleanFunction, byCreateOperator, "and", 70, 2, ""},
    {"=", plainFunction, byCreateOperator, ":=", 200, 2, ""},
    {"==", booleanFunction, byCreateOperator, "=", 50, 2, ""},
    {"!=", booleanFunction, byCreateOperator, "<>", 50, 2, ""},
}};

template <class W>
std::unique_ptr<TExprWord> MakeWordOf(const TSwapRow &row, const TComputation &computation) {
    std::unique_ptr<TFunction> word;
    if (row.Maker == byCreateFunction)
        word = CreateFunction<W>(row.NewName, std::string(row.HelpText), computation.Checked,
                                 row.Args);
    else
        word = CreateOperator<W>(row.NewName, computation.Checked, row.Args, true, row.Priority);
    word->Computation = &computation;
    return word;
}

// The new word of a row, made anew for every call; standardName names the
// built-in word whose computation it takes.
std::unique_ptr<TExprWord> MakeWord(const TSwapRow &row, std::string_view standardName) {
    const TComputation &computation = BuiltinComputation(standardName);
    if (row.Class == booleanFunction)
        return MakeWordOf<TBooleanFunction>(row, computation);
    return MakeWordOf<TFunction>(row, computation);
}

} // namespace

// The standard registration with its listing, then the C-style names; the switch
// writes nothing to the log.
void TCStyleParser::RegisterBuiltins() {
    TExpressionParser::RegisterBuiltins();
    SetCStyle(true);
}

// Records the choice, then runs its ten replacements in order. The standard
// name of a row, whose computation the new word takes, is the old name on the
// way to the C-style names and the new name on the way back. The replacements
// only make sense from the other set: run on the set the table has, they would
// swap "!" for a refused word and stop at a mismatch halfway. The table has the
// C-style set when it holds "==", a name nothing else makes.
void TCStyleParser::SetCStyle(bool value) {
    TParserCore::Of(*this).RefuseWhileBusy("SetCStyle");
    CStyleChosen = value;
    if ((Words->Find("==") != nullptr) == value)
        return;
    for (const TSwapRow &row : value ? ToCStyle : ToStandard)
        ReplaceWord(row.OldName, MakeWord(row, value ? row.OldName : row.NewName));
}

} // namespace exprparser
