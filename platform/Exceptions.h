// The error classes of the platform layer. Every failure of the library is an
// exception that carries its message text; all derive from one base, Exception.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace exprparser {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    Exception(std::string message, int position, std::string token)
        : Message(std::move(message)), Position(position), Token(std::move(token)) {}
    const char *what() const noexcept override { return Message.c_str(); }

    std::string Message;
    // Where in a formula the failure lies, when it lies in one: the 1-based byte
    // position in the text as submitted and the token that stands there. 0 and
    // empty for a failure without a place. The parser documents what it fills.
    int Position = 0;
    std::string Token;
    // The row of EvaluateMany whose fault this is, counted from 0; the message
    // then ends in " at row N". Empty for every other failure.
    std::optional<std::size_t> Row;
};

// Bad number texts.
class EConvertError : public Exception {
    using Exception::Exception;
};

// Bad indices, counts and capacities of the pointer list.
class EListError : public Exception {
    using Exception::Exception;
};

// Bad indices of the string list.
class EStringListError : public Exception {
    using Exception::Exception;
};

// Floating-point faults.
class EMathError : public Exception {
    using Exception::Exception;
};

class EInvalidOp : public EMathError {
public:
    EInvalidOp() : EMathError("Invalid floating point operation") {}
};

class EZeroDivide : public EMathError {
public:
    EZeroDivide() : EMathError("Floating point division by zero") {}
};

class EOverflow : public EMathError {
public:
    EOverflow() : EMathError("Floating point overflow") {}
};

// Integer faults.
class EIntError : public Exception {
    using Exception::Exception;
};

class EDivByZero : public EIntError {
public:
    EDivByZero() : EIntError("Division by zero") {}
};

// Fills the first "%d" or "%s" of a message pattern: FormatMessage("(%d)", "5") gives "(5)".
inline std::string FormatMessage(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == '%' && (out[i + 1] == 'd' || out[i + 1] == 's')) {
            out.replace(i, 2, value);
            break;
        }
    }
    return out;
}

inline std::string FormatMessage(std::string_view pattern, long long value) {
    return FormatMessage(pattern, std::to_string(value));
}

} // namespace exprparser
