#include <exprparser_c.h>
#include <math.h>
#include <stdio.h>

/* Function words of the program's own: user is the pointer given with the word. */
static double lnor0(const double *args, void *user) {
    (void)user;
    return args[0] > 0 ? log(args[0]) : 0;
}

static double percent(const double *args, void *user) {
    return args[0] * *(const double *)user;
}

static int fail(const ep_error *err) {
    fprintf(stderr, "error %d: %s\n", err->code, err->message);
    return 1;
}

int main(void) {
    ep_error err;
    ep_parser *parser = ep_parser_new(1, &err); /* as TParserOptions::Embedded() */
    if (parser == NULL)
        return fail(&err);

    /* A formula uses only declared names: h is bound to the program's double. */
    double h = 20, hundred = 100;
    if (ep_define_constant(parser, "g", 9.80665, &err) != EP_OK ||
        ep_define_function(parser, "lnor0", 1, lnor0, NULL, 0, &err) != EP_OK ||
        ep_define_function(parser, "percent", 1, percent, &hundred, 0, &err) != EP_OK ||
        ep_bind_variable(parser, "h", &h, &err) != EP_OK ||
        ep_variable(parser, "x", 0, &err) != EP_OK)
        return fail(&err);

    /* Compiled once, run as often as needed. Prints "2.01962 s", then "3.02943 s". */
    ep_formula *fall = ep_prepare(parser, "sqrt(2*h/g)", &err);
    if (fall == NULL)
        return fail(&err);
    const double heights[] = {20, 45};
    for (int i = 0; i < 2; ++i) {
        h = heights[i];
        printf("%g s\n", ep_evaluate(fall, &err));
    }

    /* A formula that does not compile. Prints "Unknown name 'pirce' at 3: pirce". */
    if (ep_prepare(parser, "2*pirce + 1", &err) == NULL)
        printf("%s at %d: %s\n", err.message, err.position, err.token);

    /* A column of rows at once; NaN mode gives a faulting row a NaN. Prints
     * "2 rows faulted: 69.3147 nan nan", then "69.3147 0 0". */
    const double xs[] = {2, 0, -1};
    const char *const names[] = {"x"};
    const double *const columns[] = {xs};
    double out[3];
    ep_formula *logs = ep_prepare(parser, "percent(ln(x))", &err);
    size_t faulted = ep_evaluate_many(logs, out, 3, names, columns, 1, 1, &err);
    printf("%zu rows faulted: %g %g %g\n", faulted, out[0], out[1], out[2]);
    ep_formula *guarded = ep_prepare(parser, "percent(lnor0(x))", &err);
    ep_evaluate_many(guarded, out, 3, names, columns, 1, 0, &err);
    printf("%g %g %g\n", out[0], out[1], out[2]);

    /* A fault while running. Prints "code 2: Floating point division by zero". */
    ep_formula *faulty = ep_prepare(parser, "1/(h-45)", &err);
    if (isnan(ep_evaluate(faulty, &err)) && err.code != EP_OK)
        printf("code %d: %s\n", err.code, err.message);

    /* Formulas may be freed before or after their parser. */
    ep_parser_free(parser);
    ep_evaluate(fall, &err); /* EP_SYNTAX: the parser no longer exists */
    printf("after free: code %d\n", err.code);
    ep_formula_free(fall);
    ep_formula_free(logs);
    ep_formula_free(guarded);
    ep_formula_free(faulty);
    return 0;
}
