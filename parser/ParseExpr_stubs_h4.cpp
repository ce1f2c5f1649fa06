// TEMPORARY: placeholders until the cache and the C-style names land (owner: cache helper).
#include "parser/ParseExpr.h"
// Submitting text, replacing words and switching the C style throw, while discarding and the step
// after registration do nothing and return.
[[noreturn]] static void NotYet() { throw Exception("not implemented yet"); }
void TCustomExpressionParser::ReplaceWordReferences(TExprWord *, TExprWord *) { NotYet(); }
int TCustomExpressionParser::SubmitExpression(const std::string &) { NotYet(); }
void TCustomExpressionParser::DiscardCompiled() {}
// The new word is owned by the parameter, so it is destroyed as the exception leaves.
void TCustomExpressionParser::ReplaceWord(std::string_view, std::unique_ptr<TExprWord>) { NotYet(); }
TExpressionParser::TExpressionParser(TCreateKey key, const TRegionalSettings &s) : TCustomExpressionParser(key, s) {}
TExpressionParser::~TExpressionParser() = default;
void TExpressionParser::AfterRegistration() {}
void TExpressionParser::ReplaceWordReferences(TExprWord *, TExprWord *) { NotYet(); }
std::string TExpressionParser::GetCurrentText() { NotYet(); }
int TExpressionParser::SubmitExpression(const std::string &) { NotYet(); }
void TExpressionParser::DiscardCompiled() {}
// The qualified name calls the base version directly; an unqualified call would come back here and
// recurse without end.
void TCStyleParser::RegisterBuiltins() { TExpressionParser::RegisterBuiltins(); }
void TCStyleParser::SetCStyle(bool) { NotYet(); }
