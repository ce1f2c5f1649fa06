// Two ways of running one formula, compared from the same start.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

#include "Outcome.h"

// The state two runs of one formula start from: z at -7, as some formulas
// assign it, and the random generator where it stood when the start was taken.
struct TRunStart {
    uint32_t Seed = exprparser::RandomState();

    void Set(exprparser::TCustomExpressionParser &parser) const {
        exprparser::SetRandomState(Seed);
        parser.SetVariable("z", -7);
    }
};

// For each x of xs, reference and then candidate from the same start with x
// set: the same value bits or the same exception, and the same z after.
inline void ExpectSameRuns(exprparser::TCustomExpressionParser &parser,
                           const std::vector<double> &xs, const std::function<double()> &reference,
                           const std::function<double()> &candidate, const std::string &what) {
    for (double x : xs) {
        const TRunStart start;
        parser.SetVariable("x", x);
        start.Set(parser);
        const Outcome expected = Observe(reference);
        const uint64_t zExpected = std::bit_cast<uint64_t>(parser.GetVariable("z"));

        parser.SetVariable("x", x);
        start.Set(parser);
        EXPECT_EQ(Observe(candidate), expected) << what << " with x = " << x;
        EXPECT_EQ(std::bit_cast<uint64_t>(parser.GetVariable("z")), zExpected)
            << what << " with x = " << x;
    }
}
