/* The C interface from a program written in C: every call, its errors, and the
 * calls that must fail instead of crashing. */
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "exprparser_c.h"

static int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition);                \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* The error as the call left it, for a failed check to show. */
#define CHECK_ERR(err, expected)                                                                   \
    do {                                                                                           \
        if ((err).code != (expected)) {                                                            \
            fprintf(stderr, "%s:%d: code %d, expected %d (%s)\n", __FILE__, __LINE__, (err).code,  \
                    (expected), (err).message);                                                    \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static int near(double a, double b) {
    return fabs(a - b) <= 1e-9 * fabs(b);
}

/* The function words: user data a factor, a counter of calls. */
static double scale(const double *args, void *user) {
    return args[0] * *(const double *)user;
}

static double tick(const double *args, void *user) {
    (void)args;
    return ++*(int *)user;
}

static double give_nan(const double *args, void *user) {
    (void)args;
    (void)user;
    return NAN;
}

static double divide_by(const double *args, void *user) {
    return 1.0 / (args[0] - *(const double *)user);
}

/* Handles its own division by zero: the flags it leaves are not the formula's. */
static double handled_divide_by(const double *args, void *user) {
    const double quotient = divide_by(args, user);
    return isfinite(quotient) ? quotient : 0;
}

/* A body that calls back into its parser: it may set a variable, not prepare. */
struct reentry {
    ep_parser *parser;
    int set_code, get_code, prepare_code;
    double got;
};

static double reenter(const double *args, void *user) {
    struct reentry *r = (struct reentry *)user;
    ep_error err;
    r->set_code = ep_set_variable(r->parser, "y", args[0], &err);
    r->get_code = ep_get_variable(r->parser, "y", &r->got, &err);
    r->prepare_code = ep_prepare(r->parser, "1", &err) == NULL ? err.code : EP_OK;
    return args[0];
}

/* One formula prepared and evaluated, failing with code. */
static double evaluate_text(ep_parser *parser, const char *text, int code) {
    ep_error err;
    double value;
    ep_formula *formula = ep_prepare(parser, text, &err);
    if (formula == NULL) {
        fprintf(stderr, "%s does not compile: %s\n", text, err.message);
        ++failures;
        return 0;
    }
    err.code = -1;
    value = ep_evaluate(formula, &err);
    if (err.code != code) {
        fprintf(stderr, "%s: code %d, expected %d (%s)\n", text, err.code, code, err.message);
        ++failures;
    }
    if (code != EP_OK)
        CHECK(isnan(value));
    ep_formula_free(formula);
    return value;
}

static void words_and_variables(void) {
    ep_error err;
    double factor = 2, h = 20, value;
    int ticks = 0;
    ep_formula *fall, *count, *raise;
    ep_parser *parser = ep_parser_new(1, &err);
    CHECK(parser != NULL);
    CHECK_ERR(err, EP_OK);

    err.code = -1;
    CHECK(ep_define_constant(parser, "g", 9.80665, &err) == EP_OK);
    CHECK_ERR(err, EP_OK);
    CHECK(ep_define_function(parser, "scale", 1, scale, &factor, 0, &err) == EP_OK);
    CHECK(ep_define_function(parser, "tick", 0, tick, &ticks, 1, &err) == EP_OK);
    CHECK(ep_bind_variable(parser, "h", &h, &err) == EP_OK);
    CHECK(ep_variable(parser, "x", 0, &err) == EP_OK);
    CHECK(ep_set_variable(parser, "x", 3, &err) == EP_OK);

    /* An embedded parser declares through ep_variable and ep_bind_variable alone:
       setting an unknown name is refused as a formula refuses it, and declares
       nothing. */
    CHECK(ep_set_variable(parser, "Pirce", 1, &err) == EP_SYNTAX);
    CHECK(strcmp(err.message, "Unknown name 'pirce'") == 0);
    CHECK(err.position == 0);
    CHECK(ep_get_variable(parser, "pirce", &value, &err) == EP_SYNTAX);
    CHECK(ep_variable(parser, "sin", 1, &err) == EP_SYNTAX);
    CHECK(strcmp(err.message, "sin is not a variable") == 0);
    CHECK(ep_variable(parser, "2x", 1, &err) == EP_SYNTAX);
    CHECK(ep_variable(parser, NULL, 1, &err) == EP_OTHER);
    /* ep_variable of a declared name sets it, through the bound double too. */
    CHECK(ep_variable(parser, "H", 25, &err) == EP_OK);
    CHECK(h == 25);
    h = 20;

    /* Read back, the bound one through its double; an unknown name is refused. */
    value = 0;
    CHECK(ep_get_variable(parser, "X", &value, &err) == EP_OK);
    CHECK(value == 3);
    h = 30;
    CHECK(ep_get_variable(parser, "h", &value, &err) == EP_OK);
    CHECK(value == 30);
    h = 20;
    CHECK(ep_get_variable(parser, "pirce", &value, &err) == EP_SYNTAX);
    CHECK(strcmp(err.message, "Unknown name 'pirce'") == 0);
    CHECK(value == 30);

    fall = ep_prepare(parser, "sqrt(2*h/g)", &err);
    CHECK(fall != NULL);
    CHECK(fabs(ep_evaluate(fall, &err) - 2.01962) < 1e-5);
    h = 45;
    CHECK(fabs(ep_evaluate(fall, &err) - 3.02943) < 1e-5);
    CHECK_ERR(err, EP_OK);
    CHECK(ep_get_variable(parser, "h", &value, &err) == EP_OK);
    CHECK(value == 45);
    CHECK_ERR(err, EP_OK);

    CHECK(evaluate_text(parser, "scale(x)", EP_OK) == 6);
    factor = 10;
    CHECK(evaluate_text(parser, "scale(x) + 1", EP_OK) == 31);

    /* A volatile function runs at every evaluation. */
    count = ep_prepare(parser, "tick", &err);
    CHECK(ep_evaluate(count, &err) == 1);
    CHECK(ep_evaluate(count, &err) == 2);
    CHECK(ticks == 2);

    /* A formula writes the bound double in place. */
    raise = ep_prepare(parser, "h := h + 1", &err);
    CHECK(ep_evaluate(raise, &err) == 46);
    CHECK(h == 46);

    /* Names already taken, an argument count out of range, no address. */
    CHECK(ep_define_constant(parser, "g", 1, &err) == EP_SYNTAX);
    CHECK(ep_define_function(parser, "many", 7, scale, NULL, 0, &err) == EP_SYNTAX);
    CHECK(ep_set_variable(parser, "sin", 1, &err) == EP_SYNTAX);
    CHECK(ep_bind_variable(parser, "y", NULL, &err) == EP_SYNTAX);
    CHECK(err.message[0] != '\0');

    /* A double serves one variable: y is refused h's and stays undeclared; h may
       be bound to it again. */
    CHECK(ep_bind_variable(parser, "y", &h, &err) == EP_SYNTAX);
    CHECK(strcmp(err.message, "Variable y cannot be bound to a double that h already uses") == 0);
    CHECK(ep_get_variable(parser, "y", &value, &err) == EP_SYNTAX);
    CHECK(ep_bind_variable(parser, "H", &h, &err) == EP_OK);
    CHECK(ep_get_variable(parser, "h", &value, &err) == EP_OK);
    CHECK(value == 46);

    ep_formula_free(fall);
    ep_formula_free(count);
    ep_formula_free(raise);
    ep_parser_free(parser);
}

/* Formulas that do not compile: the code, the place and the token. */
static void compile_errors(void) {
    static const struct {
        const char *text;
        int code, position;
        const char *token, *message;
    } cases[] = {
        {"2*pirce + 1", EP_SYNTAX, 3, "pirce", "Unknown name 'pirce'"},
        {"pi := 3", EP_SYNTAX, 4, ":=", "Operator := needs a variable, not pi"},
        {"(1", EP_SYNTAX, 1, "(", "Unequal brackets"},
        {"", EP_SYNTAX, 0, "", "The formula is empty"},
        {"1e5000", EP_CONVERT, 1, "1e5000", "'1e5000' is not a valid floating point value"},
        {"1e300*1e300", EP_OVERFLOW, 0, "", "Floating point overflow"},
        {"1/0", EP_ZERO_DIVIDE, 0, "", "Floating point division by zero"},
    };
    ep_error err;
    size_t i;
    ep_parser *parser = ep_parser_new(1, &err);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ep_formula *formula = ep_prepare(parser, cases[i].text, &err);
        if (formula != NULL || err.code != cases[i].code || err.position != cases[i].position ||
            strcmp(err.token, cases[i].token) != 0 || strcmp(err.message, cases[i].message) != 0) {
            fprintf(stderr, "%s: code %d at %d '%s': %s\n", cases[i].text, err.code, err.position,
                    err.token, err.message);
            ++failures;
        }
        ep_formula_free(formula);
    }
    ep_parser_free(parser);
}

/* Faults while running, from the words and from a function body's result (its
 * infinity an overflow, its NaN an invalid operation): the code, the message of
 * the fault's class, and no place. */
static void run_errors(void) {
    static const struct {
        const char *text;
        int code;
        const char *message;
    } cases[] = {
        {"1/(x-3)", EP_ZERO_DIVIDE, "Floating point division by zero"},
        {"sqrt(x-10)", EP_INVALID_OP, "Invalid floating point operation"},
        {"x*1e308*10", EP_OVERFLOW, "Floating point overflow"},
        {"7 div (x-3)", EP_DIV_BY_ZERO, "Division by zero"},
        {"inverse(x)", EP_OVERFLOW, "Floating point overflow"},
        {"nan > 0", EP_INVALID_OP, "Invalid floating point operation"},
        {"nan + 1", EP_INVALID_OP, "Invalid floating point operation"},
        {"handled(x) + 1/(x-3)", EP_ZERO_DIVIDE, "Floating point division by zero"},
    };
    ep_error err;
    double pole = 3;
    size_t i;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_variable(parser, "x", 3, &err);
    ep_define_function(parser, "nan", 0, give_nan, NULL, 1, &err);
    ep_define_function(parser, "inverse", 1, divide_by, &pole, 0, &err);
    ep_define_function(parser, "handled", 1, handled_divide_by, &pole, 1, &err);

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ep_formula *formula = ep_prepare(parser, cases[i].text, &err);
        double value;
        memset(&err, 'z', sizeof err);
        value = ep_evaluate(formula, &err);
        if (!isnan(value) || err.code != cases[i].code || err.position != 0 ||
            strcmp(err.token, "") != 0 || strcmp(err.message, cases[i].message) != 0) {
            fprintf(stderr, "%s: %g, code %d at %d '%.64s': %.256s\n", cases[i].text, value,
                    err.code, err.position, err.token, err.message);
            ++failures;
        }
        ep_formula_free(formula);
    }
    CHECK(evaluate_text(parser, "inverse(x+1)", EP_OK) == 1);
    CHECK(evaluate_text(parser, "handled(x) + 1", EP_OK) == 1);
    ep_parser_free(parser);
}

/* The options struct: its defaults, a program's struct shorter or longer than the
 * library's (fields beyond size take their defaults, bytes the library does not
 * know must be zero), and the values it refuses. */
struct later_options { /* as a later header might declare it */
    ep_options known;
    int later;
};

/* A cache of two texts: a held formula stays while others come and go. */
static void cache_limit(void) {
    ep_options options;
    ep_error err;
    ep_parser *parser;
    ep_formula *held, *other;
    char text[32];
    int i;
    ep_options_init(&options, sizeof options);
    CHECK(options.cache_limit == -1);
    options.cache_limit = -2;
    CHECK(ep_parser_new_with(&options, &err) == NULL);
    CHECK_ERR(err, EP_OTHER);
    options.cache_limit = 2;
    parser = ep_parser_new_with(&options, &err);
    held = ep_prepare(parser, "'ab' = 'ab'", &err);
    for (i = 0; i < 100; ++i) {
        snprintf(text, sizeof text, "%d + 0.5", i);
        other = ep_prepare(parser, text, &err);
        CHECK(ep_evaluate(other, &err) == i + 0.5);
        ep_formula_free(other);
        CHECK(ep_evaluate(held, &err) == 1);
    }
    ep_formula_free(held);
    ep_parser_free(parser);
}

static void options(void) {
    static const struct {
        size_t size;
        int embedded, numbers, later, code;
        int refuses_unknown_names; /* what the parser made shows of embedded */
    } cases[] = {
        {sizeof(ep_options), 1, EP_NUMBERS_EXTENDED, 0, EP_OK, 1},
        {sizeof(ep_options), 0, EP_NUMBERS_DOUBLE, 0, EP_OK, 0},
        {offsetof(ep_options, numbers), 0, 99, 0, EP_OK, 0}, /* numbers not read */
        {sizeof(size_t), 0, 99, 0, EP_OK, 1},                /* only defaults */
        {sizeof(struct later_options), 0, EP_NUMBERS_DOUBLE, 0, EP_OK, 0},
        {sizeof(struct later_options), 1, EP_NUMBERS_EXTENDED, 5, EP_OTHER, 0},
        {sizeof(ep_options), 1, 2, 0, EP_OTHER, 0},
        {sizeof(ep_options), 1, -1, 0, EP_OTHER, 0},
        {sizeof(size_t) - 1, 1, EP_NUMBERS_EXTENDED, 0, EP_OTHER, 0},
        {0, 1, EP_NUMBERS_EXTENDED, 0, EP_OTHER, 0},
    };
    struct later_options given;
    ep_options *options = &given.known;
    ep_error err;
    double value;
    size_t i;

    memset(&given, 0xff, sizeof given);
    ep_options_init(options, sizeof given);
    CHECK(options->size == sizeof given && options->embedded == 1);
    CHECK(options->numbers == EP_NUMBERS_EXTENDED && given.later == 0);
    CHECK(options->lazy_if == EP_IF_DEFAULT);
    memset(&given, 0xff, sizeof given);
    ep_options_init(options, offsetof(ep_options, numbers));
    CHECK(options->size == offsetof(ep_options, numbers) && options->embedded == 1);
    CHECK(options->numbers == -1); /* beyond size: not written */
    ep_options_init(NULL, sizeof given);

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ep_parser *parser;
        memset(&given, 0, sizeof given);
        options->size = cases[i].size;
        options->embedded = cases[i].embedded;
        options->numbers = cases[i].numbers;
        given.later = cases[i].later;
        parser = ep_parser_new_with(options, &err);
        if (err.code != cases[i].code || (parser == NULL) != (cases[i].code != EP_OK)) {
            fprintf(stderr, "options %zu: code %d (%s)\n", i, err.code, err.message);
            ++failures;
        }
        if (parser != NULL) {
            ep_get_variable(parser, "fresh", &value, &err);
            CHECK((err.code == EP_SYNTAX) == cases[i].refuses_unknown_names);
        }
        ep_parser_free(parser);
    }
    CHECK(ep_parser_new_with(NULL, &err) == NULL);
    CHECK_ERR(err, EP_OTHER);
    cache_limit();
}

/* lazy_if: an "if" that computes only its branch taken, by default in an
 * embedded parser; a branch not taken does not fault, even when constant. */
static void lazy_if(void) {
    static const struct {
        int embedded, lazy_if, code;
    } cases[] = {
        {1, EP_IF_DEFAULT, EP_OK}, {1, EP_IF_LAZY, EP_OK},  {1, EP_IF_EAGER, EP_INVALID_OP},
        {0, EP_IF_DEFAULT, EP_INVALID_OP}, {0, EP_IF_LAZY, EP_OK}, {0, EP_IF_EAGER, EP_INVALID_OP},
        {1, 3, EP_OTHER},          {1, -1, EP_OTHER},
    };
    ep_options options;
    ep_error err;
    size_t i;

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        ep_parser *parser;
        ep_formula *formula;
        double value;
        ep_options_init(&options, sizeof options);
        options.embedded = cases[i].embedded;
        options.lazy_if = cases[i].lazy_if;
        parser = ep_parser_new_with(&options, &err);
        if (cases[i].code == EP_OTHER) {
            CHECK(parser == NULL);
            CHECK_ERR(err, EP_OTHER);
            continue;
        }
        CHECK(parser != NULL && ep_variable(parser, "x", -1, &err) == 0);
        formula = ep_prepare(parser, "if(x > 0, ln(x), 0) + if(x < 0, 7, ln(-1))", &err);
        if (formula == NULL) {
            CHECK(cases[i].code != EP_OK);
            CHECK_ERR(err, cases[i].code);
        } else {
            err.code = -1;
            value = ep_evaluate(formula, &err);
            CHECK(err.code == cases[i].code && (err.code != EP_OK || value == 7));
            ep_formula_free(formula);
        }
        ep_parser_free(parser);
    }
}

/* The same formulas in both number types. x + tiny lies just above half-way
 * between 1 and the next double: double rounds it up, while extended precision
 * rounds it to the half-way point first and that to even, 1. */
static void numbers(void) {
    static const struct {
        const char *text;
        int code;
        double extended, in_double;
    } cases[] = {
        {"1 + 2*3", EP_OK, 7, 7},
        {"sqrt(16) + 2^10", EP_OK, 1028, 1028},
        {"x + tiny", EP_OK, 1, 1 + 0x1p-52},
        {"x*1e308*10", EP_OVERFLOW, NAN, NAN},
        {"1/(x-1)", EP_ZERO_DIVIDE, NAN, NAN},
    };
    static const int types[] = {EP_NUMBERS_EXTENDED, EP_NUMBERS_DOUBLE};
    size_t t, i;
    for (t = 0; t < 2; ++t) {
        ep_options options;
        ep_error err;
        ep_parser *parser;
        ep_options_init(&options, sizeof options);
        options.numbers = types[t];
        parser = ep_parser_new_with(&options, &err);
        ep_variable(parser, "x", 1, &err);
        ep_variable(parser, "tiny", 0x1p-53 + 0x1p-64, &err);
        for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            const double expected =
                types[t] == EP_NUMBERS_DOUBLE ? cases[i].in_double : cases[i].extended;
            const double value = evaluate_text(parser, cases[i].text, cases[i].code);
            if (cases[i].code == EP_OK && value != expected) {
                fprintf(stderr, "%s in numbers %d: %.17g, expected %.17g\n", cases[i].text,
                        types[t], value, expected);
                ++failures;
            }
        }
        ep_parser_free(parser);
    }
}

/* Rows shared among threads: the values and faulting rows of one thread, bit for
 * bit; in raise mode the first faulting row in row order fails the call. */
enum { MANY = 4096 };

static void threads(void) {
    static double xs[MANY], one[MANY], out[MANY];
    static const char *const names[] = {"x"};
    const double *const columns[] = {xs};
    static const int counts[] = {0, 1, 2, 3};
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *logs, *mixed;
    size_t faulted, i;
    ep_variable(parser, "x", 0, &err);
    for (i = 0; i < MANY; ++i)
        xs[i] = (double)i / 512 - 1;
    logs = ep_prepare(parser, "sqrt(x)*ln(x) + 1", &err);

    faulted = ep_evaluate_many(logs, one, MANY, names, columns, 1, 1, &err);
    CHECK(faulted == 513); /* x <= 0 */
    for (i = 0; i < sizeof counts / sizeof counts[0]; ++i) {
        memset(out, 0, sizeof out);
        CHECK(ep_evaluate_many_threads(logs, out, MANY, names, columns, 1, 1, counts[i], &err) ==
              faulted);
        CHECK_ERR(err, EP_OK);
        CHECK(memcmp(out, one, sizeof out) == 0);
    }

    /* Two faults: 1/0 at row 1000, sqrt(-10) at row 3000. */
    for (i = 0; i < MANY; ++i)
        xs[i] = (double)i + 1;
    xs[1000] = 0;
    xs[3000] = -10;
    mixed = ep_prepare(parser, "1/x + sqrt(x + 5)", &err);
    ep_evaluate_many(mixed, one, 1000, names, columns, 1, 0, &err);
    CHECK_ERR(err, EP_OK);
    CHECK(ep_evaluate_many_threads(mixed, out, MANY, names, columns, 1, 0, 2, &err) == 0);
    CHECK_ERR(err, EP_ZERO_DIVIDE);
    CHECK(memcmp(out, one, 1000 * sizeof out[0]) == 0);

    CHECK(ep_evaluate_many_threads(logs, out, MANY, names, columns, 1, 1, -1, &err) == 0);
    CHECK_ERR(err, EP_SYNTAX);
    ep_formula_free(logs);
    ep_formula_free(mixed);
    ep_parser_free(parser);
}

/* What a program acts on row by row: the row of the fault that failed the call,
 * in fault_row and in the message, counted over the whole call on one thread
 * and on several; a code per row in NaN mode, EP_OK for a NaN merely passed on.
 * Rows: 1/0 at 20000, a NaN at 30000, sqrt(-10) at 33333. */
enum { LONG = 40000 };

static void fault_rows(void) {
    static double xs[LONG], out[LONG];
    static unsigned char codes[LONG];
    static const char *const names[] = {"x"};
    const double *const columns[] = {xs};
    static const int counts[] = {1, 2};
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *mixed;
    size_t i, row;
    int t;
    ep_variable(parser, "x", 0, &err);
    for (i = 0; i < LONG; ++i)
        xs[i] = (double)i + 1;
    xs[20000] = 0;
    xs[30000] = NAN;
    xs[33333] = -10;
    mixed = ep_prepare(parser, "1/x + sqrt(x + 5)", &err);
    for (t = 0; t < 2; ++t) {
        memset(codes, 99, sizeof codes);
        CHECK(ep_evaluate_many_faults(mixed, out, LONG, names, columns, 1, 1, counts[t], codes,
                                      &row, &err) == 2);
        CHECK_ERR(err, EP_OK);
        CHECK(row == (size_t)-1);
        CHECK(codes[20000] == EP_ZERO_DIVIDE && codes[33333] == EP_INVALID_OP);
        CHECK(isnan(out[30000]) && codes[30000] == EP_OK);
        for (i = 0; i < LONG; ++i)
            if (i != 20000 && i != 33333 && codes[i] != EP_OK) {
                fprintf(stderr, "row %zu: code %d\n", i, codes[i]);
                ++failures;
                break;
            }

        CHECK(ep_evaluate_many_faults(mixed, out, LONG, names, columns, 1, 0, counts[t], NULL,
                                      &row, &err) == 0);
        CHECK_ERR(err, EP_ZERO_DIVIDE);
        CHECK(row == 20000);
        CHECK(strcmp(err.message, "Floating point division by zero at row 20000") == 0);
    }
    /* Raise mode's codes for the rows before the fault; the older calls' message. */
    memset(codes, 99, sizeof codes);
    CHECK(ep_evaluate_many_faults(mixed, out, 20001, names, columns, 1, 0, 1, codes, NULL,
                                  &err) == 0);
    CHECK(codes[0] == EP_OK && codes[19999] == EP_OK);
    CHECK(ep_evaluate_many(mixed, out, LONG, names, columns, 1, 0, &err) == 0);
    CHECK(strcmp(err.message, "Floating point division by zero at row 20000") == 0);
    /* A failure of no row, and no place for the row. */
    CHECK(ep_evaluate_many_faults(mixed, out, LONG, names, columns, 1, 0, -1, codes, &row,
                                  &err) == 0);
    CHECK_ERR(err, EP_SYNTAX);
    CHECK(row == (size_t)-1);
    CHECK(ep_evaluate_many_faults(mixed, out, 2, names, columns, 1, 0, 1, NULL, NULL, &err) == 0);
    CHECK_ERR(err, EP_OK);
    ep_formula_free(mixed);
    ep_parser_free(parser);
}

static void calls_from_bodies(void) {
    ep_error err;
    struct reentry r = {NULL, -1, -1, -1, 0};
    r.parser = ep_parser_new(1, &err);
    ep_variable(r.parser, "x", 4, &err);
    ep_variable(r.parser, "y", 0, &err);
    ep_define_function(r.parser, "reenter", 1, reenter, &r, 1, &err);
    CHECK(evaluate_text(r.parser, "reenter(x)", EP_OK) == 4);
    CHECK(r.set_code == EP_OK);
    CHECK(r.get_code == EP_OK && r.got == 4);
    CHECK(r.prepare_code == EP_SYNTAX);
    CHECK(evaluate_text(r.parser, "y", EP_OK) == 4);
    ep_parser_free(r.parser);
}

/* Unknown names become variables; constants may be overwritten. */
static void design_defaults(void) {
    ep_error err;
    double value = 0;
    ep_parser *parser = ep_parser_new(0, &err);
    CHECK(parser != NULL);
    CHECK(ep_get_variable(parser, "fresh", &value, &err) == EP_OK);
    CHECK(isnan(value));
    CHECK(ep_set_variable(parser, "fresher", 2, &err) == EP_OK);
    CHECK(ep_get_variable(parser, "fresher", &value, &err) == EP_OK);
    CHECK(value == 2);
    CHECK(isnan(evaluate_text(parser, "2*pirce + 1", EP_OK)));
    CHECK(evaluate_text(parser, "pi := 3", EP_OK) == 3);
    CHECK(evaluate_text(parser, "max(1.5, 2.5)", EP_OK) == 2.5);
    ep_parser_free(parser);
}

static void rows(void) {
    static const double xs[] = {2, 0, -1}, ys[] = {1, 2, 3};
    static const char *const names[] = {"x", "y"};
    const double *const columns[] = {xs, ys};
    double out[3];
    ep_error err;
    ep_formula *logs, *ratio;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_variable(parser, "x", 0, &err);
    ep_variable(parser, "y", 0, &err);

    logs = ep_prepare(parser, "ln(x) + y", &err);
    CHECK(ep_evaluate_many(logs, out, 3, names, columns, 2, 1, &err) == 2);
    CHECK_ERR(err, EP_OK);
    CHECK(near(out[0], log(2) + 1));
    CHECK(isnan(out[1]) && isnan(out[2]));

    /* Raise mode: the first faulting row fails the call, the rows before it kept. */
    ratio = ep_prepare(parser, "y/x", &err);
    CHECK(ep_evaluate_many(ratio, out, 3, names, columns, 2, 0, &err) == 0);
    CHECK_ERR(err, EP_ZERO_DIVIDE);
    CHECK(out[0] == 0.5);
    CHECK(ep_evaluate_many(ratio, out, 1, names, columns, 2, 0, &err) == 0);
    CHECK_ERR(err, EP_OK);

    /* A name that is no variable, and no rows at all. */
    {
        static const char *const wrong[] = {"x", "sin"};
        CHECK(ep_evaluate_many(ratio, out, 3, wrong, columns, 2, 1, &err) == 0);
        CHECK_ERR(err, EP_SYNTAX);
        CHECK(ep_evaluate_many(ratio, NULL, 0, NULL, NULL, 0, 0, &err) == 0);
        CHECK_ERR(err, EP_OK);
    }
    ep_formula_free(logs);
    ep_formula_free(ratio);
    ep_parser_free(parser);
}

static void null_arguments(void) {
    static const char *const names[] = {"x"};
    const double *const none[] = {NULL};
    double out[1];
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *formula;
    ep_variable(parser, "x", 1, &err);
    formula = ep_prepare(parser, "x", &err);

    ep_parser_free(NULL);
    ep_formula_free(NULL);
    CHECK(ep_define_constant(NULL, "c", 1, &err) == EP_OTHER);
    CHECK_ERR(err, EP_OTHER);
    CHECK(strcmp(err.message, "The parser is NULL") == 0);
    CHECK(ep_define_constant(parser, NULL, 1, &err) == EP_OTHER);
    CHECK(ep_define_function(parser, "f", 1, NULL, NULL, 0, &err) == EP_OTHER);
    CHECK(ep_define_function(parser, NULL, 1, scale, NULL, 0, &err) == EP_OTHER);
    CHECK(ep_set_variable(parser, NULL, 1, &err) == EP_OTHER);
    CHECK(ep_get_variable(parser, NULL, out, &err) == EP_OTHER);
    CHECK(ep_get_variable(parser, "x", NULL, &err) == EP_OTHER);
    CHECK(ep_get_variable(NULL, "x", out, &err) == EP_OTHER);
    CHECK(ep_bind_variable(NULL, "x", out, &err) == EP_OTHER);
    CHECK(ep_prepare(NULL, "1", &err) == NULL);
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_prepare(parser, NULL, &err) == NULL);
    CHECK_ERR(err, EP_OTHER);
    CHECK(isnan(ep_evaluate(NULL, &err)));
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_evaluate_many(NULL, out, 1, names, none, 0, 0, &err) == 0);
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_evaluate_many(formula, NULL, 1, names, none, 0, 0, &err) == 0);
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_evaluate_many(formula, out, 1, names, none, 1, 0, &err) == 0);
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_evaluate_many(formula, out, 1, NULL, none, 1, 0, &err) == 0);
    CHECK_ERR(err, EP_OTHER);

    /* No error to fill in. */
    CHECK(ep_prepare(parser, "1+", NULL) == NULL);
    CHECK(ep_define_constant(NULL, "c", 1, NULL) == EP_OTHER);
    CHECK(ep_evaluate(formula, NULL) == 1);
    ep_formula_free(formula);
    ep_parser_free(parser);
}

/* A formula outlives its parser: its calls fail, and freeing it is safe. */
static void formula_after_parser(void) {
    double out[1];
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *formula = ep_prepare(parser, "1 + 2", &err);
    CHECK(ep_evaluate(formula, &err) == 3);
    ep_parser_free(parser);
    CHECK(isnan(ep_evaluate(formula, &err)));
    CHECK_ERR(err, EP_SYNTAX);
    CHECK(ep_evaluate_many(formula, out, 1, NULL, NULL, 0, 1, &err) == 0);
    CHECK_ERR(err, EP_SYNTAX);
    ep_formula_free(formula);
}

/* The variables a formula reads and writes, each name followed by a NUL; the size
 * the list takes, asked with size 0, and a buffer too small left as it was. */
static void variables(void) {
    static const struct {
        const char *text;
        int which;
        const char *names; /* the expected list, whose length is given */
        size_t size;
    } cases[] = {
        {"y := x*2", EP_VARIABLES_READ, "x", 2},
        {"y := x*2", EP_VARIABLES_WRITTEN, "y", 2},
        {"b + a*a + speed", EP_VARIABLES_READ, "a\0b\0speed", 10},
        {"b + a*a + speed", EP_VARIABLES_WRITTEN, "", 0},
        {"speed++", EP_VARIABLES_READ, "speed", 6},
        {"speed++", EP_VARIABLES_WRITTEN, "speed", 6},
        {"if(a > 0, y := 1, b := 2)", EP_VARIABLES_WRITTEN, "b\0y", 4},
        {"2*pi", EP_VARIABLES_READ, "", 0},
    };
    char buffer[32];
    ep_error err;
    size_t i;
    ep_formula *formula;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_variable(parser, "a", 0, &err);
    ep_variable(parser, "b", 0, &err);
    ep_variable(parser, "x", 0, &err);
    ep_variable(parser, "y", 0, &err);
    ep_variable(parser, "Speed", 0, &err);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        size_t needed, given;
        formula = ep_prepare(parser, cases[i].text, &err);
        needed = ep_formula_variables(formula, cases[i].which, NULL, 0, &err);
        CHECK_ERR(err, EP_OK);
        memset(buffer, '#', sizeof buffer);
        given = ep_formula_variables(formula, cases[i].which, buffer, sizeof buffer, &err);
        CHECK_ERR(err, EP_OK);
        if (needed != cases[i].size || given != cases[i].size ||
            memcmp(buffer, cases[i].names, cases[i].size) != 0 || buffer[cases[i].size] != '#') {
            fprintf(stderr, "%s, which %d: %zu and %zu bytes, expected %zu\n", cases[i].text,
                    cases[i].which, needed, given, cases[i].size);
            ++failures;
        }
        if (cases[i].size > 0) { /* one byte short: nothing written */
            memset(buffer, '#', sizeof buffer);
            CHECK(ep_formula_variables(formula, cases[i].which, buffer, cases[i].size - 1, &err) ==
                  cases[i].size);
            CHECK_ERR(err, EP_OK);
            CHECK(buffer[0] == '#');
        }
        ep_formula_free(formula);
    }

    formula = ep_prepare(parser, "x + y", &err);
    CHECK(ep_formula_variables(formula, 2, buffer, sizeof buffer, &err) == 0);
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_formula_variables(formula, EP_VARIABLES_READ, NULL, 4, &err) == 0);
    CHECK_ERR(err, EP_OTHER);
    CHECK(ep_formula_variables(NULL, EP_VARIABLES_READ, buffer, sizeof buffer, &err) == 0);
    CHECK_ERR(err, EP_OTHER);
    ep_parser_free(parser);
    CHECK(ep_formula_variables(formula, EP_VARIABLES_READ, buffer, sizeof buffer, &err) == 0);
    CHECK_ERR(err, EP_SYNTAX);
    ep_formula_free(formula);
}

/* Message and token are cut to fit, NUL-terminated. */
static void long_texts(void) {
    char text[400];
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    memset(text, 'a', sizeof text - 1);
    text[sizeof text - 1] = '\0';
    CHECK(ep_prepare(parser, text, &err) == NULL);
    CHECK_ERR(err, EP_SYNTAX);
    CHECK(err.position == 1);
    CHECK(strlen(err.token) == sizeof err.token - 1);
    CHECK(strlen(err.message) == sizeof err.message - 1);
    CHECK(strncmp(err.message, "Unknown name 'aaa", 17) == 0);
    ep_parser_free(parser);
}

/* The results over the column, in whole or in part: each row as with separate
 * memory, its fault included. */
static void results_over_the_column(void) {
    static const char *const names[] = {"x"};
    static const double start[] = {1, 0, 2, 4, 8};
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *inverse;
    double buffer[5];
    const double *columns[1];
    ep_variable(parser, "x", 0, &err);
    inverse = ep_prepare(parser, "1/x", &err);

    /* In place, raise mode: x = {1, 0, 2, 4} faults at row 1. */
    memcpy(buffer, start, sizeof buffer);
    columns[0] = buffer;
    ep_evaluate_many(inverse, buffer, 4, names, columns, 1, 0, &err);
    CHECK_ERR(err, EP_ZERO_DIVIDE);

    /* In place, NaN mode. */
    memcpy(buffer, start, sizeof buffer);
    CHECK(ep_evaluate_many(inverse, buffer, 4, names, columns, 1, 1, &err) == 1);
    CHECK(buffer[0] == 1 && isnan(buffer[1]) && buffer[2] == 0.5 && buffer[3] == 0.25);

    /* The results one row ahead of the column. */
    memcpy(buffer, start, sizeof buffer);
    CHECK(ep_evaluate_many(inverse, buffer + 1, 4, names, columns, 1, 1, &err) == 1);
    CHECK(buffer[1] == 1 && isnan(buffer[2]) && buffer[3] == 0.5 && buffer[4] == 0.25);

    /* The results one row behind it. */
    memcpy(buffer, start, sizeof buffer);
    columns[0] = buffer + 1;
    CHECK(ep_evaluate_many(inverse, buffer, 4, names, columns, 1, 1, &err) == 1);
    CHECK(isnan(buffer[0]) && buffer[1] == 0.5 && buffer[2] == 0.25 && buffer[3] == 0.125);
    ep_formula_free(inverse);
    ep_parser_free(parser);
}

/* A callback that frees the formula or the parser running it: the end waits
 * until the call returns (the sanitizer build checks the memory). */
struct ending {
    ep_parser *parser;
    ep_formula *formula;
};

static double end_running(const double *args, void *user) {
    struct ending *e = user;
    if (e->formula != NULL) {
        ep_formula_free(e->formula);
        e->formula = NULL;
    }
    if (e->parser != NULL) {
        ep_parser_free(e->parser);
        e->parser = NULL;
    }
    return args[0] * 2;
}

static void ended_by_a_callback(void) {
    ep_error err;
    int which;
    for (which = 0; which < 2; ++which) {
        struct ending e = {NULL, NULL};
        ep_parser *parser = ep_parser_new(1, &err);
        ep_formula *formula;
        ep_define_function(parser, "finish", 1, end_running, &e, 0, &err);
        ep_variable(parser, "x", 21, &err);
        formula = ep_prepare(parser, "finish(x) + 0", &err);
        if (which == 0)
            e.formula = formula;
        else
            e.parser = parser;
        CHECK(ep_evaluate(formula, &err) == 42);
        CHECK_ERR(err, EP_OK);
        if (which == 0) {
            CHECK(e.formula == NULL);
            ep_parser_free(parser);
        } else {
            CHECK(e.parser == NULL);
            ep_evaluate(formula, &err); /* its parser is gone */
            CHECK(err.code != EP_OK);
            ep_formula_free(formula);
        }
    }
}

/* A clone computes as its parser: the same function (and user data), constant
 * and values; a bound variable shares its double; changes after cloning stay
 * with the parser that made them. */
static void clone(void) {
    static const char *const texts[] = {"scale(x) + g", "h * 2", "x"};
    ep_error err;
    double factor = 2, h = 20, value = 0;
    size_t i;
    ep_parser *parser = ep_parser_new(1, &err), *copy;
    ep_define_constant(parser, "g", 9.5, &err);
    ep_define_function(parser, "scale", 1, scale, &factor, 0, &err);
    ep_bind_variable(parser, "h", &h, &err);
    ep_variable(parser, "x", 3, &err);
    copy = ep_parser_clone(parser, &err);
    CHECK(copy != NULL);
    CHECK_ERR(err, EP_OK);
    for (i = 0; i < sizeof texts / sizeof texts[0]; ++i)
        CHECK(evaluate_text(copy, texts[i], EP_OK) == evaluate_text(parser, texts[i], EP_OK));

    h = 30;
    CHECK(evaluate_text(copy, "h", EP_OK) == 30);
    ep_set_variable(parser, "x", 5, &err);
    CHECK(ep_get_variable(copy, "x", &value, &err) == EP_OK && value == 3);
    ep_define_constant(copy, "only", 1, &err);
    CHECK(ep_prepare(parser, "only", &err) == NULL);
    CHECK_ERR(err, EP_SYNTAX);
    ep_parser_free(parser);
    CHECK(evaluate_text(copy, "scale(x) + g", EP_OK) == 15.5); /* outlives its parser */
    ep_parser_free(copy);
    CHECK(ep_parser_clone(NULL, &err) == NULL);
    CHECK_ERR(err, EP_OTHER);
}

/* A folded formula follows a new body and a new constant; a built-in word and
 * another argument count are refused. */
static void redefinition(void) {
    ep_error err;
    double factor = 2, triple = 3;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *folded;
    CHECK(ep_define_function(parser, "scale", 1, scale, &factor, 0, &err) == EP_OK);
    CHECK(ep_define_constant(parser, "k", 5, &err) == EP_OK);
    folded = ep_prepare(parser, "scale(k) + 1", &err);
    CHECK(ep_evaluate(folded, &err) == 11);
    CHECK(ep_redefine_function(parser, "scale", 1, scale, &triple, 0, &err) == EP_OK);
    CHECK(ep_evaluate(folded, &err) == 16);
    CHECK(ep_redefine_constant(parser, "k", 1, &err) == EP_OK);
    CHECK(ep_evaluate(folded, &err) == 4);
    CHECK(ep_redefine_function(parser, "scale", 2, scale, &triple, 0, &err) == EP_SYNTAX);
    CHECK(strstr(err.message, "cannot change that") != NULL);
    CHECK(ep_redefine_constant(parser, "pi", 3, &err) == EP_SYNTAX);
    CHECK(ep_evaluate(folded, &err) == 4);
    ep_formula_free(folded);
    ep_parser_free(parser);
}

/* A function of many rows: user counts its calls and gives the factor; x = 7
 * faults, and the last row of each call is the largest it got. */
struct block_user {
    int calls;
    double factor;
    size_t most_rows;
};

static void scale_rows(const double *const *columns, size_t rows, double *results, void *user) {
    struct block_user *state = (struct block_user *)user;
    size_t i;
    ++state->calls;
    if (rows > state->most_rows)
        state->most_rows = rows;
    for (i = 0; i < rows; ++i)
        results[i] = columns[0][i] == 7 ? NAN : columns[0][i] * state->factor + columns[1][i];
}

/* ep_define_function_block: one call per block in ep_evaluate_many, with a
 * faulting row as a row function's; a block of one row elsewhere. */
static void block_functions(void) {
    enum { N = 2000 };
    static double xs[N], ys[N], out[N];
    const char *names[] = {"x", "y"};
    const double *columns[] = {xs, ys};
    struct block_user state = {0, 2, 0}, tenfold = {0, 10, 0};
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err);
    ep_formula *formula;
    size_t i;
    for (i = 0; i < N; ++i) {
        xs[i] = (double)(i % 10);
        ys[i] = 1;
    }
    CHECK(ep_define_function_block(parser, "lin", 2, scale_rows, &state, 0, &err) == EP_OK);
    CHECK(ep_define_function_block(parser, "none", 1, NULL, &state, 0, &err) == EP_OTHER);
    CHECK(ep_variable(parser, "x", 0, &err) == EP_OK);
    CHECK(ep_variable(parser, "y", 0, &err) == EP_OK);
    formula = ep_prepare(parser, "lin(x, y) - 1", &err);
    CHECK(ep_evaluate_many(formula, out, N, names, columns, 2, 1, &err) == N / 10);
    CHECK(out[3] == 6 && isnan(out[7]) && out[N - 1] == 18);
    CHECK(state.calls > 0 && state.calls < 10 && state.most_rows > 1);
    CHECK(ep_evaluate_many(formula, out, N, names, columns, 2, 0, &err) == 0);
    CHECK_ERR(err, EP_INVALID_OP);
    CHECK(strstr(err.message, "at row 7") != NULL);
    CHECK(ep_set_variable(parser, "x", 4, &err) == EP_OK);
    CHECK(ep_evaluate(formula, &err) == 8);
    CHECK(ep_redefine_function_block(parser, "lin", 2, scale_rows, &tenfold, 0, &err) == EP_OK);
    CHECK(ep_evaluate(formula, &err) == 40);
    ep_formula_free(formula);
    ep_parser_free(parser);
}

int main(void) {
    words_and_variables();
    redefinition();
    block_functions();
    compile_errors();
    run_errors();
    options();
    lazy_if();
    numbers();
    threads();
    fault_rows();
    calls_from_bodies();
    results_over_the_column();
    ended_by_a_callback();
    design_defaults();
    rows();
    null_arguments();
    formula_after_parser();
    variables();
    long_texts();
    clone();
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
