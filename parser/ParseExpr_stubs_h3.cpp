// TEMPORARY: placeholders until compilation lands (owner: compilation helper).
#include "parser/ParseExpr.h"
// Each stage of compiling and running a list throws the same exception before it looks at its
// arguments, so no result or changed argument reaches the caller. Only the two disposal methods
// return normally.
[[noreturn]] static void NotYet() { throw Exception("not implemented yet"); }
void TCustomExpressionParser::CheckAndRewrite(TExprCollection &) { NotYet(); }
// The token collection comes by reference, so the caller still owns it after the throw.
TExpressionRec *TCustomExpressionParser::BuildTree(std::unique_ptr<TExprCollection> &) { NotYet(); }
bool TCustomExpressionParser::Compile(const std::string &) { NotYet(); }
bool TCustomExpressionParser::ArgumentsComplete(TExpressionRec *) const { NotYet(); }
bool TCustomExpressionParser::IsVolatileTree(TExpressionRec *) const { NotYet(); }
TExpressionRec *TCustomExpressionParser::FoldConstants(TExpressionRec *) { NotYet(); }
double TCustomExpressionParser::EvaluateTree(TExpressionRec *, bool &) { NotYet(); }
double *TCustomExpressionParser::Linearize(TExpressionRec *) { NotYet(); }
bool TCustomExpressionParser::ListYieldsBoolean() const { NotYet(); }
double TCustomExpressionParser::RunList(TExpressionRec *) { NotYet(); }
// Accepts any root, null included, and leaves the steps allocated.
void TCustomExpressionParser::DisposeTree(TExpressionRec *) {}
void TCustomExpressionParser::DisposeList(TExpressionRec *) {}
void CheckBrackets(const TExprCollection &) { NotYet(); }
void StripOuterBrackets(TExprCollection &) { NotYet(); }
int NextOperatorIndex(const TExprCollection &, int) { NotYet(); }
