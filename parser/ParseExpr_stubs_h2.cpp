// TEMPORARY: placeholders until the numeric routines land (owner: numerics helper).
#include "parser/ParseExpr.h"
[[noreturn]] static void NotYet() { throw Exception("not implemented yet"); }
void TExpressionParser::RegisterBuiltins() { NotYet(); }
namespace Routines {
#define STUB(n) void n(TExpressionRec *) { NotYet(); }
STUB(Random) STUB(Factorial) STUB(Increment) STUB(Decrement) STUB(Percent) STUB(Negate)
STUB(UnaryPlus) STUB(Power) STUB(IntPower) STUB(Multiply) STUB(Divide) STUB(IntDiv) STUB(IntMod)
STUB(Add) STUB(Subtract) STUB(Greater) STUB(GreaterEqual) STUB(LessEqual) STUB(Less)
STUB(NotEqual) STUB(Equal) STUB(Not) STUB(Or) STUB(And) STUB(Xor) STUB(Assign) STUB(Exp) STUB(If)
STUB(RandG) STUB(Sqr) STUB(Sqrt) STUB(Abs) STUB(Round) STUB(Trunc) STUB(Ln) STUB(Log10) STUB(LogN)
STUB(Max) STUB(Min) STUB(Sin) STUB(Cos) STUB(Tan) STUB(ArcSin) STUB(ArcCos) STUB(ArcTan2)
STUB(ArcTan) STUB(Sinh) STUB(Cosh) STUB(Tanh) STUB(ArcSinh) STUB(ArcCosh) STUB(ArcTanh)
STUB(DegToRad) STUB(RadToDeg)
uint32_t RandomState() { return 0; }
void SetRandomState(uint32_t) {}
}
