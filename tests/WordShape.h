// What a word of a parser's table is, field by field, for tests of the table.
#pragma once

#include <gtest/gtest.h>

#include <typeinfo>

#include "parser/ParseClass.h"
#include "parser/ParseExpr.h"
#include "parser/ParseExpr_routines.h"

struct WordShape {
    const char *Name;
    const std::type_info &Class;
    bool Operator;
    int Priority;
    int Args;
    const char *Help;
    exprparser::TExprFunc Routine;
};

// The word named shape.Name in parser's table has the shape; Evaluate finds its
// unchecked form through what the routine is made from.
inline void ExpectShape(const exprparser::TCustomExpressionParser &parser, const WordShape &shape) {
    using namespace exprparser;
    SCOPED_TRACE(shape.Name);
    TExprWord *word = parser.Words->Find(shape.Name);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->Name, shape.Name);
    EXPECT_EQ(typeid(*word), shape.Class);
    EXPECT_EQ(word->IsOperatorWord(), shape.Operator);
    EXPECT_EQ(word->ArgumentCount(), shape.Args);
    EXPECT_EQ(word->GetHelpText(), shape.Help);
    EXPECT_TRUE(word->Routine == shape.Routine);
    if (shape.Routine != nullptr && shape.Routine != CopyValue) {
        ASSERT_NE(word->GetComputation(), nullptr);
        EXPECT_TRUE(word->GetComputation()->Checked == word->Routine);
    }
    EXPECT_EQ(word->IsVolatile(), shape.Class == typeid(TVaryingFunction));
    if (auto *function = dynamic_cast<TFunction *>(word)) {
        EXPECT_EQ(function->Priority, shape.Priority);
    }
}
