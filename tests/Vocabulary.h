// The size of a new parser's vocabulary, derived from the built-in table, for
// tests that count words or log lines.
#pragma once

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "parser/ParseExpr_table.h"

// The words a new parser's table holds: one per name of the built-in table,
// names compared without regard to case, as the first of a name stays.
inline int BuiltinWordCount() {
    std::set<std::string> names;
    for (const exprparser::TBuiltin &word : exprparser::BuiltinWords()) {
        std::string name(word.Name);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        names.insert(name);
    }
    return static_cast<int>(names.size());
}

// The lines of a new parser's log: the start, the heading of the list, then a
// line per word.
inline int ConstructionLogLines() {
    return BuiltinWordCount() + 2;
}
