// What the test window and the console driver share below their widgets: one
// parser made as the window makes it, the presses, and the error text shown.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "parser/ParseExpr.h"

namespace exprparser {

class TTestSession {
public:
    // A TCStyleParser switched to the standard operator names, unless cStyle.
    explicit TTestSession(bool cStyle = false,
                          const TRegionalSettings &settings = TRegionalSettings::FromSystem());

    struct TPressResult {
        bool Failed = false;
        std::string ErrorText; // the message box text when Failed
        // Where in text the error lies: the 1-based byte position of the token at
        // fault and that token, lower-cased; 0 and "" for an error without a place.
        int Position = 0;
        std::string Token;
    };

    // Hands text to SubmitExpression; an error is caught and turned into its text
    // and place.
    TPressResult Press(const std::string &text);

    struct TEvalResult {
        bool Failed = false;
        std::string ErrorText;       // the message box text when Failed
        std::optional<double> Value; // none for a failure or an empty text
    };

    // Presses text and, when that compiled a formula, runs it with Evaluate; an
    // error of either is caught and turned into its text.
    TEvalResult PressAndEvaluate(const std::string &text);

    // The shortest text that reads back to the same double, as std::to_chars
    // writes it: "1025", "0.1", "1e+300", "-0", "inf", "nan".
    static std::string ValueText(double value);

    // The trace log of the parser.
    int LogCount() const { return Parser->Log->Count(); }
    std::string_view LogLine(int index) const { return Parser->Log->Get(index); }

    TCStyleParser &GetParser() { return *Parser; }

    // The text an error box shows: the message, with '.' appended when its last
    // character's code is above that of '.'.
    static std::string ErrorText(const std::exception &error);

private:
    TParserPtr<TCStyleParser> Parser;
};

} // namespace exprparser
