// The C interface with callbacks that throw: the exception stops at the call,
// which fails with EP_OTHER, and the parser stays usable.
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <stdexcept>
#include <string>

#include "exprparser_c.h"

namespace {

double ThrowRuntime(const double *, void *) {
    throw std::runtime_error("no reading");
}
double ThrowBadAlloc(const double *, void *) {
    throw std::bad_alloc();
}
double ThrowInt(const double *, void *) {
    throw 7;
}

// Name is what the function is called in the formula, Body raises at once, and Message is the text
// expected in err.message after the exception is caught at the interface.
struct Case {
    const char *Name;
    double (*Body)(const double *, void *);
    const char *Message;
};

const Case Cases[] = {
    {"reading", ThrowRuntime, "no reading"},
    {"grab", ThrowBadAlloc, "Out of memory"},
    {"seven", ThrowInt, "Unknown exception"},
};

// Named in lower case, as the other tests of the C interface.
TEST(capi, ThrowingCallbackFailsTheCall) {
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ASSERT_NE(parser, nullptr);
    ASSERT_EQ(ep_variable(parser, "x", 1, &err), EP_OK);
    double out[3];
    const double xs[] = {1, 2, 3};
    const char *const names[] = {"x"};
    const double *const columns[] = {xs};
    for (const Case &c : Cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(ep_define_function(parser, c.Name, 1, c.Body, nullptr, 1, &err), EP_OK);
        // The argument is the variable x, so the call can't be folded: Prepare succeeds and the
        // exception comes at evaluation.
        const std::string text = std::string(c.Name) + "(x) + 1";
        ep_formula *formula = ep_prepare(parser, text.c_str(), &err);
        ASSERT_NE(formula, nullptr) << err.message;
        EXPECT_TRUE(std::isnan(ep_evaluate(formula, &err)));
        EXPECT_EQ(err.code, EP_OTHER);
        EXPECT_STREQ(err.message, c.Message);
        // The same columns would give three rows, but the callback throws on any row, so the call
        // returns 0.
        EXPECT_EQ(ep_evaluate_many(formula, out, 3, names, columns, 1, 1, &err), 0u);
        EXPECT_EQ(err.code, EP_OTHER);
        EXPECT_STREQ(err.message, c.Message);
        ep_formula_free(formula);

        // Folded while compiling: Prepare fails.
        const std::string pure = std::string(c.Name) + "_pure";
        // Defined with 0 where the call above passes 1. With the constant argument 2, the compiler
        // may then call the function itself, and so meets the exception.
        ASSERT_EQ(ep_define_function(parser, pure.c_str(), 1, c.Body, nullptr, 0, &err), EP_OK);
        EXPECT_EQ(ep_prepare(parser, (pure + "(2)").c_str(), &err), nullptr);
        EXPECT_EQ(err.code, EP_OTHER);
        EXPECT_STREQ(err.message, c.Message);
    }
    // x was registered with the value 1, so 2 shows that the variable outlived all the failures.
    // EP_OK shows that a success replaces the code left by the last one.
    ep_formula *after = ep_prepare(parser, "x + 1", &err);
    EXPECT_EQ(ep_evaluate(after, &err), 2);
    EXPECT_EQ(err.code, EP_OK);
    ep_formula_free(after);
    ep_parser_free(parser);
}

} // namespace
