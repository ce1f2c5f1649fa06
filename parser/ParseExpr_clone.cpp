// A parser's copy (Clone): a new parser made as the original was, its word table
// brought to the original's. A built-in word the original still has stays as
// the new parser made it; every other word is copied by its class.
#include <memory>
#include <string>
#include <typeinfo>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_core.h"
#include "parser/ParseExpr_internal.h"

namespace exprparser {

namespace {

// True when made is the word the original's table holds, as both parsers made it.
bool SameBuiltin(const TExprWord &original, const TExprWord &made) {
    return typeid(original) == typeid(made) && original.Routine == made.Routine &&
           original.GetComputation() == made.GetComputation() &&
           original.ArgumentCount() == made.ArgumentCount() &&
           original.BindingPriority() == made.BindingPriority() &&
           original.IsOperatorWord() == made.IsOperatorWord() &&
           original.GetHelpText() == made.GetHelpText();
}

template <class W> std::unique_ptr<TExprWord> CopyFunction(const TFunction &word) {
    auto copy = std::make_unique<W>(word.Name, word.Routine, word.ArgCount, word.OperatorFlag,
                                    word.Priority, word.HelpText);
    copy->Computation = word.Computation;
    return copy;
}

std::unique_ptr<TExprWord> CopyVariable(const TGeneratedVariable &word) {
    auto copy = std::make_unique<TGeneratedVariable>(word.Name);
    copy->Value = word.Value;
    if (word.Storage != &word.Value)
        copy->Storage = word.Storage; // bound: the same double
    copy->TextValue = word.TextValue;
    copy->ValueKind = word.ValueKind;
    return copy;
}

// A copy of a word the new parser does not have as it is; EParserException for
// a class the parser does not know.
std::unique_ptr<TExprWord> CopyWord(const TExprWord &word) {
    const std::type_info &type = typeid(word);
    if (type == typeid(TGeneratedVariable))
        return CopyVariable(static_cast<const TGeneratedVariable &>(word));
    if (type == typeid(TUserFunction)) {
        const auto &user = static_cast<const TUserFunction &>(word);
        return std::make_unique<TUserFunction>(user.Name, user.ArgCount, user.Body, user.BlockBody,
                                               user.Volatile);
    }
    if (type == typeid(TConstant)) {
        const auto &constant = static_cast<const TConstant &>(word);
        return std::make_unique<TConstant>(constant.Name, constant.HelpText, constant.Value);
    }
    if (type == typeid(TUserConstant)) {
        const auto &constant = static_cast<const TUserConstant &>(word);
        return std::make_unique<TUserConstant>(constant.Name, constant.HelpText, constant.Value);
    }
    if (type == typeid(TDoubleConstant))
        return std::make_unique<TDoubleConstant>(word.Name,
                                                 static_cast<const TDoubleConstant &>(word).Value);
    if (type == typeid(TBooleanConstant))
        return std::make_unique<TBooleanConstant>(
            word.Name, static_cast<const TBooleanConstant &>(word).Value);
    if (type == typeid(TFunction))
        return CopyFunction<TFunction>(static_cast<const TFunction &>(word));
    if (type == typeid(TVaryingFunction))
        return CopyFunction<TVaryingFunction>(static_cast<const TFunction &>(word));
    if (type == typeid(TBooleanFunction))
        return CopyFunction<TBooleanFunction>(static_cast<const TFunction &>(word));
    throw EParserException("Word " + word.Name +
                           " cannot be cloned: its class is the program's own");
}

// Takes out of words every word the original's table does not hold by its name.
void DropMissing(TExpressList &words, const TExpressList &original) {
    for (int i = words.Count() - 1; i >= 0; --i)
        if (original.Find(words.Items(i)->Name) == nullptr)
            words.DeleteAndFree(i);
}

// Brings words to the original's: a built-in word both hold keeps its value
// (":=" may have changed a constant's), any other is copied in its place.
void CopyWords(TExpressList &words, const TExpressList &original) {
    for (int i = 0; i < original.Count(); ++i) {
        TExprWord *word = original.Items(i);
        int index = 0;
        if (TExprWord *made = words.Find(word->Name, &index)) {
            if (SameBuiltin(*word, *made)) {
                if (double *value = made->ValuePtr())
                    *value = *word->ValuePtr();
                continue;
            }
            words.DeleteAndFree(index);
        }
        std::unique_ptr<TExprWord> copy = CopyWord(*word);
        if (words.AddSorted(copy.get()))
            copy.release();
    }
}

} // namespace

void TCustomExpressionParser::CopyInto(TCustomExpressionParser &copy) {
    const TInUseScope inUse = Core->Enter();
    if (const auto *cstyle = dynamic_cast<const TCStyleParser *>(this))
        static_cast<TCStyleParser &>(copy).SetCStyle(cstyle->CStyle);
    DropMissing(*copy.Words, *Words);
    CopyWords(*copy.Words, *Words);
    copy.MaxFormulaLength = MaxFormulaLength;
    copy.HexChar = HexChar;
    copy.Optimize = Optimize;
}

} // namespace exprparser
