/* The parser from C (C99): a parser, the words a program defines, compiled
 * formulas and their evaluation, with every failure reported in an ep_error.
 * No C++ exception leaves a call.
 *
 * Results: a call returning int gives 0 (EP_OK) on success and the error code
 * otherwise; ep_parser_new and ep_prepare give NULL on failure; ep_evaluate gives
 * NaN on failure (a formula may give NaN too: read err->code). Every call taking
 * an ep_error sets err->code when err is not NULL, EP_OK on success; on failure
 * message and token are copied, cut to fit and always NUL-terminated, and
 * position is the 1-based byte of the text at fault, 0 when the failure has no
 * place.
 *
 * Threads: a parser and its formulas are used by one thread at a time; different
 * parsers run in parallel (ep_parser_clone makes one per thread). A call on a
 * parser or formula that another thread is using fails with EP_SYNTAX ("The
 * parser is in use on another thread", "The formula is in use on another
 * thread"). ep_evaluate_many_threads and ep_evaluate_many_faults may share the
 * rows of one call among threads of their own. */
#ifndef EXPRPARSER_C_H
#define EXPRPARSER_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ep_parser ep_parser;
typedef struct ep_formula ep_formula;

enum {
    EP_OK = 0,
    EP_SYNTAX = 1,      /* the parser refused: a formula that does not compile, a
                           refused name or argument count, a formula whose parser
                           is gone, a call from a body while its parser runs */
    EP_ZERO_DIVIDE = 2, /* floating-point division by zero: 1/0 */
    EP_INVALID_OP = 3,  /* invalid floating-point operation: sqrt(-1) */
    EP_OVERFLOW = 4,    /* floating-point overflow: exp(1000) */
    EP_DIV_BY_ZERO = 5, /* integer division by zero: 7 div 0 */
    EP_CONVERT = 6,     /* a number text that cannot be read */
    EP_OTHER = 7        /* anything else: a NULL argument, no memory, an
                           exception thrown by a callback */
};

typedef struct ep_error {
    int code;
    int position;
    char token[64];
    char message[256];
} ep_error;

/* The numbers a parser computes in. EXTENDED: every step computes in 80-bit
 * extended precision and rounds its value to double when it stores it. DOUBLE:
 * every step computes in IEEE double; faster, with double's range inside a
 * formula ((x*10)/10 overflows for x = 1e308). Words, faults and messages are
 * the same. */
enum { EP_NUMBERS_EXTENDED = 0, EP_NUMBERS_DOUBLE = 1 };

/* How "if" computes its branches. LAZY: only the branch its condition takes, so
 * that a branch may guard itself ("if(x > 0, ln(x), 0)"): the other branch's
 * faults and side effects never happen. EAGER: all three arguments first, as the
 * design's parser does. DEFAULT: lazy in an embedded parser, eager otherwise. */
enum { EP_IF_DEFAULT = 0, EP_IF_LAZY = 1, EP_IF_EAGER = 2 };

/* The options of a parser, fixed when it is made. size is the size of the
 * struct the program was compiled with, so that fields added later need no new
 * call: the library takes the fields that lie wholly within size, and gives the
 * others the defaults of ep_options_init; bytes beyond the fields it knows must
 * be zero (a field added later has 0 as its default), else ep_parser_new_with
 * fails with EP_OTHER, as it does for a size below sizeof(size_t). */
typedef struct ep_options {
    size_t size;
    int embedded; /* non-zero (the default): as ep_parser_new(1, ...); 0: as
                     ep_parser_new(0, ...) */
    int numbers;  /* EP_NUMBERS_EXTENDED (the default) or EP_NUMBERS_DOUBLE */
    int lazy_if;  /* EP_IF_DEFAULT (the default), EP_IF_LAZY or EP_IF_EAGER */
    long long cache_limit; /* the most texts the parser keeps compiled; past it the
                              least recently used text that no formula holds goes.
                              0: no limit; -1 (the default): 4096 when embedded,
                              else no limit */
} ep_options;

/* Fills the size bytes at options with the defaults: zero, the fields this
 * library knows set, size set. Call it as ep_options_init(&options, sizeof
 * options). Does nothing when options is NULL or size is below sizeof(size_t). */
void ep_options_init(ep_options *options, size_t size);

/* A parser of the options given; a numbers value that is neither
 * EP_NUMBERS_EXTENDED nor EP_NUMBERS_DOUBLE, and a lazy_if value that is none of
 * EP_IF_DEFAULT, EP_IF_LAZY and EP_IF_EAGER, fail with EP_OTHER. */
ep_parser *ep_parser_new_with(const ep_options *options, ep_error *err);

/* embedded non-zero: invariant separators ('.' in numbers, ',' between
 * arguments), no trace, unknown names refused, constants read-only. 0: the same
 * separators, a trace, unknown names made into variables (holding NaN),
 * constants that := may overwrite. */
ep_parser *ep_parser_new(int embedded, ep_error *err);
/* A new parser with the options, words, functions (the same fn and user),
 * constants and variable values of parser; a bound variable stays bound to the
 * same double (ep_bind_variable gives the clone its own). Compiled formulas stay
 * behind. NULL on failure. */
ep_parser *ep_parser_clone(ep_parser *parser, ep_error *err);
/* Formulas of the parser stay safe to call (they fail with EP_SYNTAX) and to free.
 * NULL does nothing. Not from inside a callback of the parser. */
void ep_parser_free(ep_parser *parser);

/* A constant word, folded like pi. */
int ep_define_constant(ep_parser *parser, const char *name, double value, ep_error *err);

/* A function word of argc arguments (0 to 6), used like a built-in one; one of no
 * arguments is written bare. fn gets the arguments and user. A pure function
 * (is_volatile 0) of constant arguments is folded while compiling and may be
 * called again for the same arguments; a volatile one runs at every evaluation.
 * What fn returns counts, not the floating-point flags it raises: a 1.0/0.0 it
 * handles itself is no fault, and a NaN or an infinity it returns fails the call
 * with EP_INVALID_OP or EP_OVERFLOW, as a built-in word's would. fn may call ep_variable,
 * ep_set_variable and ep_get_variable on its parser; the other calls on its
 * parser or its formulas fail with EP_SYNTAX ("The parser is busy"). fn must
 * return: a longjmp out of it skips the parser's way out of the call, so the
 * parser stays busy for good and is lost with its formulas. To end the call at its row instead, fn may
 * return a NaN or an infinity, and must then fault every time it is
 * called until the call returns, as the row may run again to tell its fault; with
 * nan_mode non-zero the row gets NaN and the rows go on. */
int ep_define_function(ep_parser *parser, const char *name, int argc,
                       double (*fn)(const double *args, void *user), void *user, int is_volatile,
                       ep_error *err);
/* ep_define_function with a function of many rows at once: fn gets argc columns
 * of rows values each (columns[k][i], argument k of row i) and user, and writes
 * each row's value to results[i]; a row's value counts as fn's return does for
 * ep_define_function, whose rules it follows. ep_evaluate_many calls it once per
 * block of rows (each thread for its own blocks), and any other evaluation with a
 * block of one row. A row that may have faulted before the call, or whose value
 * is a NaN or an infinity, runs again in a block of its own. A volatile
 * function gets one row at a time, in row order. */
int ep_define_function_block(ep_parser *parser, const char *name, int argc,
                             void (*fn)(const double *const *columns, size_t rows,
                                        double *results, void *user),
                             void *user, int is_volatile, ep_error *err);

/* ep_define_constant and ep_define_function (or _block), or a new definition of
 * a word they made: every formula of the parser that names it, folded or not, computes with
 * the new definition from its next evaluation. A function keeps its argc. A name
 * of another kind (a variable, a built-in word, a function for the constant and
 * a constant for the function) or another argc fails with EP_SYNTAX and changes
 * nothing. */
int ep_redefine_constant(ep_parser *parser, const char *name, double value, ep_error *err);
int ep_redefine_function(ep_parser *parser, const char *name, int argc,
                         double (*fn)(const double *args, void *user), void *user,
                         int is_volatile, ep_error *err);
int ep_redefine_function_block(ep_parser *parser, const char *name, int argc,
                               void (*fn)(const double *const *columns, size_t rows,
                                          double *results, void *user),
                               void *user, int is_volatile, ep_error *err);

/* Declares the variable name when new (in any parser, as ep_bind_variable does)
 * and sets it to value (through the bound double, when bound). A name that is
 * no identifier, or a word that is no variable, fails with EP_SYNTAX. */
int ep_variable(ep_parser *parser, const char *name, double value, ep_error *err);
/* Sets the variable name (through the bound double, when bound). An unknown name
 * fails with EP_SYNTAX ("Unknown name 'name'") and changes nothing when the
 * parser refuses unknown names, as an embedded one does: declare it with
 * ep_variable or ep_bind_variable. Otherwise it is declared. May be called from
 * a callback of the parser. */
int ep_set_variable(ep_parser *parser, const char *name, double value, ep_error *err);
/* Reads the variable name into *value (through the bound double, when bound). An
 * unknown name fails with EP_SYNTAX when the parser refuses unknown names, and is
 * declared, holding NaN, otherwise. May be called from a callback of the parser. */
int ep_get_variable(ep_parser *parser, const char *name, double *value, ep_error *err);
/* Binds the variable name to the program's double: formulas read and write it in
 * place. It must stay alive while the parser can run a formula that uses it. A
 * NULL address, or a double another word of the parser uses already (another
 * variable bound to it), fails with EP_SYNTAX and changes nothing; binding a
 * variable to its own double again does nothing. */
int ep_bind_variable(ep_parser *parser, const char *name, double *address, ep_error *err);

/* Compiles text (through the parser's cache) into a formula, which runs as often
 * as needed, in any order with the parser's other formulas. */
ep_formula *ep_prepare(ep_parser *parser, const char *text, ep_error *err);
/* May come before or after ep_parser_free. NULL does nothing. */
void ep_formula_free(ep_formula *formula);

double ep_evaluate(ep_formula *formula, ep_error *err);

/* Runs the formula once per row i < rows: the variable names[c] holds
 * columns[c][i] (each column has rows values), and results[i] receives what
 * ep_evaluate would give. nan_mode 0: the first faulting row fails the call; the
 * rows before it hold their values, the others are unspecified. nan_mode
 * non-zero: a row whose arithmetic faults gets NaN and the rest go on. Gives the
 * number of faulting rows; 0 when the call failed. A name that is no variable,
 * or two columns for one variable, fail with EP_SYNTAX before any row runs.
 * Afterwards each variable holds its value of the last row run. */
size_t ep_evaluate_many(ep_formula *formula, double *results, size_t rows, const char *const *names,
                        const double *const *columns, size_t ncolumns, int nan_mode, ep_error *err);

/* ep_evaluate_many, with the rows of a formula without side effects shared among
 * threads threads (0: one per core; ep_evaluate_many runs on 1). The results are
 * bit for bit those of one thread, and with nan_mode 0 the first faulting row in
 * row order fails the call. The callbacks of ep_define_function run on the calling
 * thread, those of ep_define_function_block on the thread of their blocks. threads below 0
 * fails with EP_SYNTAX before any row runs. */
size_t ep_evaluate_many_threads(ep_formula *formula, double *results, size_t rows,
                                const char *const *names, const double *const *columns,
                                size_t ncolumns, int nan_mode, int threads, ep_error *err);

/* ep_evaluate_many_threads, with what a program acts on row by row; rows are
 * counted from 0. codes: NULL, or rows bytes, one per row (unsigned char):
 * codes[i] receives EP_OK for a row that ran through (a NaN it reads and gives
 * back is no fault) and the code of its fault otherwise (EP_ZERO_DIVIDE,
 * EP_INVALID_OP, EP_OVERFLOW, EP_DIV_BY_ZERO); telling a faulting row's code
 * runs it once more. With nan_mode 0 the rows after the one that failed the
 * call are unspecified. fault_row: NULL, or where the row whose fault failed
 * the call is written, (size_t)-1 when the call succeeded or failed for no row
 * (a refused argument, an exception thrown by a callback). The message of a
 * row's fault ends in " at row N", from every ep_evaluate_many call. */
size_t ep_evaluate_many_faults(ep_formula *formula, double *results, size_t rows,
                               const char *const *names, const double *const *columns,
                               size_t ncolumns, int nan_mode, int threads, unsigned char *codes,
                               size_t *fault_row, ep_error *err);

/* Which variables ep_formula_variables names. */
enum { EP_VARIABLES_READ = 0, EP_VARIABLES_WRITTEN = 1 };

/* The names of the variables the formula reads (which EP_VARIABLES_READ) or
 * writes through :=, ++ and -- (EP_VARIABLES_WRITTEN), each once, in the word
 * table's order, each followed by a NUL: "x\0" and "y\0" for y := x*2; an
 * incremented variable is read and written. Gives the bytes the list takes, its
 * NULs included (0 for no variable), and copies the list into buffer only when
 * it fits in size bytes, leaving buffer as it is otherwise: call with size 0
 * (buffer may then be NULL) to learn the size. On failure gives 0 with
 * err->code set: EP_SYNTAX for a formula whose parser is gone or is running a
 * callback, EP_OTHER for another which, a NULL formula, or a NULL buffer with a
 * size above 0. */
size_t ep_formula_variables(ep_formula *formula, int which, char *buffer, size_t size,
                            ep_error *err);

#ifdef __cplusplus
}
#endif

#endif
