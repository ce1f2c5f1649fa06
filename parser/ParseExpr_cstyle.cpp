// The switch between the standard and the C-style operator names. Ten words
// change; each new word computes what the standard word of its row computes, so
// compiled formulas keep computing what they computed.
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_table.h"

namespace exprparser {

namespace {

enum class TMadeWith : uint8_t { byCreateFunction, byCreateOperator };

// One replacement: the word named OldName gives way to a new word named NewName.
// The new word takes its class, argument count and routine from the built-in
// word of the row's standard name; made as an operator, it takes that word's
// priority too, made as a function it has none.
struct TSwapRow {
    std::string_view OldName;
    TMadeWith Maker;
    std::string_view NewName;
    std::string_view HelpText;
};

using enum TMadeWith;

// Standard to C-style. A name is always freed before a new word of that name
// arrives: "%" at row 3 before row 4, "=" at row 7 before row 8, "!" at row 1
// before row 10.
constexpr std::array<TSwapRow, 10> ToCStyle{{
    {"!", byCreateFunction, "fact", "factorial"},
    {"div", byCreateFunction, "div", "integer division"},
    {"%", byCreateFunction, "perc", "percentage"},
    {"mod", byCreateOperator, "%", ""},
    {"or", byCreateOperator, "||", ""},
    {"and", byCreateOperator, "&&", ""},
    {"=", byCreateOperator, "==", ""},
    {":=", byCreateOperator, "=", ""},
    {"<>", byCreateOperator, "!=", ""},
    {"not", byCreateOperator, "!", ""},
}};

// C-style to standard: "!" at row 1 before row 2, "%" at row 4 before row 5,
// "=" at row 8 before row 9. The words made equal the registered standard words.
constexpr std::array<TSwapRow, 10> ToStandard{{
    {"!", byCreateOperator, "not", ""},
    {"fact", byCreateOperator, "!", ""},
    {"div", byCreateOperator, "div", ""},
    {"%", byCreateOperator, "mod", ""},
    {"perc", byCreateOperator, "%", ""},
    {"||", byCreateOperator, "or", ""},
    {"&&", byCreateOperator, "and", ""},
    {"=", byCreateOperator, ":=", ""},
    {"==", byCreateOperator, "=", ""},
    {"!=", byCreateOperator, "<>", ""},
}};

template <class W>
std::unique_ptr<TExprWord> MakeWordOf(const TSwapRow &row, const TBuiltin &standard,
                                      TNumbers numbers) {
    const TComputation &computation = standard.Routines->For(numbers);
    std::unique_ptr<TFunction> word;
    if (row.Maker == byCreateFunction)
        word = CreateFunction<W>(row.NewName, std::string(row.HelpText), computation.Checked,
                                 standard.Args);
    else
        word = CreateOperator<W>(row.NewName, computation.Checked, standard.Args, true,
                                 standard.Priority);
    word->Computation = &computation;
    return word;
}

// The new word of a row, made anew for every call, from the built-in word named
// standardName.
std::unique_ptr<TExprWord> MakeWord(const TSwapRow &row, std::string_view standardName,
                                    TNumbers numbers) {
    const TBuiltin &standard = BuiltinRow(standardName);
    if (standard.Form == TBuiltinForm::BooleanOperator)
        return MakeWordOf<TBooleanFunction>(row, standard, numbers);
    return MakeWordOf<TFunction>(row, standard, numbers);
}

} // namespace

std::vector<std::string_view> CStyleOperatorNames() {
    std::vector<std::string_view> names;
    for (const TSwapRow &row : ToCStyle)
        if (row.Maker == byCreateOperator)
            names.push_back(row.NewName);
    return names;
}

// The standard registration with its listing, then the C-style names; the switch
// writes nothing to the log.
void TCStyleParser::RegisterBuiltins() {
    TExpressionParser::RegisterBuiltins();
    SetCStyle(true);
}

// Runs the ten replacements in order, then records the choice. The standard
// name of a row, whose computation the new word takes, is the old name on the
// way to the C-style names and the new name on the way back. The replacements
// only make sense from the other set: run on the set the table has, they would
// swap "!" for a refused word and stop at a mismatch halfway. The table has the
// C-style set when it holds "==", a name nothing else makes.
// The new words are made, and room is kept for them in the table and among the
// retired words, before the first replacement: the replacements need no memory
// then, so the switch is done whole or not at all.
void TCStyleParser::SetCStyle(bool value) {
    TParserCore &core = TParserCore::Of(*this);
    const TInUseScope inUse = core.Enter("SetCStyle");
    if ((Words->Find("==") != nullptr) != value) {
        const auto &rows = value ? ToCStyle : ToStandard;
        std::vector<std::unique_ptr<TExprWord>> made;
        made.reserve(rows.size());
        for (const TSwapRow &row : rows)
            made.push_back(MakeWord(row, value ? row.OldName : row.NewName, Options().Numbers));
        Words->Reserve(static_cast<int>(rows.size()));
        core.RetiredWords->Reserve(static_cast<int>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i)
            ReplaceWord(rows[i].OldName, std::move(made[i]));
    }
    CStyleChosen = value;
}

} // namespace exprparser
