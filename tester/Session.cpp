// The session the window and the console driver share: the parser made as the
// window makes it, one press at a time, and the text of an error box.
#include "tester/Session.h"

#include <array>
#include <charconv>

namespace exprparser {

TTestSession::TTestSession(bool cStyle, const TRegionalSettings &settings)
    : Parser(TCStyleParser::Create(settings)) {
    if (!cStyle)
        Parser->SetCStyle(false);
}

// One press: the text goes to SubmitExpression as it stands; whatever it raises
// becomes the error text, with the place the library's own errors carry, and the
// parser goes on.
TTestSession::TPressResult TTestSession::Press(const std::string &text) {
    try {
        Parser->SubmitExpression(text);
        return {};
    } catch (const Exception &error) {
        return {true, ErrorText(error), error.Position, error.Token};
    } catch (const std::exception &error) {
        return {true, ErrorText(error), 0, {}};
    }
}

// A press, then Evaluate of what it compiled. An empty text compiles nothing
// (SubmitExpression gives -1), so there is nothing to evaluate.
TTestSession::TEvalResult TTestSession::PressAndEvaluate(const std::string &text) {
    try {
        if (Parser->SubmitExpression(text) < 0)
            return {};
        return {false, {}, Parser->Evaluate()};
    } catch (const std::exception &error) {
        return {true, ErrorText(error), std::nullopt};
    }
}

std::string TTestSession::ValueText(double value) {
    std::array<char, 32> text{}; // the longest shortest form, "-2.2250738585072014e-308", fits
    const std::to_chars_result written =
        std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

// A message ending in a character above '.' (a letter, a digit, a quote) gains a
// period; one ending in '.', ')' or a blank is shown as it is.
std::string TTestSession::ErrorText(const std::exception &error) {
    std::string text = error.what();
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

} // namespace exprparser
