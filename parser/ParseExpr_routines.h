// How the words compute (internal, not installed). A word's routine is made from
// one computation by the templates here: the checked routine that every compiled
// list runs, which records a fault in its step instead of raising it, and the
// unchecked form and inline operator that Evaluate may use instead. The table of
// the built-in words (ParseExpr_table.h) gives each word its computation.
#pragma once

#include <type_traits>

#include "parser/ParseClass.h"
#include "parser/ParseExpr_faults.h"
#include "parser/ParseExpr_table.h"
#include "platform/ExtMath.h"

namespace exprparser {

// --- Routines made from computations -------------------------------------------

// A computation of 0 to 3 arguments, applied in the number type T to the doubles
// of the step's first slots. One of no arguments takes T as its template argument.
template <auto F, class T> T Apply(const TExpressionRec *rec) {
    using TF = decltype(F);
    const auto arg = [rec](int i) -> T { return *rec->ArgPtrs[i]; };
    if constexpr (std::is_invocable_v<TF, T>)
        return F(arg(0));
    else if constexpr (std::is_invocable_v<TF, T, T>)
        return F(arg(0), arg(1));
    else if constexpr (std::is_invocable_v<TF, T, T, T>)
        return F(arg(0), arg(1), arg(2));
    else
        return F.template operator()<T>();
}

// The computation between clearing the fault flags and storing the result,
// which looks at them: a fault is recorded in the step (ParseExpr_faults.h).
template <auto F, class T> void Checked(TExpressionRec *rec) {
    ClearFaults();
    StoreResult(rec, Apply<F, T>(rec));
}

// The same value for Evaluate, which looks at the flags once per run.
template <auto F, class T> void Unchecked(TExpressionRec *rec) {
    rec->Value = static_cast<double>(Apply<F, T>(rec));
}

// ":=", "++", "--": the stored result also goes through slot 0, unless it faulted.
template <auto F, class T> void CheckedStore(TExpressionRec *rec) {
    ClearFaults();
    if (StoreResult(rec, Apply<F, T>(rec)))
        *rec->ArgPtrs[0] = rec->Value;
}

template <auto F, TStepOp Op, class T>
inline constexpr TComputation PureIn{Checked<F, T>, Unchecked<F, T>, Op, true};
template <auto F, TStore Store, TStepOp Op, class T>
inline constexpr TComputation StoringIn{CheckedStore<F, T>, nullptr, Op, false, Store};

// A computation without side effects; Op names it when Evaluate runs it inline.
template <auto F, TStepOp Op = TStepOp::Call>
inline constexpr TRoutines PureRoutine{PureIn<F, Op, Extended>, PureIn<F, Op, double>};
// A computation that draws from the random generator: never run twice for one step.
template <auto F>
inline constexpr TRoutines DrawingRoutine{{Checked<F, Extended>, nullptr, TStepOp::Call},
                                          {Checked<F, double>, nullptr, TStepOp::Call}};
// A computation whose result is stored through slot 0 as well; Op names the store.
template <auto F, TStore Store, TStepOp Op>
inline constexpr TRoutines StoringRoutine{StoringIn<F, Store, Op, Extended>,
                                          StoringIn<F, Store, Op, double>};
// The routine of an inline operator, from its row.
template <TStepOp Op>
inline constexpr TRoutines InlineRoutine = PureRoutine<TInline<Op>::Compute, Op>;

} // namespace exprparser
