// The separators of numbers and argument lists, read from the user's locale.
#pragma once

namespace exprparser {

struct TRegionalSettings {
    char DecimalSeparator = '.';
    char ListSeparator = ',';

    // The user's LC_NUMERIC radix character ('.' when there is none) and the list
    // separator that goes with it: ';' when the decimal separator is ',', else ','.
    // The process locale is not touched.
    static TRegionalSettings FromSystem();
    // '.' and ',' whatever the locale, so that formula texts read the same on
    // every machine.
    static TRegionalSettings Invariant() { return {'.', ','}; }
};

} // namespace exprparser
