// TEMPORARY: placeholders until the numeric routines land (owner: numerics helper).
#include "parser/ParseExpr.h"
[[noreturn]] static void NotYet() { throw Exception("not implemented yet"); }
void TExpressionParser::RegisterBuiltins() { NotYet(); }
