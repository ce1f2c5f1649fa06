// The parser's word table: the built-in words registered and listed, a word
// replaced by another, and variables found or made by name.
#include <memory>
#include <string>
#include <string_view>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_internal.h"
#include "parser/ParseExpr_routines.h"
#include "platform/Conversions.h"

namespace exprparser {

namespace {

using enum TBuiltinForm;

// Makes the word of one table row; the separator takes the given name.
std::unique_ptr<TExprWord> MakeBuiltin(const TBuiltin &b, std::string_view separatorName) {
    const std::string help(b.HelpText);
    std::unique_ptr<TFunction> word;
    switch (b.Form) {
    case LeftBracket:
        return std::make_unique<TLeftBracket>(b.Name, nullptr);
    case RightBracket:
        return std::make_unique<TRightBracket>(b.Name, nullptr);
    case Separator:
        return std::make_unique<TComma>(separatorName, nullptr);
    case Constant:
        return std::make_unique<TConstant>(b.Name, help, PiValue());
    case Operator:
        word = CreateOperator<TFunction>(b.Name, b.Computation->Checked, b.Args, true, b.Priority);
        break;
    case BooleanOperator:
        word = CreateOperator<TBooleanFunction>(b.Name, b.Computation->Checked, b.Args, true,
                                                b.Priority);
        break;
    case Function:
        word = CreateFunction<TFunction>(b.Name, help, b.Computation->Checked, b.Args);
        break;
    case VaryingFunction:
        word = CreateFunction<TVaryingFunction>(b.Name, help, b.Computation->Checked, b.Args);
        break;
    }
    word->Computation = b.Computation;
    return word;
}

} // namespace

// Adds the 62 words in table order (a word whose name is taken is freed), then
// lists the whole word table in the log, one line per word.
void TExpressionParser::RegisterBuiltins() {
    Log->Add("Vytvarim struktury a funkce");
    const std::string separatorName(1, ArgSeparator);
    for (const TBuiltin &b : BuiltinWords()) {
        std::unique_ptr<TExprWord> word = MakeBuiltin(b, separatorName);
        if (Words->AddSorted(word.get()))
            word.release();
    }
    const int count = Words->Count();
    for (int i = 0; i < count; ++i) {
        const TExprWord *word = Words->Items(i);
        Log->AddJoined({"   ", word->Name, " - ", word->GetHelpText()});
    }
}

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

TGeneratedVariable *TCustomExpressionParser::Variable(std::string_view name) {
    const std::string lowered = LowerAscii(name);
    if (!IsIdentifier(lowered))
        throw EParserException("'" + std::string(name) + "' is not a variable name");
    if (TExprWord *known = Words->Find(lowered)) {
        auto *variable = dynamic_cast<TGeneratedVariable *>(known);
        if (variable == nullptr)
            throw EParserException(lowered + " is not a variable");
        return variable;
    }
    auto variable = std::make_unique<TGeneratedVariable>(lowered);
    if (!Words->AddSorted(variable.get()))
        throw EParserException(lowered + " is not a variable");
    return variable.release();
}

double TCustomExpressionParser::GetVariable(std::string_view name) {
    return Variable(name)->Value;
}

void TCustomExpressionParser::SetVariable(std::string_view name, double value) {
    Variable(name)->Value = value;
}

} // namespace exprparser
