// TEMPORARY: placeholders until the foundation lands (owner: foundation helper).
#include "parser/ParseExpr.h"
// Parser construction, tokenizing and retiring a word end in one exception, while step records are
// plain heap objects.
[[noreturn]] static void NotYet() { throw Exception("not implemented yet"); }
TCustomExpressionParser::TCustomExpressionParser(TCreateKey, const TRegionalSettings &) { NotYet(); }
TCustomExpressionParser::~TCustomExpressionParser() = default;
// Discarding comes before delete because, once the base destructor runs, a virtual call no longer
// reaches a derived override.
void TParserDeleter::operator()(TCustomExpressionParser *p) const { p->DiscardCompiled(); delete p; }
std::unique_ptr<TExprCollection> TCustomExpressionParser::Tokenize(const std::string &) { NotYet(); }
TExpressionRec *TCustomExpressionParser::NewRec() { return new TExpressionRec{}; }
void TCustomExpressionParser::FreeRec(TExpressionRec *rec) { delete rec; }
void TCustomExpressionParser::Retire(std::unique_ptr<TExprWord>) { NotYet(); }
void TCustomExpressionParser::FreeRetired() {}
