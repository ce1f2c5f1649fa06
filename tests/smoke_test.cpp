/*
 * Passes whenever the parser's header compiles and the test program links and runs.
 */
#include <gtest/gtest.h>
#include "parser/ParseExpr.h"
TEST(Smoke, Builds) { SUCCEED(); }
