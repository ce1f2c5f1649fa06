// The C interface: thin wrappers over TExpressionParser and TFormula. Every entry
// point catches whatever the C++ layer or a callback throws and turns it into an
// ep_error; nothing but the ep_ functions is exported.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ParseExpr.h"
#include "platform/Exceptions.h"

#pragma GCC visibility push(default)
#include "capi/exprparser_c.h"
#pragma GCC visibility pop

// The handle a C program holds for a parser. ep_parser_new_with and ep_parser_clone make it, and
// ep_parser_free ends it.
struct ep_parser {
    exprparser::TParserPtr<exprparser::TExpressionParser> Parser;
};

// The handle of a prepared formula, held by value: ep_prepare makes it and ep_formula_free
// destroys it together with the TFormula.
struct ep_formula {
    exprparser::TFormula Formula;
};

namespace {

using namespace exprparser;

// Cuts the text to N - 1 bytes without notice, so the terminating zero always has room; an empty
// text gives an empty C string.
template <std::size_t N> void CopyText(char (&to)[N], std::string_view from) noexcept {
    to[from.copy(to, N - 1)] = '\0';
}

// Fills in every field on each call, so a success also wipes the position, token and message an
// earlier failure left in the same ep_error. A NULL err is allowed: the caller then has only the
// return value to go by.
void Report(ep_error *err, int code, std::string_view message, int position = 0,
            std::string_view token = {}) noexcept {
    if (err == nullptr)
        return;
    err->code = code;
    err->position = position;
    CopyText(err->token, token);
    CopyText(err->message, message);
}

// The first matching class decides, and dynamic_cast also matches classes derived from it. A new
// class with a code of its own needs a test here, placed before that of any base class it has in
// this list; otherwise it is reported with the base's code or as EP_OTHER.
int CodeOf(const Exception &e) noexcept {
    if (dynamic_cast<const EParserException *>(&e))
        return EP_SYNTAX;
    if (dynamic_cast<const EZeroDivide *>(&e))
        return EP_ZERO_DIVIDE;
    if (dynamic_cast<const EInvalidOp *>(&e))
        return EP_INVALID_OP;
    if (dynamic_cast<const EOverflow *>(&e))
        return EP_OVERFLOW;
    if (dynamic_cast<const EDivByZero *>(&e))
        return EP_DIV_BY_ZERO;
    if (dynamic_cast<const EConvertError *>(&e))
        return EP_CONVERT;
    return EP_OTHER;
}

// Reports the exception being handled; call only from a catch block.
int ReportCurrent(ep_error *err) noexcept {
    try {
        // Raises the current exception again to learn its type, which spares each caller a chain
        // of catch clauses. With no exception being handled, this statement would end the program.
        throw;
    } catch (const Exception &e) {
        const int code = CodeOf(e);
        // Only the library's own exceptions carry a position and a token; the branches below leave
        // 0 and an empty text.
        Report(err, code, e.Message, e.Position, e.Token);
        return code;
    } catch (const std::bad_alloc &) {
        // The message is a literal, so reporting needs no further memory.
        Report(err, EP_OTHER, "Out of memory");
    } catch (const std::exception &e) {
        Report(err, EP_OTHER, e.what());
    } catch (...) {
        Report(err, EP_OTHER, "Unknown exception");
    }
    return EP_OTHER;
}

// The row of EvaluateMany's error being handled, (size_t)-1 for an error of no
// row; call only from a catch block.
std::size_t RowOfCurrent() noexcept {
    // The exception is raised and caught again inside this function, so the caller's catch block
    // can still pass on the original with a plain throw afterwards.
    try {
        throw;
    } catch (const Exception &e) {
        return e.Row.value_or(static_cast<std::size_t>(-1));
    } catch (...) {
        return static_cast<std::size_t>(-1);
    }
}

// A NULL argument: EP_OTHER with message.
void Require(const void *pointer, const char *message) {
    // Throws, so it may be called only within Guard or another try block; elsewhere the exception
    // would leave through a C function.
    if (pointer == nullptr)
        throw std::invalid_argument(message);
}

// Runs call, reporting success or what it threw; gives the error code.
template <class F> int Guard(ep_error *err, F &&call) noexcept {
    // The result of call comes out through variables it captures, since the return value is the
    // code. A caller that sets such a variable as its last step keeps the initial value when
    // anything fails.
    try {
        call();
        Report(err, EP_OK, {});
        return EP_OK;
    } catch (...) {
        return ReportCurrent(err);
    }
}

// The arithmetic faults TryEvaluate reports: the code of each and its class's message.
struct TFaultRow {
    TFaultKind Kind;
    int Code;
    std::string Message;
};

// Building the table allocates strings and an unknown kind throws, so call it where exceptions are
// caught.
const TFaultRow &FaultRowOf(TFaultKind kind) {
    // Built once, on the first call, and C++ makes that safe between threads. The messages come
    // from default-constructed exceptions, so a fault reads the same whether it was returned as a
    // kind or thrown.
    static const TFaultRow rows[] = {
        {TFaultKind::None, EP_OK, ""},
        {TFaultKind::InvalidOp, EP_INVALID_OP, EInvalidOp().Message},
        {TFaultKind::ZeroDivide, EP_ZERO_DIVIDE, EZeroDivide().Message},
        {TFaultKind::Overflow, EP_OVERFLOW, EOverflow().Message},
        {TFaultKind::DivByZero, EP_DIV_BY_ZERO, EDivByZero().Message},
    };
    for (const TFaultRow &row : rows)
        if (row.Kind == kind)
            return row;
    throw std::logic_error("A fault of no row");
}

// Copies the field at offset of the program's options of size bytes into field,
// when the options hold all of it; otherwise field keeps its default.
template <class T>
void TakeField(T &field, const ep_options *given, std::size_t size, std::size_t offset) {
    // A field that is only partly inside size counts as absent: 4 bytes at offset 16 are taken for
    // a size of 20 but not for 18. The bytes are copied by offset because the program's structure
    // may be shorter than ep_options.
    if (offset + sizeof field <= size)
        std::memcpy(&field, reinterpret_cast<const unsigned char *>(given) + offset, sizeof field);
}

// The values follow the order in which ep_options declares its fields. The -1 at the end leaves
// the cache limit as TParserOptions sets it.
constexpr ep_options DefaultOptions() {
    return {sizeof(ep_options), 1, EP_NUMBERS_EXTENDED, EP_IF_DEFAULT, -1};
}

// The options as this library knows them: the fields within the program's size,
// defaults for the rest; refuses a size that cannot hold the size field and
// non-zero bytes of fields this library does not know.
ep_options ReadOptions(const ep_options *given) {
    // Has to come first, as the next statement reads through the pointer.
    Require(given, "The options are NULL");
    const std::size_t size = given->size;
    // A structure that was only zeroed has size 0 and is refused here, before any other field is
    // looked at.
    if (size < sizeof given->size)
        throw std::invalid_argument("ep_options.size is " + std::to_string(size) +
                                    ": set it with ep_options_init");
    const auto *bytes = reinterpret_cast<const unsigned char *>(given);
    // The minimum makes the range empty when the program's structure is the shorter one. When it
    // is longer, say 32 bytes against 24 here, bytes 24 to 31 must be zero: a setting this library
    // cannot honour is refused and not silently dropped.
    if (std::any_of(bytes + std::min(size, sizeof(ep_options)), bytes + size,
                    [](unsigned char byte) { return byte != 0; }))
        throw std::invalid_argument("ep_options of " + std::to_string(size) +
                                    " bytes sets fields this library does not know (it knows " +
                                    std::to_string(sizeof(ep_options)) + ")");
    // Starts from the defaults and overwrites what the program supplied, so size stays the
    // library's own. A new field needs a default above and a TakeField line below.
    ep_options options = DefaultOptions();
    TakeField(options.embedded, given, size, offsetof(ep_options, embedded));
    TakeField(options.numbers, given, size, offsetof(ep_options, numbers));
    TakeField(options.lazy_if, given, size, offsetof(ep_options, lazy_if));
    TakeField(options.cache_limit, given, size, offsetof(ep_options, cache_limit));
    return options;
}

// A number outside the two constants is an error and does not fall back to a default.
TNumbers NumbersOf(int numbers) {
    switch (numbers) {
    case EP_NUMBERS_EXTENDED:
        return TNumbers::Extended;
    case EP_NUMBERS_DOUBLE:
        return TNumbers::Double;
    default:
        throw std::invalid_argument("ep_options.numbers is " + std::to_string(numbers) +
                                    ", not EP_NUMBERS_EXTENDED or EP_NUMBERS_DOUBLE");
    }
}

// Lazy or eager "if": the embedded parser's choice unless the options say.
bool LazyIfOf(int lazyIf, bool embedded) {
    switch (lazyIf) {
    case EP_IF_DEFAULT:
        return embedded;
    case EP_IF_LAZY:
        return true;
    case EP_IF_EAGER:
        return false;
    default:
        throw std::invalid_argument("ep_options.lazy_if is " + std::to_string(lazyIf) +
                                    ", not EP_IF_DEFAULT, EP_IF_LAZY or EP_IF_EAGER");
    }
}

// Picks the base set by embedded, where any non-zero value counts as true, then lays the other
// fields over it. Numbers and LazyIf are set in every case, CacheLimit only when the program gave
// one.
TParserOptions ParserOptionsOf(const ep_options &options) {
    TParserOptions made = options.embedded != 0 ? TParserOptions::Embedded()
                                                : TParserOptions(TRegionalSettings::Invariant());
    made.Numbers = NumbersOf(options.numbers);
    made.LazyIf = LazyIfOf(options.lazy_if, options.embedded != 0);
    // -1 keeps the base set's limit and 0 is passed on as a limit of 0. Lower values are refused,
    // and the cast below runs only for 0 and above, because a negative number would turn into a
    // huge size_t.
    if (options.cache_limit < -1)
        throw std::invalid_argument("ep_options.cache_limit is " +
                                    std::to_string(options.cache_limit) + ", below -1");
    if (options.cache_limit >= 0)
        made.CacheLimit = static_cast<std::size_t>(options.cache_limit);
    return made;
}

// Throws on NULL, so it belongs inside Guard. The reference is valid only until the handle is
// freed.
TExpressionParser &ParserOf(ep_parser *parser) {
    Require(parser, "The parser is NULL");
    return *parser->Parser;
}

} // namespace

extern "C" {

// There is no ep_error to fill in, so a NULL pointer or a size too small for the size field leaves
// the memory untouched.
void ep_options_init(ep_options *options, size_t size) {
    if (options == nullptr || size < sizeof options->size)
        return;
    const ep_options defaults = DefaultOptions();
    // Clears the program's whole structure, including fields newer than this library, so that
    // ReadOptions later finds zeros there and accepts it.
    std::memset(options, 0, size);
    // Copies no more than the shorter of the two structures, so a program with a smaller
    // ep_options is not written past its end.
    std::memcpy(options, &defaults, std::min(size, sizeof defaults));
    // The copy above put the library's own size here; the program's size has to replace it, since
    // ReadOptions uses it to tell which fields are present.
    options->size = size;
}

// Returns NULL on failure, with the reason in err, because made is assigned only after the options
// were read and the parser was created.
ep_parser *ep_parser_new_with(const ep_options *options, ep_error *err) {
    ep_parser *made = nullptr;
    Guard(err, [&] {
        const TParserOptions chosen = ParserOptionsOf(ReadOptions(options));
        made = new ep_parser{TExpressionParser::Create(chosen)};
    });
    return made;
}

ep_parser *ep_parser_new(int embedded, ep_error *err) {
    // The defaults already carry a valid size, so ReadOptions accepts them and both ways of making
    // a parser share one path.
    ep_options options = DefaultOptions();
    options.embedded = embedded;
    return ep_parser_new_with(&options, err);
}

// The copy is a handle of its own and needs its own ep_parser_free.
ep_parser *ep_parser_clone(ep_parser *parser, ep_error *err) {
    ep_parser *made = nullptr;
    Guard(err, [&] { made = new ep_parser{ParserOf(parser).Clone()}; });
    return made;
}

void ep_parser_free(ep_parser *parser) {
    // Deleting NULL does nothing, so the result of a failed ep_parser_new may be passed in.
    delete parser;
}

int ep_define_constant(ep_parser *parser, const char *name, double value, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        // The parser is checked before the name, so with both NULL the error is about the parser.
        // The other functions that take a name keep this order.
        Require(name, "The name is NULL");
        p.DefineConstant(name, value);
    });
}

int ep_define_function(ep_parser *parser, const char *name, int argc,
                       double (*fn)(const double *args, void *user), void *user, int is_volatile,
                       ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        // Tested by hand because a function pointer does not convert to the const void * that
        // Require takes.
        if (fn == nullptr)
            throw std::invalid_argument("The function is NULL");
        // The closure copies the two pointers, not what user points at, so that object has to stay
        // alive for as long as the function can be called.
        p.DefineFunction(
            name, argc, [fn, user](const double *args) { return fn(args, user); },
            is_volatile != 0);
    });
}

namespace {

using TBlockCallback = void (*)(const double *const *columns, size_t rows, double *results,
                                void *user);

// The block body of a C callback.
TUserFunction::TBlockBody BlockBodyOf(TBlockCallback fn, void *user) {
    if (fn == nullptr)
        throw std::invalid_argument("The function is NULL");
    // The number of columns is not handed on: the callback gets the array of column pointers and
    // the row count, and has to know its own number of arguments. As in ep_define_function, user
    // is kept as a bare pointer.
    return [fn, user](std::span<const double *const> columns, std::size_t rows,
                      double *results) { fn(columns.data(), rows, results, user); };
}

} // namespace

int ep_define_function_block(ep_parser *parser, const char *name, int argc, TBlockCallback fn,
                             void *user, int is_volatile, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        // BlockBodyOf is called inside Guard, so a NULL fn is reported through err like the other
        // NULL arguments.
        p.DefineFunction(name, argc, BlockBodyOf(fn, user), nullptr, is_volatile != 0);
    });
}

int ep_redefine_constant(ep_parser *parser, const char *name, double value, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        p.RedefineConstant(name, value);
    });
}

int ep_redefine_function(ep_parser *parser, const char *name, int argc,
                         double (*fn)(const double *args, void *user), void *user,
                         int is_volatile, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        if (fn == nullptr)
            throw std::invalid_argument("The function is NULL");
        // Wraps the callback in the same way as ep_define_function, so the same rule holds for the
        // life of user.
        p.RedefineFunction(
            name, argc, [fn, user](const double *args) { return fn(args, user); },
            is_volatile != 0);
    });
}

int ep_redefine_function_block(ep_parser *parser, const char *name, int argc,
                               TBlockCallback fn, void *user, int is_volatile, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        p.RedefineFunction(name, argc, BlockBodyOf(fn, user), nullptr, is_volatile != 0);
    });
}

// Stores the value through the pointer that ValuePtr gives, whereas ep_set_variable goes through
// SetVariable.
int ep_variable(ep_parser *parser, const char *name, double value, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        *p.Variable(name)->ValuePtr() = value;
    });
}

int ep_set_variable(ep_parser *parser, const char *name, double value, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        p.SetVariable(name, value);
    });
}

int ep_get_variable(ep_parser *parser, const char *name, double *value, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        // Checked before the lookup. If GetVariable throws, the caller's double keeps its old
        // content.
        Require(value, "The value's address is NULL");
        *value = p.GetVariable(name);
    });
}

int ep_bind_variable(ep_parser *parser, const char *name, double *address, ep_error *err) {
    return Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(name, "The name is NULL");
        p.BindVariable(name, address);
    });
}

ep_formula *ep_prepare(ep_parser *parser, const char *text, ep_error *err) {
    ep_formula *made = nullptr;
    Guard(err, [&] {
        TExpressionParser &p = ParserOf(parser);
        Require(text, "The text is NULL");
        // The handle is made only once Prepare has succeeded; for a text that does not compile the
        // function returns NULL, and err has the position and token the exception carried.
        made = new ep_formula{p.Prepare(text)};
    });
    return made;
}

void ep_formula_free(ep_formula *formula) {
    delete formula;
}

// An arithmetic fault comes back from TryEvaluate without a C++ exception; the
// exception of any other failure is raised again to be reported as by Guard.
double ep_evaluate(ep_formula *formula, ep_error *err) {
    // Has its own try block in place of Guard because a fault must set the code in err while the
    // function still returns run.Value.
    try {
        Require(formula, "The formula is NULL");
        const TEvaluation run = formula->Formula.TryEvaluate();
        // Raised inside this try block, so it lands in the catch below and takes the same path as
        // a NULL formula.
        if (run.Error)
            std::rethrow_exception(run.Error);
        // Without a fault the row is that of None, so err receives EP_OK and an empty message.
        const TFaultRow &fault = FaultRowOf(run.Fault);
        Report(err, fault.Code, fault.Message);
        return run.Value;
    } catch (...) {
        ReportCurrent(err);
        // NaN marks an exception here, but a formula's value may be NaN as well, so err is what
        // tells them apart.
        return std::numeric_limits<double>::quiet_NaN();
    }
}

size_t ep_evaluate_many(ep_formula *formula, double *results, size_t rows, const char *const *names,
                        const double *const *columns, size_t ncolumns, int nan_mode,
                        ep_error *err) {
    // The three evaluate_many functions form a chain: this one asks for 1 thread, the next passes
    // NULL for codes and fault_row, and ep_evaluate_many_faults does the work.
    return ep_evaluate_many_threads(formula, results, rows, names, columns, ncolumns, nan_mode, 1,
                                    err);
}

size_t ep_evaluate_many_threads(ep_formula *formula, double *results, size_t rows,
                                const char *const *names, const double *const *columns,
                                size_t ncolumns, int nan_mode, int threads, ep_error *err) {
    return ep_evaluate_many_faults(formula, results, rows, names, columns, ncolumns, nan_mode,
                                   threads, nullptr, nullptr, err);
}

size_t ep_evaluate_many_faults(ep_formula *formula, double *results, size_t rows,
                               const char *const *names, const double *const *columns,
                               size_t ncolumns, int nan_mode, int threads, unsigned char *codes,
                               size_t *fault_row, ep_error *err) {
    std::size_t faulted = 0;
    // Set before the checks, so that a call refused for its arguments also leaves "no row" here.
    if (fault_row != nullptr)
        *fault_row = static_cast<std::size_t>(-1);
    Guard(err, [&] {
        Require(formula, "The formula is NULL");
        // With no rows the results may be NULL, and with no columns so may names and columns.
        if (rows > 0)
            Require(results, "The results are NULL");
        if (ncolumns > 0) {
            Require(names, "The names are NULL");
            Require(columns, "The columns are NULL");
        }
        std::vector<TColumn> inputs(ncolumns);
        for (std::size_t c = 0; c < ncolumns; ++c) {
            Require(names[c], "A column's name is NULL");
            Require(columns[c], "A column is NULL");
            // The span looks directly at the caller's array, which must hold at least rows values.
            inputs[c] = {names[c], std::span<const double>(columns[c], rows)};
        }
        // The kinds go to a buffer of the library's own type, then to the codes,
        // also those of the rows before the one that failed the call.
        std::vector<TFaultKind> kinds(codes != nullptr ? rows : 0);
        // With NULL codes the kinds are empty, so the loop does nothing and codes is not touched.
        const auto giveCodes = [&] {
            for (std::size_t i = 0; i < kinds.size(); ++i)
                codes[i] = static_cast<unsigned char>(FaultRowOf(kinds[i]).Code);
        };
        // This inner try only saves what is known about the failed row; the exception then goes on
        // to Guard, which fills in err. The count stays 0 in that case.
        try {
            faulted = formula->Formula.EvaluateMany(
                std::span<double>(results, rows), inputs,
                nan_mode != 0 ? TFaultMode::NaN : TFaultMode::Raise, threads, kinds);
        } catch (...) {
            giveCodes();
            if (fault_row != nullptr)
                *fault_row = RowOfCurrent();
            throw;
        }
        giveCodes();
    });
    return faulted;
}

size_t ep_formula_variables(ep_formula *formula, int which, char *buffer, size_t size,
                            ep_error *err) {
    // Set inside the lambda but declared outside it, so the size is still known after the early
    // return for a buffer that is too small.
    std::size_t needed = 0;
    const int code = Guard(err, [&] {
        Require(formula, "The formula is NULL");
        // A size of 0 with a NULL buffer is the way to ask how much room is needed.
        if (size > 0)
            Require(buffer, "The buffer is NULL");
        if (which != EP_VARIABLES_READ && which != EP_VARIABLES_WRITTEN)
            throw std::invalid_argument("which is " + std::to_string(which) +
                                        ", not EP_VARIABLES_READ or EP_VARIABLES_WRITTEN");
        const std::vector<std::string> names = which == EP_VARIABLES_READ
                                                   ? formula->Formula.ReadVariables()
                                                   : formula->Formula.WrittenVariables();
        // Each name counts with its terminating zero: x and abc need 2 + 4 = 6 bytes.
        for (const std::string &name : names)
            needed += name.size() + 1;
        // Leaves only the lambda, so the call still succeeds and returns needed. A result greater
        // than size tells the caller that nothing was written.
        if (needed > size)
            return;
        for (const std::string &name : names) {
            // The names are packed one behind the other, each with its own zero; the pointer moved
            // on is this function's own copy, not the caller's.
            std::memcpy(buffer, name.c_str(), name.size() + 1);
            buffer += name.size() + 1;
        }
    });
    // A formula without such variables gives 0 too, so only err separates that from a failure.
    return code == EP_OK ? needed : 0;
}

} // extern "C"
