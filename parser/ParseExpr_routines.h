// How the words compute (internal, not installed). A word's routine is made from
// one computation by the templates here: the checked routine that every compiled
// list runs, which records a fault in its step instead of raising it, and the
// unchecked form and inline operator that Evaluate may use instead. The table of
// the built-in words (ParseExpr_table.h) gives each word its computation.
#pragma once

#include <cmath>
#include <limits>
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

// Whether the arguments of the computation F are all finite numbers.
template <auto F> bool ArgsFinite(const TExpressionRec *rec) {
    using TF = decltype(F);
    const auto finite = [rec](int i) { return std::isfinite(*rec->ArgPtrs[i]); };
    if constexpr (std::is_invocable_v<TF, double>)
        return finite(0);
    else if constexpr (std::is_invocable_v<TF, double, double>)
        return finite(0) && finite(1);
    else
        return finite(0) && finite(1) && finite(2);
}

// Unchecked's value, or a NaN where that value might hide a fault: where an
// argument is no finite number (a fault before may have left it, and sin, a
// comparison or a power of 0 would give a number), or where Hides says that
// the computation may fault and still give a number. Otherwise every fault of
// the computation leaves a NaN or an infinity, as the inline operators' faults
// do, so a run of these and of the operators tells its faults by its value.
template <auto F, auto Hides, class T> void Telling(TExpressionRec *rec) {
    if (!ArgsFinite<F>(rec) || Hides(rec)) [[unlikely]] {
        rec->Value = DefaultNaN();
        return;
    }
    rec->Value = static_cast<double>(Apply<F, T>(rec));
}

// The arguments for which a computation may fault and give a number, where its
// arguments are finite: none; a difference beyond the double range ("=", "<>");
// a power whose reciprocal hides an overflow; an argument that R or T cannot
// make a 64-bit integer of (the integer words).
inline bool HidesNothing(const TExpressionRec *) {
    return false;
}
inline bool DifferenceOverflows(const TExpressionRec *rec) {
    return !(std::fabs(*rec->ArgPtrs[0] - *rec->ArgPtrs[1]) <= std::numeric_limits<double>::max());
}
// x^n for a whole n < 0 is 1 / x^-n, which is 0 where x^-n overflowed.
inline bool ReciprocalMayOverflow(const TExpressionRec *rec) {
    const double x = *rec->ArgPtrs[0];
    const double y = *rec->ArgPtrs[1];
    return y < 0 && std::trunc(y) == y && std::fabs(x) > 1;
}
// The same for the integer power, whose exponent is R(y) cut to 32 bits.
inline bool RoundedReciprocalMayOverflow(const TExpressionRec *rec) {
    const double x = *rec->ArgPtrs[0];
    const double y = *rec->ArgPtrs[1];
    return !(std::fabs(y) < 0x1p31 - 1) || (y < 0 && std::fabs(x) > 1);
}
// Arguments: a bit for each argument that is made an integer, the first lowest.
template <unsigned Arguments> bool BeyondInt64(const TExpressionRec *rec) {
    for (int i = 0; i < 3; ++i)
        if ((Arguments >> i & 1u) != 0 && !(std::fabs(*rec->ArgPtrs[i]) < 0x1p63))
            return true;
    return false;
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

// The same for a call whose faults its value tells, but for the arguments Hides
// names (see Telling).
template <auto F, auto Hides, class T>
inline constexpr TComputation TellingIn{Checked<F, T>, Unchecked<F, T>, TStepOp::Call,       true,
                                        TStore::None,  nullptr,         Telling<F, Hides, T>};
template <auto F, auto Hides = HidesNothing>
inline constexpr TRoutines TellingRoutine{TellingIn<F, Hides, Extended>,
                                          TellingIn<F, Hides, double>};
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
