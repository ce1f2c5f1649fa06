// The separators the tests' parsers use unless a test is about separators: "."
// in numbers and "," between arguments, whatever the locale.
#pragma once

#include "platform/Regional.h"

inline const exprparser::TRegionalSettings Defaults = exprparser::TRegionalSettings::Invariant();
