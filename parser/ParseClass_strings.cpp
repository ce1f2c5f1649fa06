// String words: the calls of string functions and the fused comparisons of two
// strings, with the routine that runs them and the six comparisons.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "parser/ParseClass.h"
#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_internal.h"

namespace exprparser {

// --- String words -------------------------------------------------------------

// Takes the two strings from the step's word. A string word made without a first
// argument (a table template compiled on its own) has nothing to read.
void CallStringRoutine(TExpressionRec *rec) {
    const auto *word = static_cast<const TSimpleStringFunction *>(rec->Word);
    if (word->FirstArg == nullptr) {
        SetFault(rec, TFault::NoStringArgument);
        return;
    }
    const std::string first = word->FirstArg->GetStringValue();
    const std::string second = word->SecondArg ? word->SecondArg->GetStringValue() : std::string();
    rec->Value = word->StringRoutine(first, second);
}

TSimpleStringFunction::TSimpleStringFunction(std::string_view name, std::string helpText,
                                             TStringRoutine stringRoutine, TExprWord *firstArg,
                                             TExprWord *secondArg)
    : TFunction(name, CallStringRoutine, 0, false, 0, std::move(helpText)),
      StringRoutine(stringRoutine), FirstArg(firstArg), SecondArg(secondArg) {}

bool TSimpleStringFunction::IsVolatile() const {
    return (FirstArg && FirstArg->IsVolatile()) || (SecondArg && SecondArg->IsVolatile());
}

namespace {

struct TStringOperator {
    std::string_view Name;
    TStringRoutine Routine;
};

constexpr TStringOperator StringOperators[] = {
    {"=", StrEqual},         {">", StrGreater},    {"<", StrLess},
    {">=", StrGreaterEqual}, {"<=", StrLessEqual}, {"in", StrIn},
};

// The comparison named exactly operatorName; any other name is a syntax error.
TStringRoutine ComparisonFor(std::string_view operatorName) {
    for (const TStringOperator &op : StringOperators)
        if (op.Name == operatorName)
            return op.Routine;
    throw EParserException(std::string(operatorName) + " is not a valid string operand");
}

} // namespace

TLogicalStringOper::TLogicalStringOper(std::string_view operatorName, TExprWord *firstArg,
                                       TExprWord *secondArg)
    : TSimpleStringFunction(operatorName, {}, ComparisonFor(operatorName), firstArg, secondArg) {}

std::unique_ptr<TSimpleStringFunction> MakeStringCall(const TSimpleStringFunction &templ,
                                                      TExprWord *firstArg, TExprWord *secondArg) {
    if (templ.IsVolatile())
        return std::make_unique<TVaryingStringFunction>(templ.Name, templ.GetHelpText(),
                                                        templ.StringRoutine, firstArg, secondArg);
    return std::make_unique<TSimpleStringFunction>(templ.Name, templ.GetHelpText(),
                                                   templ.StringRoutine, firstArg, secondArg);
}

// --- String comparisons -------------------------------------------------------

namespace {

// Bytes compared as unsigned values; a proper prefix sorts first.
int CompareBytes(const std::string &a, const std::string &b) {
    return a.compare(b);
}

double Truth(bool condition) {
    return condition ? 1.0 : 0.0;
}

} // namespace

double StrEqual(const std::string &a, const std::string &b) {
    return Truth(a == b);
}
double StrGreater(const std::string &a, const std::string &b) {
    return Truth(CompareBytes(a, b) > 0);
}
double StrLess(const std::string &a, const std::string &b) {
    return Truth(CompareBytes(a, b) < 0);
}
double StrGreaterEqual(const std::string &a, const std::string &b) {
    return Truth(CompareBytes(a, b) >= 0);
}
double StrLessEqual(const std::string &a, const std::string &b) {
    return Truth(CompareBytes(a, b) <= 0);
}

// The pieces of b are the texts between its commas, untrimmed; empty pieces count.
double StrIn(const std::string &a, const std::string &b) {
    std::string_view rest = b;
    for (std::size_t comma = rest.find(','); comma != std::string_view::npos;
         comma = rest.find(',')) {
        if (rest.substr(0, comma) == a)
            return 1.0;
        rest.remove_prefix(comma + 1);
    }
    return Truth(rest == a);
}

} // namespace exprparser
