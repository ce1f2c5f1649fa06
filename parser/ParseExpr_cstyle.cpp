// Word replacement and the switch between the standard and the C-style operator
// names. Ten words change; each new word reuses the routine of the word it
// replaces, so compiled formulas keep computing what they computed.
#include <array>
#include <string_view>

#include "parser/ParseExpr.h"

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
    TExprFunc Routine;
};

using enum TWordClass;
using enum TMadeWith;

// Standard to C-style. A name is always freed before a new word of that name
// arrives: "%" at row 3 before row 4, "=" at row 7 before row 8, "!" at row 1
// before row 10.
constexpr std::array<TSwapRow, 10> ToCStyle{{
    {"!", plainFunction, byCreateFunction, "fact", 0, 1, "factorial", Routines::Factorial},
    {"div", plainFunction, byCreateFunction, "div", 0, 2, "integer division", Routines::IntDiv},
    {"%", plainFunction, byCreateFunction, "perc", 0, 1, "percentage", Routines::Percent},
    {"mod", plainFunction, byCreateOperator, "%", 30, 2, "", Routines::IntMod},
    {"or", booleanFunction, byCreateOperator, "||", 70, 2, "", Routines::Or},
    {"and", booleanFunction, byCreateOperator, "&&", 70, 2, "", Routines::And},
    {"=", booleanFunction, byCreateOperator, "==", 50, 2, "", Routines::Equal},
    {":=", plainFunction, byCreateOperator, "=", 200, 2, "", Routines::Assign},
    {"<>", booleanFunction, byCreateOperator, "!=", 50, 2, "", Routines::NotEqual},
    {"not", booleanFunction, byCreateOperator, "!", 60, 1, "", Routines::Not},
}};

// C-style to standard: "!" at row 1 before row 2, "%" at row 4 before row 5,
// "=" at row 8 before row 9. The words made equal the registered standard words.
constexpr std::array<TSwapRow, 10> ToStandard{{
    {"!", booleanFunction, byCreateOperator, "not", 60, 1, "", Routines::Not},
    {"fact", plainFunction, byCreateOperator, "!", 10, 1, "", Routines::Factorial},
    {"div", plainFunction, byCreateOperator, "div", 30, 2, "", Routines::IntDiv},
    {"%", plainFunction, byCreateOperator, "mod", 30, 2, "", Routines::IntMod},
    {"perc", plainFunction, byCreateOperator, "%", 10, 1, "", Routines::Percent},
    {"||", booleanFunction, byCreateOperator, "or", 70, 2, "", Routines::Or},
    {"&&", booleanFunction, byCreateOperator, "and", 70, 2, "", Routines::And},
    {"=", plainFunction, byCreateOperator, ":=", 200, 2, "", Routines::Assign},
    {"==", booleanFunction, byCreateOperator, "=", 50, 2, "", Routines::Equal},
    {"!=", booleanFunction, byCreateOperator, "<>", 50, 2, "", Routines::NotEqual},
}};

template <class W> std::unique_ptr<TExprWord> MakeWordOf(const TSwapRow &row) {
    if (row.Maker == byCreateFunction)
        return CreateFunction<W>(row.NewName, std::string(row.HelpText), row.Routine, row.Args);
    return CreateOperator<W>(row.NewName, row.Routine, row.Args, true, row.Priority);
}

// The new word of a row, made anew for every call.
std::unique_ptr<TExprWord> MakeWord(const TSwapRow &row) {
    if (row.Class == booleanFunction)
        return MakeWordOf<TBooleanFunction>(row);
    return MakeWordOf<TFunction>(row);
}

} // namespace

// Swaps the word named oldName (found with case ignored) for newWord: compiled
// formulas are redirected, the old word leaves the table and is freed, and newWord
// is added. A newWord the table refuses (its name is taken) is retired, so the
// formulas redirected to it stay valid until the compiled lists are discarded.
// Without a newWord the old word only leaves the table: it is retired, not freed,
// and compiled formulas go on using it.
void TCustomExpressionParser::ReplaceWord(std::string_view oldName,
                                          std::unique_ptr<TExprWord> newWord) {
    int index = 0;
    if (TExprWord *oldWord = Words->Find(oldName, &index)) {
        if (newWord) {
            ReplaceWordReferences(oldWord, newWord.get());
            Words->DeleteAndFree(index);
        } else {
            Words->Delete(index);
            Retire(std::unique_ptr<TExprWord>(oldWord));
        }
    }
    if (!newWord)
        return;
    TExprWord *word = newWord.release();
    if (!Words->AddSorted(word))
        Retire(std::unique_ptr<TExprWord>(word));
}

// The standard registration with its listing, then the C-style names; the switch
// writes nothing to the log.
void TCStyleParser::RegisterBuiltins() {
    TExpressionParser::RegisterBuiltins();
    SetCStyle(true);
}

// Records the choice, then runs its ten replacements in order. Asked for the set
// the table already has, a replacement fails on mismatched argument counts; the
// replacements before it stay done.
void TCStyleParser::SetCStyle(bool value) {
    CStyle = value;
    for (const TSwapRow &row : value ? ToCStyle : ToStandard)
        ReplaceWord(row.OldName, MakeWord(row));
}

} // namespace exprparser
