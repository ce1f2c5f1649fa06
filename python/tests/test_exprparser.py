"""The Python module over the C interface: every call, errors with their place, the
classes of faults, NaN mode, functions of the program that raise, pandas input, and
the README's example (the same text as python/examples/basics.py, run here)."""
import collections
import copy
import decimal
import fractions
import gc
import inspect
import math
import os
import pickle
import re
import signal
import subprocess
import sys
import threading
import time
import unittest
from unittest import mock

import numpy as np
import pandas as pd

import exprparser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "python", "examples")


def embedded(**variables):
    parser = exprparser.Parser()
    for name, value in variables.items():
        parser.variable(name, value)
    return parser


class LibraryTest(unittest.TestCase):
    def test_library_from_the_environment(self):
        override = os.environ.get("EXPRPARSER_LIBRARY")
        if override:
            self.assertEqual(exprparser.LIBRARY_PATH, override)


class ParserTest(unittest.TestCase):
    def test_variables(self):
        parser = embedded(x=3)
        self.assertEqual(parser.get("x"), 3.0)
        self.assertEqual(parser.get("X"), 3.0)  # case ignored
        parser.set("X", 4)
        self.assertEqual(parser.get("x"), 4.0)
        parser.variable("fresh", math.nan)
        self.assertTrue(math.isnan(parser.get("fresh")))
        parser.variable("Fresh")  # declared already: set
        self.assertEqual(parser.get("fresh"), 0.0)
        # An embedded parser declares through variable alone: get, set and a
        # formula's evaluate refuse a name it does not know, and set nothing.
        refusals = [("get", lambda: parser.get("pirce")),
                    ("set", lambda: parser.set("Pirce", 1)),
                    ("evaluate", lambda: parser.prepare("x").evaluate(x=5, pirce=1)),
                    ("evaluate_many", lambda: parser.prepare("x").evaluate_many(
                        {"x": [1.0]}, scalars={"pirce": 1}))]
        for label, refused in refusals:
            with self.subTest(label), self.assertRaises(exprparser.FormulaError) as caught:
                refused()
            self.assertEqual(str(caught.exception), "Unknown name 'pirce'")
        self.assertEqual(parser.get("x"), 4.0)
        self.assertNotIn("pirce", repr(parser))
        for label, refused, error in [("set", lambda: parser.set("sin", 1), exprparser.FormulaError),
                                      ("variable", lambda: parser.variable("sin", 1),
                                       exprparser.FormulaError),
                                      ("variable", lambda: parser.variable("2x"),
                                       exprparser.FormulaError),
                                      ("set", lambda: parser.set(1, 1), TypeError),
                                      ("variable", lambda: parser.variable("y", "1"), TypeError)]:
            with self.subTest(label), self.assertRaises(error):
                refused()

    def test_design_defaults(self):
        parser = exprparser.Parser(embedded=False)
        self.assertTrue(math.isnan(parser.get("fresh")))
        parser.set("fresher", 2)  # declared by set and by evaluate too
        self.assertEqual(parser.prepare("fresher + newest").evaluate(newest=1), 3)
        self.assertTrue(math.isnan(parser.prepare("2*pirce + 1").evaluate()))
        self.assertEqual(parser.prepare("pi := 3").evaluate(), 3)

    def test_constants(self):
        parser = exprparser.Parser()
        parser.define_constant("g", 9.80665)
        self.assertEqual(parser.prepare("g*2").evaluate(), 9.80665 * 2)
        with self.assertRaises(exprparser.FormulaError):
            parser.define_constant("g", 1)  # taken
        with self.assertRaises(exprparser.FormulaError) as caught:
            parser.prepare("g := 1")  # read-only
        self.assertEqual(caught.exception.position, 3)
        self.assertEqual(caught.exception.token, ":=")

    def test_functions_and_argument_counts(self):
        parser = embedded(x=2, y=5)
        parser.define_function("none", lambda: 7.0)
        parser.define_function("twice", lambda a: a * 2)
        parser.define_function("sub", lambda a, b, scale=1: (a - b) * scale)  # default: not counted
        parser.define_function("six", lambda a, b, c, d, e, f: a + b + c + d + e + f)
        parser.define_function("hyp", math.hypot, argc=2)  # no signature to read
        self.assertEqual(parser.prepare("none + twice(x) + sub(y, x)").evaluate(), 14)
        self.assertEqual(parser.prepare("six(1, 2, 3, 4, 5, x)").evaluate(), 17)
        self.assertEqual(parser.prepare("hyp(3, 4)").evaluate(), 5)
        with self.assertRaises(exprparser.FormulaError):
            parser.prepare("twice(1, 2)")
        with self.assertRaises(TypeError):
            parser.define_function("star", lambda *a: 0)
        with self.assertRaises(ValueError):
            parser.define_function("seven", lambda a, b, c, d, e, f, g: 0)
        with self.assertRaises(exprparser.FormulaError):
            parser.define_function("sin", lambda a: a)
        with self.assertRaises(TypeError):
            parser.define_function("nothing", 3)

    def test_redefined_words_reach_folded_formulas_and_copies(self):
        parser = embedded()
        parser.define_function("discount", lambda price, pct: price - price * pct / 100)
        parser.define_constant("pct", 10)
        folded = parser.prepare("discount(100, pct)")
        self.assertEqual(folded.evaluate(), 90)
        parser.redefine_function("Discount", double_plus)
        self.assertEqual(folded.evaluate(), 210)
        parser.redefine_constant("pct", 20)
        self.assertEqual(folded.evaluate(), 220)
        self.assertEqual(pickle.loads(pickle.dumps(folded)).evaluate(), 220)  # the recipe's words
        for refused in (lambda: parser.redefine_function("discount", lambda a: a),
                        lambda: parser.redefine_constant("discount", 1),
                        lambda: parser.redefine_function("sqrt", lambda a: a)):
            with self.assertRaises(exprparser.FormulaError):
                refused()
        self.assertEqual(folded.evaluate(), 220)

    def test_cache_limit_keeps_held_formulas(self):
        parser = exprparser.Parser(cache_limit=2)
        parser.variable("x", 2)
        held = parser.prepare("x + ('ab' = 'ab')")
        for i in range(50):
            self.assertEqual(parser.prepare(f"x * {i}").evaluate(), 2 * i)
            self.assertEqual(held.evaluate(), 3)
        self.assertEqual(pickle.loads(pickle.dumps(parser)).cache_limit, 2)
        for bad in (-1, 1.5, True):
            with self.subTest(bad=bad), self.assertRaises(ValueError):
                exprparser.Parser(cache_limit=bad)

    def test_volatile_functions_run_every_time(self):
        calls = []
        parser = exprparser.Parser()
        parser.define_function("tick", lambda: len(calls) + (calls.append(1) or 1), volatile=True)
        tick = parser.prepare("tick")
        self.assertEqual([tick.evaluate(), tick.evaluate()], [1, 2])

    def test_callbacks_stay_alive(self):
        parser = embedded(x=2)
        parser.define_function("cube", lambda a: a ** 3)
        formula = parser.prepare("cube(x)")
        gc.collect()
        self.assertEqual(formula.evaluate(x=3), 27)
        del parser
        gc.collect()
        self.assertEqual(formula.evaluate(), 27)  # a formula keeps its parser

    def test_callbacks_read_and_set_variables(self):
        parser = embedded(x=0, y=0)

        def copy(a):
            parser.set("y", a + 1)
            return parser.get("y") * 2

        parser.define_function("copy", copy, volatile=True)
        self.assertEqual(parser.prepare("copy(x)").evaluate(x=4), 10)
        self.assertEqual(parser.get("y"), 5)

        parser.define_function("again", lambda a: parser.prepare("1").evaluate(), volatile=True)
        with self.assertRaises(exprparser.FormulaError) as caught:
            parser.prepare("again(x)").evaluate()
        self.assertIn("busy", str(caught.exception))

    def test_close(self):
        parser = embedded(x=1)
        formula = parser.prepare("x + 1")
        with parser:
            self.assertEqual(formula.evaluate(), 2)
        with self.assertRaises(exprparser.FormulaError):
            formula.evaluate()
        with self.assertRaises(exprparser.LibraryError):
            parser.prepare("1")
        parser.close()  # twice: nothing

    def test_threads_share_a_parser(self):
        parser = embedded(x=0)
        formula = parser.prepare("x*x + 2*x + 1")
        xs = np.arange(1000, dtype=np.float64)
        results = [None] * 4

        def run(index):
            results[index] = formula.evaluate_many({"x": xs + index})

        threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for index, values in enumerate(results):
            np.testing.assert_array_equal(values, (xs + index + 1) ** 2)


class ErrorTest(unittest.TestCase):
    def test_compile_errors_carry_their_place(self):
        cases = [
            ("2*pirce + 1", exprparser.FormulaError, exprparser.SYNTAX, 3, "pirce",
             "Unknown name 'pirce'"),
            ("pi := 3", exprparser.FormulaError, exprparser.SYNTAX, 4, ":=",
             "Operator := needs a variable, not pi"),
            ("(1", exprparser.FormulaError, exprparser.SYNTAX, 1, "(", "Unequal brackets"),
            ("", exprparser.FormulaError, exprparser.SYNTAX, 0, "", "The formula is empty"),
            ("1e5000", exprparser.FormulaError, exprparser.CONVERT, 1, "1e5000",
             "'1e5000' is not a valid floating point value"),
            ("1e300*1e300", exprparser.Overflow, exprparser.OVERFLOW, 0, "",
             "Floating point overflow"),
            ("1/0", exprparser.ZeroDivide, exprparser.ZERO_DIVIDE, 0, "",
             "Floating point division by zero"),
        ]
        parser = exprparser.Parser()
        for text, cls, code, position, token, message in cases:
            with self.subTest(text=text), self.assertRaises(cls) as caught:
                parser.prepare(text)
            error = caught.exception
            self.assertIsInstance(error, exprparser.Error)
            self.assertEqual((error.code, error.position, error.token, str(error)),
                             (code, position, token, message))
        self.assertTrue(issubclass(exprparser.FormulaError, ValueError))

    def test_faults_are_pythons_own_classes(self):
        parser = embedded(x=3)
        cases = [
            ("1/(x-3)", ZeroDivisionError, exprparser.ZERO_DIVIDE),
            ("7 div (x-3)", ZeroDivisionError, exprparser.DIV_BY_ZERO),
            ("sqrt(x-10)", ArithmeticError, exprparser.INVALID_OP),
            ("x*1e308*10", OverflowError, exprparser.OVERFLOW),
        ]
        for text, cls, code in cases:
            formula = parser.prepare(text)
            with self.subTest(text=text), self.assertRaises(cls) as caught:
                formula.evaluate()
            self.assertIsInstance(caught.exception, exprparser.Error)
            self.assertEqual(caught.exception.code, code)
        with self.assertRaises(exprparser.InvalidOperation) as caught:
            parser.prepare("sqrt(x-10)").evaluate()
        self.assertNotIsInstance(caught.exception, (ZeroDivisionError, OverflowError))

    def test_a_functions_result_is_what_counts(self):
        parser = embedded(x=math.nan)
        parser.define_function("negative", lambda a: float(a < 0))  # NaN compared: flags
        parser.define_function("same", lambda a: a)
        parser.define_function("huge", lambda a: a * 1e308 * 10)
        self.assertEqual(parser.prepare("negative(x)").evaluate(), 0.0)
        with self.assertRaises(exprparser.InvalidOperation):
            parser.prepare("same(x)").evaluate()
        parser.variable("x", 2.0)
        with self.assertRaises(exprparser.Overflow):
            parser.prepare("huge(x)").evaluate()
        np.testing.assert_array_equal(
            parser.prepare("same(x) + negative(x)").evaluate_many(
                {"x": [1.0, -1.0, math.nan]}, faults="nan"),
            [1.0, 0.0, math.nan])

    def test_other_failures_are_runtime_errors(self):
        self.assertTrue(issubclass(exprparser.LibraryError, RuntimeError))
        with self.assertRaises(TypeError):
            exprparser.Parser().prepare(None)


class NumbersTest(unittest.TestCase):
    def test_both_number_types(self):
        # x + tiny lies just above half-way between 1 and the next double: double
        # rounds it up, extended precision rounds it to the half-way point first and
        # that to even, 1.
        cases = [("1 + 2*3", 7.0, 7.0), ("sqrt(16) + 2^10", 1028.0, 1028.0),
                 ("x + tiny", 1.0, 1.0 + 2.0**-52)]
        for numbers in ("extended", "double"):
            parser = exprparser.Parser(numbers=numbers)
            parser.variable("x", 1.0)
            parser.variable("tiny", 2.0**-53 + 2.0**-64)
            self.assertEqual(parser.numbers, numbers)
            for text, extended, double in cases:
                expected = double if numbers == "double" else extended
                formula = parser.prepare(text)
                with self.subTest(numbers=numbers, text=text):
                    self.assertEqual(formula.evaluate(), expected)
                    scalars = {"x": 1.0, "tiny": 2.0**-53 + 2.0**-64}
                    self.assertEqual(formula.evaluate_many({}, rows=2, scalars=scalars).tolist(),
                                     [expected] * 2)
            with self.assertRaises(exprparser.ZeroDivide):
                parser.prepare("1/(x-1)").evaluate()
            with self.assertRaises(exprparser.Overflow):
                parser.prepare("x*1e308*10").evaluate()
        self.assertTrue(math.isnan(
            exprparser.Parser(embedded=False, numbers="double").prepare("pirce").evaluate()))

    def test_lazy_if_computes_only_the_branch_taken(self):
        xs = np.array([4.0, -1.0, 0.0, math.e])
        for numbers in ("extended", "double"):
            lazy = exprparser.Parser(lazy_if=True, numbers=numbers)
            lazy.variable("x", 0)
            formula = lazy.prepare("if(x > 0, ln(x), 0)")
            for faults in ("raise", "nan"):
                with self.subTest(numbers=numbers, faults=faults):
                    values = formula.evaluate_many({"x": xs}, faults=faults)
                    self.assertEqual(values.tolist(), [math.log(4), 0, 0, 1])
                    self.assertEqual(formula.faulted_rows, 0)
            eager = exprparser.Parser(lazy_if=False, numbers=numbers)
            eager.variable("x", 0)
            with self.assertRaises(exprparser.InvalidOperation):
                eager.prepare("if(x > 0, ln(x), 0)").evaluate_many({"x": xs})
            self.assertIn("lazy_if=False", repr(eager))
            again = pickle.loads(pickle.dumps(eager))
            self.assertFalse(again.lazy_if)
        self.assertTrue(exprparser.Parser().lazy_if)
        self.assertFalse(exprparser.Parser(embedded=False).lazy_if)

    def test_refused_number_types(self):
        for numbers in ("float", "Double", None, 1):
            with self.subTest(numbers=numbers), self.assertRaises(ValueError) as caught:
                exprparser.Parser(numbers=numbers)
            self.assertIn(repr(numbers), str(caught.exception))


class EvaluateTest(unittest.TestCase):
    def test_evaluate_sets_variables_first(self):
        parser = embedded(x=0, y=0)
        formula = parser.prepare("x*x + 2*x + y")
        self.assertEqual(formula.text, "x*x + 2*x + y")
        self.assertEqual(formula.evaluate(x=3, y=1), 16)
        self.assertEqual(formula.evaluate(), 16)
        self.assertEqual(parser.get("y"), 1)
        # z is unknown: refused, as in a formula, before x is set.
        with self.assertRaises(exprparser.FormulaError) as caught:
            formula.evaluate(x=5, z=1)
        self.assertEqual(str(caught.exception), "Unknown name 'z'")
        self.assertEqual(formula.evaluate(), 16)
        parser.variable("z", 1)
        self.assertEqual(parser.prepare("z").evaluate(), 1)

    def test_assignment_writes_the_variable(self):
        parser = embedded(x=2)
        self.assertEqual(parser.prepare("x := x*10").evaluate(), 20)
        self.assertEqual(parser.get("x"), 20)


class EvaluateManyTest(unittest.TestCase):
    def test_columns(self):
        parser = embedded(x=0, y=0)
        formula = parser.prepare("x*x + 2*x + y")
        xs = np.linspace(-5, 5, 101)
        ys = np.arange(101)  # integers: converted
        values = formula.evaluate_many({"x": xs, "y": ys})
        self.assertEqual(values.dtype, np.float64)
        np.testing.assert_array_equal(values, xs * xs + 2 * xs + ys)
        self.assertEqual(parser.get("x"), 5)  # the last row's value

        strided = np.linspace(0, 1, 20)[::2]  # not contiguous
        np.testing.assert_array_equal(formula.evaluate_many({"x": strided, "y": [1.0] * 10}),
                                      strided * strided + 2 * strided + 1)
        self.assertEqual(len(formula.evaluate_many({"x": [], "y": []})), 0)

    def test_no_column(self):
        formula = embedded().prepare("2 + 3")
        np.testing.assert_array_equal(formula.evaluate_many({}, rows=3), [5, 5, 5])
        with self.assertRaises(ValueError):
            formula.evaluate_many({})

    def test_refused_columns(self):
        parser = embedded(x=0)
        formula = parser.prepare("x + 1")
        with self.assertRaises(ValueError):
            formula.evaluate_many({"x": [1.0, 2.0]}, rows=3)
        with self.assertRaises(ValueError):
            formula.evaluate_many({"x": np.zeros((2, 2))})
        with self.assertRaises(exprparser.FormulaError):
            formula.evaluate_many({"x": [1.0], "nope": [1.0]})
        with self.assertRaises(exprparser.FormulaError):
            formula.evaluate_many({"x": [1.0], "X": [1.0]})  # one variable twice
        with self.assertRaises(ValueError):
            formula.evaluate_many({"x": [1.0, 2.0], "y": [1.0]})
        with self.assertRaises(ValueError):
            formula.evaluate_many({"x": [1.0]}, faults="ignore")
        with self.assertRaises(TypeError):
            formula.evaluate_many([("x", [1.0])])

    def test_faulting_rows(self):
        parser = embedded(x=0)
        formula = parser.prepare("sqrt(x)*ln(x) + 1")
        xs = np.array([4.0, -1.0, 0.0, 1.0])
        values = formula.evaluate_many({"x": xs}, faults="nan")
        self.assertEqual(formula.faulted_rows, 2)
        self.assertEqual(values[0], math.sqrt(4) * math.log(4) + 1)
        self.assertTrue(math.isnan(values[1]) and math.isnan(values[2]))
        self.assertEqual(values[3], 1)
        with self.assertRaises(ArithmeticError):
            formula.evaluate_many({"x": xs})
        with self.assertRaises(ZeroDivisionError):
            parser.prepare("1/x").evaluate_many({"x": [1.0, 0.0]})

    def test_results_over_a_column(self):
        # out over the column, exactly or shifted either way, over many chunks:
        # each row as with separate memory, in both modes.
        rows = 200_000
        start = np.linspace(-3, 9, rows + 1)
        start[1:rows:997] = 0
        for text in ("1/x", "sqrt(x)"):
            formula = embedded(x=0).prepare(text)
            for column_at, out_at in ((0, 0), (0, 1), (1, 0)):
                for faults in ("nan", "raise"):
                    with self.subTest(text=text, column_at=column_at, out_at=out_at,
                                      faults=faults):
                        column = start[column_at:column_at + rows]
                        try:
                            expected = formula.evaluate_many({"x": column}, faults=faults)
                        except ArithmeticError as error:
                            expected = type(error)
                        buffer = start.copy()
                        out = buffer[out_at:out_at + rows]
                        over = {"x": buffer[column_at:column_at + rows]}
                        if isinstance(expected, type):
                            with self.assertRaises(expected):
                                formula.evaluate_many(over, faults=faults, out=out)
                            continue
                        given = formula.evaluate_many(over, faults=faults, out=out)
                        self.assertIs(given, out)
                        np.testing.assert_array_equal(given, expected)
        with self.assertRaises(ValueError):
            formula.evaluate_many({"x": start[:rows]}, out=np.empty(rows - 1))
        with self.assertRaises(TypeError):
            formula.evaluate_many({"x": start[:rows]}, out=np.empty(rows, dtype=np.float32))

    def test_threads(self):
        # The values and faulting rows of one thread, bit for bit, for every count.
        parser = embedded(x=0)
        logs = parser.prepare("sqrt(x)*ln(x) + 1")
        xs = np.linspace(-1, 7, 4096)
        one = logs.evaluate_many({"x": xs}, faults="nan", threads=1)
        faulted = logs.faulted_rows
        self.assertGreater(faulted, 0)
        for threads in (0, 2, 3):
            with self.subTest(threads=threads):
                values = logs.evaluate_many({"x": xs}, faults="nan", threads=threads)
                np.testing.assert_array_equal(values.view(np.uint64), one.view(np.uint64))
                self.assertEqual(logs.faulted_rows, faulted)
        np.testing.assert_array_equal(logs.evaluate_many({"x": xs}, faults="nan"), one)  # every core

        # The first faulting row in row order raises, naming itself: 1/0 at row 1000,
        # sqrt(-5) at row 3000, over enough blocks for two threads.
        xs = np.arange(1.0, 40_001.0)
        xs[1000], xs[3000] = 0, -10
        mixed = parser.prepare("1/x + sqrt(x + 5)")
        for threads in (1, 2):
            with self.subTest(threads=threads):
                with self.assertRaises(ZeroDivisionError) as caught:
                    mixed.evaluate_many({"x": xs}, threads=threads)
                self.assertEqual(caught.exception.row, 1000)
                self.assertEqual(str(caught.exception),
                                 "Floating point division by zero at row 1000")
                values, report = mixed.evaluate_many({"x": xs}, faults="nan", threads=threads,
                                                     return_faults=True)
                self.assertEqual(np.flatnonzero(report.mask).tolist(), [1000, 3000])
                self.assertEqual(report.codes[[1000, 3000]].tolist(),
                                 [exprparser.ZERO_DIVIDE, exprparser.INVALID_OP])

        with self.assertRaises(ValueError) as caught:
            logs.evaluate_many({"x": xs}, threads=-1)
        self.assertIn("-1", str(caught.exception))
        with self.assertRaises(TypeError):
            logs.evaluate_many({"x": xs}, threads=1.5)

    def test_a_function_word_gives_what_np_vectorize_gives(self):
        # Over many blocks of rows, on any number of threads: np.vectorize's values,
        # and a row whose value is no number faults (NaN in NaN mode; the first such
        # row raises otherwise).
        xs = np.linspace(-3, 3, 5001)
        ys = np.cos(xs * 7)
        cases = [  # text, fn, its columns
            ("damped(x)", lambda a: a * 0.5 if a > 1 else a * a, [xs]),
            ("ratio(x, y)", lambda a, b: a / b if b > 0 else math.inf, [xs, ys]),
            ("root(y)", lambda a: math.sqrt(a) if a >= 0 else math.nan, [ys]),
            ("count(x) + y", lambda a: int(a > 0), [xs]),
        ]
        for text, fn, columns in cases:
            parser = embedded(x=0, y=0)
            parser.define_function(text.split("(")[0], fn)
            formula = parser.prepare(text)
            expected = np.vectorize(fn, otypes=[np.float64])(*columns)
            if "+ y" in text:
                expected = expected + ys
            faulting = np.flatnonzero(~np.isfinite(expected))
            expected[faulting] = np.nan
            for threads in (1, 0):
                with self.subTest(text=text, threads=threads):
                    values = formula.evaluate_many({"x": xs, "y": ys}, faults="nan",
                                                   threads=threads)
                    np.testing.assert_array_equal(values, expected)
                    self.assertEqual(formula.faulted_rows, len(faulting))
                    if len(faulting) == 0:
                        continue
                    with self.assertRaises(exprparser.Error) as caught:
                        formula.evaluate_many({"x": xs, "y": ys}, threads=threads)
                    self.assertEqual(caught.exception.row, faulting[0])

    def test_a_raising_function_raises_once(self):
        calls = []

        def checked(a):
            calls.append(a)
            if a < 0:
                raise LookupError(f"negative: {a:g}")
            return a

        parser = embedded(x=0)
        parser.define_function("checked", checked)
        formula = parser.prepare("checked(x) + 1")
        xs = np.array([1.0, -2.0, 3.0, -4.0])
        for faults in ("raise", "nan"):
            calls.clear()
            with self.subTest(faults=faults), self.assertRaises(LookupError) as caught:
                formula.evaluate_many({"x": xs}, faults=faults)
            self.assertEqual(str(caught.exception), "negative: -2")
            self.assertEqual(calls, [1.0, -2.0])  # the rows after it do not call it
        with self.assertRaises(LookupError):
            formula.evaluate(x=-1)
        with self.assertRaises(LookupError):
            parser.prepare("checked(-5)")  # folded while compiling
        self.assertEqual(formula.evaluate(x=2), 3)  # the parser is usable after

        parser.define_function("text", lambda a: "not a number")
        with self.assertRaises(ValueError):
            parser.prepare("text(x)").evaluate()
        with self.assertRaises(ValueError):
            parser.prepare("text(x)").evaluate_many({"x": xs})

    def test_a_data_frame_and_series(self):
        parser = embedded(x=0, y=0)
        formula = parser.prepare("x*y")
        frame = pd.DataFrame({"x": [1.0, 2.0, 3.0], "y": pd.array([4, None, 6], dtype="Int64")})
        values = formula.evaluate_many(frame)
        self.assertEqual(values[0], 4)
        self.assertTrue(math.isnan(values[1]))  # a missing value is NaN
        self.assertEqual(values[2], 18)
        np.testing.assert_array_equal(formula.evaluate_many({"x": frame["x"], "y": frame["x"]}),
                                      [1, 4, 9])
        np.testing.assert_array_equal(embedded().prepare("1").evaluate_many(frame[[]]), [1, 1, 1])


class FedVariablesTest(unittest.TestCase):
    """Every variable a formula reads gets a column or a scalar in each evaluate_many:
    none is taken from what an earlier call left, and a Series is never paired with
    another by position when their labels say otherwise."""

    def test_every_variable_read_needs_a_column_or_a_scalar(self):
        a, b = [1.0, 2.0, 3.0], [10.0, 20.0, 30.0]
        cases = [  # text, columns, scalars, values or the error and the names it must tell
            ("a*b", {"a": a, "b": b}, None, [10, 40, 90]),
            ("a*b", {"a": a}, None, (KeyError, ["b"])),  # b's last row is not reused
            ("a*b", {}, None, (KeyError, ["a", "b"])),
            ("a*b", {"a": a}, {"b": 2}, [2, 4, 6]),
            ("a*b", {"A": a}, {"B": 2}, [2, 4, 6]),  # case ignored
            ("a*b", {"a": a, "b": b}, {"b": 2}, (ValueError, ["b"])),
            ("a*b", {"a": a, "b": b}, {"B": 2}, (ValueError, ["b"])),
            ("a*b", pd.DataFrame({"a": a}), None, (KeyError, ["b"])),
            ("a*b", pd.DataFrame({"a": a}), {"b": -1}, [-1, -2, -3]),
            ("b := a*2", {"a": a}, None, [2, 4, 6]),  # b only written
            ("b := b + a", {"a": a}, None, (KeyError, ["b"])),  # read, then written
            ("b := b + a", {"a": a}, {"b": 100}, [101, 103, 106]),
            ("2*pi", {}, None, [2 * math.pi] * 3),
        ]
        for text, columns, scalars, expected in cases:
            parser = embedded(a=-7, b=-7)
            formula = parser.prepare(text)
            formula.evaluate_many({"a": [5.0], "b": [6.0]})  # the rows an earlier call left
            left = (parser.get("a"), parser.get("b"))
            with self.subTest(text=text, columns=list(columns), scalars=scalars):
                if isinstance(expected, list):
                    np.testing.assert_array_equal(
                        formula.evaluate_many(columns, rows=3, scalars=scalars), expected)
                    continue
                error, names = expected
                with self.assertRaises(error) as caught:
                    formula.evaluate_many(columns, rows=3, scalars=scalars)
                for name in names:
                    self.assertIn(name, str(caught.exception))
                # Refused before any row and before any scalar was set.
                self.assertEqual((parser.get("a"), parser.get("b")), left)

    def test_refused_scalars(self):
        formula = embedded(x=0).prepare("x + 1")
        for scalars, error in ((["x", 1], TypeError), ({"x": "1"}, TypeError),
                               ({"x": 1 + 2j}, TypeError), ({"x\0y": 1}, ValueError)):
            with self.subTest(scalars=scalars), self.assertRaises(error):
                formula.evaluate_many({}, rows=1, scalars=scalars)
        with self.assertRaises(exprparser.FormulaError):  # a built-in word, not a variable
            formula.evaluate_many({"x": [1.0]}, scalars={"sin": 1})

    def test_series_are_paired_by_position_only_on_one_index(self):
        formula = embedded(a=0, b=0).prepare("a + 10*b")
        s1 = pd.Series([1.0, 2.0, 3.0], index=[0, 1, 2])
        cases = [  # b, the values or None for ValueError
            (pd.Series([10.0, 20.0, 30.0], index=[0, 1, 2]), [101, 202, 303]),
            (pd.Series([10.0, 20.0, 30.0], index=pd.RangeIndex(3)), [101, 202, 303]),
            (pd.Series([10.0, 20.0, 30.0], index=[2, 1, 0]), None),
            (pd.Series([10.0, 20.0, 30.0], index=[5, 6, 7]), None),
            (pd.Series([10.0, 20.0, 30.0], index=["a", "b", "c"]), None),
            (np.array([10.0, 20.0, 30.0]), [101, 202, 303]),  # an array: by position
            (pd.Series([10.0, 20.0, 30.0], index=[2, 1, 0]).to_numpy(), [101, 202, 303]),
        ]
        for b, expected in cases:
            with self.subTest(b=b):
                if expected is None:
                    with self.assertRaises(ValueError) as caught:
                        formula.evaluate_many({"a": s1, "b": b})
                    self.assertIn("index", str(caught.exception))
                else:
                    np.testing.assert_array_equal(formula.evaluate_many({"a": s1, "b": b}),
                                                  expected)
        # Aligned first, the rows are those pandas pairs.
        s2 = pd.Series([10.0, 20.0, 30.0], index=[2, 1, 0])
        a, b = s1.align(s2)
        np.testing.assert_array_equal(formula.evaluate_many({"a": a, "b": b}),
                                      (s1 + 10 * s2).to_numpy())

    def test_fault_report(self):
        formula = embedded(x=0).prepare("1/x")
        xs = [1.0, 0.0, 4.0, 0.0, math.nan]  # a NaN passed on is no fault
        values, report = formula.evaluate_many({"x": xs}, faults="nan", return_faults=True)
        self.assertEqual((report.rows, report.count), (5, 2))
        self.assertEqual(report.mask.tolist(), [False, True, False, True, False])
        self.assertEqual(report.codes.tolist(), [0, exprparser.ZERO_DIVIDE, 0,
                                                 exprparser.ZERO_DIVIDE, 0])
        self.assertEqual(formula.faulted_rows, 2)
        np.testing.assert_array_equal(values, [1, math.nan, 0.25, math.nan, math.nan])
        values, report = formula.evaluate_many({"x": [2.0]}, return_faults=True)
        self.assertEqual((report.rows, report.count, values.tolist()), (1, 0, [0.5]))
        self.assertEqual((report.mask.tolist(), report.codes.tolist()), ([False], [0]))


class FormulaVariablesTest(unittest.TestCase):
    def test_read_and_written_variables(self):
        cases = [
            ("y := x*2", ("x",), ("y",)),
            ("Speed++", ("speed",), ("speed",)),  # lower-cased
            ("b + a*a + speed", ("a", "b", "speed"), ()),  # the table's order
            ("if(x > 0, y := 1, b := 2)", ("x",), ("b", "y")),
            ("2*pi + g", (), ()),
        ]
        parser = embedded(x=0, y=0, a=0, b=0, Speed=0)
        parser.define_constant("g", 9.81)
        for text, read, written in cases:
            formula = parser.prepare(text)
            with self.subTest(text=text):
                self.assertEqual(formula.read_variables, read)
                self.assertEqual(formula.written_variables, written)
        many = embedded(**{f"v{i:03}": i for i in range(200)})  # more than the first buffer
        names = tuple(f"v{i:03}" for i in range(200))
        self.assertEqual(many.prepare(" + ".join(names)).read_variables, names)
        parser.close()
        with self.assertRaises(exprparser.FormulaError):
            formula.read_variables


def double_plus(a, b):
    return a * 2 + b


def halve(a):
    """A function word that pickles by reference."""
    return a / 2


class PickleTest(unittest.TestCase):
    """A parser travels as its recipe and a formula as its parser and text; each is
    made again where it arrives."""

    def make_parser(self, **options):
        parser = exprparser.Parser(**options)
        parser.define_constant("g", 9.80665)
        parser.define_function("halve", halve)
        parser.define_function("hyp", math.hypot, argc=2)
        parser.define_function("tick", time.perf_counter, argc=0, volatile=True)
        parser.variable("h", 20)
        parser.variable("Rate", 0.25)
        return parser

    def test_parser_travels_as_its_recipe(self):
        texts = ["sqrt(2*h/g) + halve(rate)", "hyp(3, h) * rate", "x + tiny"]
        for options in ({}, {"numbers": "double"}, {"embedded": False}):
            parser = self.make_parser(**options)
            parser.variable("x", 1.0)
            parser.variable("tiny", 2.0**-53 + 2.0**-64)  # tells double from extended numbers
            for name, made in (("pickle", lambda: pickle.loads(pickle.dumps(parser))),
                               ("copy", lambda: copy.copy(parser)),
                               ("clone", lambda: parser.clone()),
                               ("deepcopy", lambda: copy.deepcopy(parser))):
                again = made()
                with self.subTest(options=options, how=name):
                    self.assertIsNot(again, parser)
                    self.assertEqual((again.embedded, again.numbers),
                                     (parser.embedded, parser.numbers))
                    self.assertEqual(repr(again), repr(parser))
                    for text in texts:
                        self.assertEqual(again.prepare(text).evaluate(),
                                         parser.prepare(text).evaluate(), text)
                    t0 = again.prepare("tick").evaluate()  # still volatile: runs each time
                    self.assertGreater(again.prepare("tick").evaluate(), t0)
                    again.set("h", 45)  # a parser of its own
                    self.assertEqual(parser.get("h"), 20)

    def test_variables_declared_by_formulas_travel(self):
        parser = exprparser.Parser(embedded=False)
        self.assertEqual(parser.prepare("total := pirce*2 + 1").evaluate() != 0, True)
        parser.prepare("n := 5").evaluate()
        parser.get("fresh")
        again = pickle.loads(pickle.dumps(parser))
        self.assertEqual(again.get("n"), 5)
        for name in ("pirce", "total", "fresh"):
            self.assertTrue(math.isnan(again.get(name)), name)
        self.assertIn("variables: pirce, total, n, fresh", repr(again))

    def test_formula_travels_with_its_parser(self):
        parser = self.make_parser(numbers="double")
        fall, scaled = parser.prepare("sqrt(2*h/g)"), parser.prepare("halve(h)*rate")
        fall2, scaled2 = pickle.loads(pickle.dumps((fall, scaled)))
        self.assertIs(fall2.parser, scaled2.parser)  # one parser made for both
        self.assertIsNot(fall2.parser, parser)
        self.assertEqual((fall2.text, fall2.evaluate(), scaled2.evaluate()),
                         (fall.text, fall.evaluate(), scaled.evaluate()))
        self.assertEqual(fall2.read_variables, ("h",))
        shallow, deep = copy.copy(fall), copy.deepcopy(fall)
        self.assertIs(shallow.parser, parser)
        self.assertIsNot(deep.parser, parser)
        self.assertEqual(deep.evaluate(), fall.evaluate())

    def test_what_cannot_travel_is_named(self):
        def nested(a):
            return a

        for fn in (lambda a: a, nested):
            parser = exprparser.Parser()
            parser.define_function("mine", fn)
            with self.subTest(fn=fn), self.assertRaises(pickle.PicklingError) as caught:
                pickle.dumps(parser.prepare("mine(1)"))
            self.assertIn("'mine'", str(caught.exception))
            self.assertIn(fn.__qualname__, str(caught.exception))
            self.assertIsInstance(copy.deepcopy(parser), exprparser.Parser)  # copies keep fn
        closed = exprparser.Parser()
        closed.close()
        with self.assertRaises(pickle.PicklingError) as caught:
            pickle.dumps(closed)
        self.assertIn("closed", str(caught.exception))

    def test_a_pickler_of_its_own_takes_functions_its_way(self):
        try:
            import cloudpickle
        except ImportError:
            self.skipTest("no cloudpickle")
        parser = exprparser.Parser()
        parser.variable("x", 3)
        parser.define_function("mine", lambda a: a * 10)
        formula = pickle.loads(cloudpickle.dumps(parser.prepare("mine(x) + 1")))
        self.assertEqual(formula.evaluate(), 31)


class InputTest(unittest.TestCase):
    """Names, texts and values from the host: what the library would cut or convert
    silently is refused before it is called."""

    def test_a_nul_in_a_name_or_a_text(self):
        # The library reads a name or a text up to its first NUL: "x\0junk" would set
        # x, and "x*10\0+1000" would be x*10.
        frame = pd.DataFrame({"x": [5.0]})
        calls = [
            ("set", lambda parser: parser.set("x\0junk", 5)),
            ("get", lambda parser: parser.get("x\0junk")),
            ("define_constant", lambda parser: parser.define_constant("c\0d", 1)),
            ("define_function", lambda parser: parser.define_function("ab\0cd", lambda a: a)),
            ("prepare", lambda parser: parser.prepare("x*10\0+1000")),
            ("evaluate", lambda parser: parser.prepare("x").evaluate(**{"x\0junk": 5})),
            ("evaluate_many", lambda parser: parser.prepare("x").evaluate_many({"x\0y": [1.0]})),
            ("eval_frame", lambda parser: exprparser.eval_frame("x*10\0+1000", frame)),
        ]
        for name, call in calls:
            parser = embedded(x=0)
            with self.subTest(name), self.assertRaises(ValueError) as caught:
                call(parser)
            self.assertIn("NUL", str(caught.exception))
            self.assertEqual(parser.get("x"), 0)
            for text in ("ab(1)", "c"):  # nothing defined under the name before the NUL
                with self.assertRaises(exprparser.FormulaError):
                    parser.prepare(text)

    def test_values_are_real_numbers(self):
        refused = ["1.5", b"1.5", 1 + 2j, np.complex128(1), np.complex64(1),
                   np.datetime64("2020-01-01"), np.timedelta64(5, "s"), np.array("1.5")]
        taken = [(True, 1.0), (3, 3.0), (np.int8(-3), -3.0), (np.uint64(2**63), 2.0**63),
                 (np.float32(1.5), 1.5), (np.float64(math.inf), math.inf),
                 (fractions.Fraction(3, 2), 1.5), (decimal.Decimal("2.5"), 2.5)]
        sets = [("set", lambda parser, value: parser.set("x", value)),
                ("evaluate", lambda parser, value: parser.prepare("x").evaluate(x=value)),
                ("define_constant", lambda parser, value: parser.define_constant("c", value))]
        for name, call in sets:
            for value in refused:
                parser = embedded(x=0)
                with self.subTest(name, value=value), self.assertRaises(TypeError) as caught:
                    call(parser, value)
                self.assertIn(type(value).__name__, str(caught.exception))
                self.assertEqual(parser.get("x"), 0)
            for value, expected in taken:
                parser = embedded(x=0)
                with self.subTest(name, value=value):
                    call(parser, value)
                    self.assertEqual(parser.prepare("c" if name == "define_constant" else "x")
                                     .evaluate(), expected)

    def test_argc_is_an_integer(self):
        parser = exprparser.Parser()
        for argc in (2.7, 2.0, "2", np.float64(1)):
            with self.subTest(argc=argc), self.assertRaises(TypeError):
                parser.define_function("f", lambda *a: sum(a), argc=argc)
        parser.define_function("two", lambda *a: sum(a), argc=np.int64(2))
        self.assertEqual(parser.prepare("two(3, 4)").evaluate(), 7)


class ColumnTypeTest(unittest.TestCase):
    """A column is taken only when it holds numbers, each row as it is."""

    def test_columns_that_are_not_numbers(self):
        cases = [
            ("complex", np.array([1 + 2j, 3 + 0j]), TypeError),
            ("complex list", [1 + 2j, 3.0], TypeError),
            ("number texts", ["1.5", "2"], TypeError),
            ("number texts in an array", np.array(["1.5", "2"]), TypeError),
            ("bytes", np.array([b"1", b"2"]), TypeError),
            ("dates", np.array(["2020-01-01", "2020-01-02"], dtype="datetime64[D]"), TypeError),
            ("durations", np.array([1, 2], dtype="timedelta64[s]"), TypeError),
            ("objects", np.array([1.0, 2.0], dtype=object), TypeError),
            ("None in a list", [1.0, None], TypeError),
            ("object Series", pd.Series([1.0, 2.0], dtype=object), TypeError),
            ("string Series", pd.Series(["1.5", "2"], dtype="string"), TypeError),
            ("category Series", pd.Series([1.0, 2.0], dtype="category"), TypeError),
            ("dates with a zone", pd.Series(pd.to_datetime(["2020-01-01"] * 2, utc=True)),
             TypeError),
            ("masked", np.ma.array([1.0, 99.0], mask=[False, True]), ValueError),
        ]
        formula = embedded(x=0, y=0).prepare("x + 2*y")
        for name, values, error in cases:
            with self.subTest(name), self.assertRaises(error) as caught:
                formula.evaluate_many({"x": [1.0, 2.0], "y": values})
            self.assertIn("'y'", str(caught.exception))

    def test_numbers_of_every_kind(self):
        cases = [
            ("bools", np.array([True, False]), [1, 0]),
            ("int8", np.array([-3, 4], dtype=np.int8), [-3, 4]),
            ("uint64", np.array([2**63, 1], dtype=np.uint64), [2.0**63, 1]),
            ("float32", np.array([1.5, -2.25], dtype=np.float32), [1.5, -2.25]),
            ("big-endian", np.array([1.5, 2.0], dtype=">f8"), [1.5, 2.0]),
            ("list of ints", [1, 2], [1, 2]),
            ("nullable ints", pd.array([1, None], dtype="Int64"), [1, math.nan]),
            ("nullable bools", pd.Series([True, None], dtype="boolean"), [1, math.nan]),
            ("sparse", pd.Series([0.0, 3.0], dtype="Sparse[float64]"), [0, 3]),
            ("masked, none masked", np.ma.array([1.0, 2.0], mask=[False, False]), [1, 2]),
            ("masked, filled", np.ma.array([1.0, 99.0], mask=[False, True]).filled(np.nan),
             [1, math.nan]),
        ]
        formula = embedded(x=0).prepare("x")
        for name, values, expected in cases:
            with self.subTest(name):
                np.testing.assert_array_equal(formula.evaluate_many({"x": values}), expected)

    def test_rows_is_an_integer(self):
        formula = embedded().prepare("1")
        np.testing.assert_array_equal(formula.evaluate_many({}, rows=np.int64(2)), [1, 1])
        with self.assertRaises(TypeError):
            formula.evaluate_many({}, rows=2.5)


def chunked(first, growth=1):
    """evaluate_many's chunks of rows: a first one of first rows, then at most growth
    times the one before (with growth 1, none larger than the first)."""
    return mock.patch.multiple(exprparser, _FIRST_CHUNK_ROWS=first,
                               _FIRST_CHUNK_ROWS_WITH_BODIES=first, _CHUNK_GROWTH=growth)


ONE_CALL = 1 << 40


def interrupt_after(seconds):
    """Sends SIGINT to this process after seconds, from another thread; gives the
    timer and the list that gets the time it was sent."""
    sent = []

    def interrupt():
        sent.append(time.perf_counter())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, interrupt)
    timer.start()
    return timer, sent


class LongCallTest(unittest.TestCase):
    """evaluate_many runs its rows in chunks: a long call answers Ctrl-C, and ends after
    a function word raised, within a fraction of a second; the chunks give the rows
    of one call, bit for bit."""

    def test_chunks_give_the_rows_of_one_call(self):
        # Chunks of one block, of three, of 32, and one call over all rows give the
        # same values, faulting rows, error, variables and calls of function words.
        rows = 40_000
        xs = np.linspace(-3, 9, rows)
        xs[1500::997] = 0  # ln(0) and 1/0, the first in the third block
        calls = []

        def logged(a):
            calls.append(a)
            return a * 3

        cases = [  # numbers, text, faults, threads, what the rows give
            ("extended", "sqrt(x)*ln(x) + 1", "nan", 1, "faults"),
            ("double", "sqrt(x)*ln(x) + 1", "nan", 1, "faults"),
            ("extended", "sqrt(x)*ln(x) + 1", "nan", 0, "faults"),
            ("double", "sin(x)*cos(x) + sqrt(abs(x))/x", "nan", 0, "faults"),
            ("extended", "1/x", "raise", 0, "error"),
            ("double", "1/x", "raise", 2, "error"),
            ("extended", "s := s + x", "raise", 1, "values"),  # each row reads the one before
            ("extended", "logged(x) + 1/x", "nan", 0, "faults"),  # row by row
        ]
        for numbers, text, faults, threads, gives in cases:
            runs = []
            for first in (ONE_CALL, 512, 3 * 512, 32 * 512):
                parser = exprparser.Parser(numbers=numbers)
                parser.variable("x", 0)
                parser.variable("s", 0)
                parser.define_function("logged", logged)
                formula = parser.prepare(text)
                calls.clear()
                values, error = None, None
                with chunked(first):
                    try:
                        values = formula.evaluate_many({"x": xs}, faults=faults,
                                                       threads=threads,
                                                       scalars={"s": 0}).view(np.uint64)
                    except exprparser.Error as caught:
                        error = (type(caught), str(caught), caught.row)
                runs.append((values, error, formula.faulted_rows, parser.get("x"),
                             parser.get("s"), list(calls)))
            whole = runs[0]
            with self.subTest(numbers=numbers, text=text, threads=threads):
                self.assertEqual(whole[1] is not None, gives == "error")
                self.assertEqual(whole[2] > 0, gives == "faults")
                if "logged" in text:  # every row, a block with a faulting row twice
                    called, given = collections.Counter(whole[5]), collections.Counter(xs)
                    self.assertEqual(called.keys(), given.keys())
                    self.assertTrue(all(given[a] <= n <= 2 * given[a] for a, n in called.items()))
            for first, run in zip((512, 3 * 512, 32 * 512), runs[1:]):
                with self.subTest(numbers=numbers, text=text, threads=threads, first=first):
                    if whole[0] is None:
                        self.assertIsNone(run[0])
                    else:
                        np.testing.assert_array_equal(run[0], whole[0])
                    self.assertEqual(run[1:], whole[1:])

    def test_the_first_fault_in_row_order_raises(self):
        xs = np.arange(1.0, 20_001.0)
        xs[1300], xs[2000] = -10, 0  # sqrt(-5) in the third 512-row chunk, 1/0 in the fourth
        xs[2500] = math.nan  # no fault: its row's code is 0
        formula = embedded(x=0).prepare("1/x + sqrt(x + 5)")
        for first in (ONE_CALL, 512):
            with self.subTest(first=first), chunked(first):
                # The row counted over the whole call, not in the chunk that raised.
                with self.assertRaises(exprparser.InvalidOperation) as caught:
                    formula.evaluate_many({"x": xs})
                self.assertEqual(caught.exception.row, 1300)
                self.assertEqual(caught.exception.message,
                                 "Invalid floating point operation at row 1300")
                # The mask and codes put together over the chunks.
                _, report = formula.evaluate_many({"x": xs}, faults="nan", return_faults=True)
                self.assertEqual(np.flatnonzero(report.mask).tolist(), [1300, 2000])
                self.assertEqual(np.flatnonzero(report.codes).tolist(), [1300, 2000])
                self.assertEqual(report.codes[[1300, 2000]].tolist(),
                                 [exprparser.INVALID_OP, exprparser.ZERO_DIVIDE])

    def test_ctrl_c_ends_a_long_call(self):
        # Rows of about 8 seconds (from the speed of a sample), interrupted after 0.2.
        heavy = " + ".join(f"sin(x*{k})*cos(x/{k})" for k in range(1, 9))
        cases = [("built-in words", heavy), ("a function word", heavy + " + add1(x)")]
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        for name, text in cases:
            parser = embedded(x=0.7)
            parser.define_function("add1", lambda a: a + 1)
            formula = parser.prepare(text)
            began = time.perf_counter()
            formula.evaluate_many({}, rows=20_000, scalars={"x": 0.7})
            rows = min(4_000_000, int(8 / ((time.perf_counter() - began) / 20_000)))
            timer, sent = interrupt_after(0.2)
            try:
                with self.subTest(name), self.assertRaises(KeyboardInterrupt):
                    formula.evaluate_many({}, rows=rows, scalars={"x": 0.7})
                    self.fail(f"{rows} rows ran before the interrupt")
                answered = time.perf_counter()
            finally:
                timer.cancel()
                timer.join()
            with self.subTest(name):
                self.assertLess(answered - sent[0], 1.0)
                self.assertEqual(formula.evaluate(), parser.prepare(text).evaluate())  # usable

    def test_other_unraisable_exceptions_go_to_the_hook_before(self):
        class Unraisable:
            def __del__(self):
                raise RuntimeError("from __del__")

        exprparser.Parser().define_function("f", lambda: 1.0)  # the hook is in place
        seen = []
        with mock.patch.object(exprparser, "_hook_before", seen.append):
            Unraisable()
        self.assertEqual([str(unraisable.exc_value) for unraisable in seen], ["from __del__"])

    def test_a_raising_function_ends_the_call(self):
        # x is the row's number, so after the call x tells the last row run.
        rows = 2_000_000
        xs = np.arange(float(rows))
        calls = []

        def check(a):
            calls.append(a)
            if a == raising:
                raise LookupError(f"row {a:g}")
            return a

        parser = embedded(x=0)
        parser.define_function("check", check)
        formula = parser.prepare("check(x) + 1")
        for raising in (0, 300_000):
            for faults in ("raise", "nan"):
                calls.clear()
                with self.subTest(raising=raising, faults=faults), \
                        self.assertRaises(LookupError) as caught:
                    formula.evaluate_many({"x": xs}, faults=faults)
                self.assertEqual(str(caught.exception), f"row {raising}")
                self.assertEqual(calls, list(xs[:raising + 1]))
                last = parser.get("x")
                if faults == "raise":
                    self.assertEqual(last, raising)  # no row after it
                else:  # the rest of its chunk, at most
                    self.assertLess(last - raising, 2**16 if raising == 0 else 2**18)


class EvalFrameTest(unittest.TestCase):
    def test_columns_are_variables(self):
        frame = pd.DataFrame({"price": [10.0, 20.0, 2.5], "Qty": [3, 0, 3],
                              "name": ["a", "b", "c"], "sin": [1.0, 2.0, 3.0],
                              "not a name": [1, 2, 3]},
                             index=[7, 8, 9])
        values = exprparser.eval_frame("price*qty + sin(0)", frame)
        self.assertIsInstance(values, pd.Series)
        self.assertEqual(list(values.index), [7, 8, 9])
        self.assertEqual(values.tolist(), [30, 0, 7.5])
        with self.assertRaises(TypeError) as caught:
            exprparser.eval_frame("name + 1", frame)  # read, and not numbers: refused
        self.assertIn("'name'", str(caught.exception))
        self.assertEqual(exprparser.eval_frame("2^3", frame).tolist(), [8, 8, 8])

    def test_labels_that_name_no_column_or_two(self):
        # A label with a NUL is no name: not a variable, whatever precedes the NUL.
        self.assertEqual(exprparser.eval_frame("x", pd.DataFrame({"x": [1.0, 2.0],
                                                                  "x\0y": [100.0, 200.0]})
                                               ).tolist(), [1, 2])
        with self.assertRaises(exprparser.FormulaError):
            exprparser.eval_frame("x", pd.DataFrame({"x\0y": [100.0, 200.0]}))
        # One label on two columns: refused where the text names it, whatever the columns
        # hold; harmless elsewhere.
        frames = [pd.DataFrame([[1.0, 2.0, 3.0]], columns=["x", "x", "y"]),
                  pd.DataFrame([[1.0, "a", 3.0]], columns=["x", "x", "y"])]
        for frame in frames:
            with self.subTest(dtypes=list(frame.dtypes)), self.assertRaises(ValueError) as caught:
                exprparser.eval_frame("x + y", frame)
            self.assertIn("'x'", str(caught.exception))
            self.assertEqual(exprparser.eval_frame("y * 2", frame).tolist(), [6])

    def test_faults(self):
        frame = pd.DataFrame({"x": [1.0, 0.0, -1.0]})
        with self.assertRaises(ZeroDivisionError):
            exprparser.eval_frame("1/x", frame)
        values = exprparser.eval_frame("1/x", frame, faults="nan")
        self.assertEqual(values[0], 1)
        self.assertTrue(math.isnan(values[1]))
        self.assertEqual(values[2], -1)


class FrameNamesTest(unittest.TestCase):
    """How a formula names the columns of a frame: plainly, in backticks, through
    names; and errors told in the text as written."""

    frame = pd.DataFrame({"min": [1.0, 2.0], "my col": [10.0, 20.0], "Größe": [100.0, 200.0],
                          "it's": [3.0, 4.0], "x": [5.0, 6.0], 7: [0.5, 0.25],
                          "cat": ["a", "b"]})

    def test_columns_are_reached(self):
        cases = [  # text, names, values
            ("`min` * 2", None, [2, 4]),
            ("`my col` + x", None, [15, 26]),
            ("`Größe` / 100", None, [1, 2]),
            ("`it's` + ('it`s' = 'it`s')", None, [4, 5]),  # a quote in a label, a ` in a string
            ("min(`min`, x) + max(x, `my col`)", None, [11, 22]),  # a word and a column
            ("x + X + `x`", None, [15, 18]),
            ("half * 2", {"half": 7}, [1, 0.5]),  # a label that is no str
            ("x * 2", {"x": "my col"}, [20, 40]),  # names before labels
            ("size + `Größe`", {"Size": "Größe"}, [200, 400]),
            ("sqrt(x*x) + `cat` * 0", None, TypeError),  # read: refused
            ("x", None, [5, 6]),  # cat not read: not looked at
        ]
        for text, names, expected in cases:
            with self.subTest(text=text, names=names):
                if expected is TypeError:
                    with self.assertRaises(TypeError) as caught:
                        exprparser.eval_frame(text, self.frame, names=names)
                    self.assertIn("'cat'", str(caught.exception))
                    continue
                values = exprparser.eval_frame(text, self.frame, names=names)
                self.assertEqual(values.tolist(), expected)
                self.assertEqual(values.dtype, np.float64)

    def test_errors_are_told_in_the_text_as_written(self):
        cases = [  # text, names, error, position, token, words of the message
            ("min * 2", None, exprparser.FormulaError, 1, "min", ["Missing (", "`min`"]),
            ("`my col` +", None, exprparser.FormulaError, 10, "+", []),
            ("x + `my col`(2)", None, exprparser.FormulaError, 5, "`my col`",
             ["`my col` is an unknown function"]),
            ("`Größe` + )", None, exprparser.FormulaError, 13, ")", []),  # bytes, as the library
            ("`my col", None, exprparser.FormulaError, 1, "`", ["backtick"]),
            ("x + `` + 1", None, exprparser.FormulaError, 5, "``", ["No column label"]),
            ("nope + 1", None, exprparser.FormulaError, 1, "nope", ["Unknown name 'nope'"]),
            ("1/0 + `min`", None, exprparser.ZeroDivide, 0, "", ["division by zero"]),
            ("`nope` + 1", None, KeyError, None, None, ["'nope'"]),
            ("half", {"half": "nope"}, KeyError, None, None, ["'nope'", "half"]),
            ("sin + 1", {"sin": "x"}, exprparser.FormulaError, None, None, ["'sin'"]),
            ("x", {"a b": "x"}, ValueError, None, None, ["'a b'"]),
        ]
        for text, names, error, position, token, words in cases:
            with self.subTest(text=text), self.assertRaises(error) as caught:
                exprparser.eval_frame(text, self.frame, names=names)
            for word in words:
                self.assertIn(word, str(caught.exception))
            if position is not None:
                self.assertEqual((caught.exception.position, caught.exception.token),
                                 (position, token))

    def test_a_name_of_two_columns_is_refused(self):
        frame = pd.DataFrame([[1.0, 2.0, 3.0, 4.0]], columns=["x", "X", "y", "y"])
        for text, shown in (("x + 1", ["'x'", "'X'", "backticks"]), ("`y`", ["'y'"]),
                            ("z", ["'y'"])):
            with self.subTest(text=text), self.assertRaises(ValueError) as caught:
                exprparser.eval_frame(text, frame, names={"z": "y"})
            for word in shown:
                self.assertIn(word, str(caught.exception))
        self.assertEqual(exprparser.eval_frame("`X` - `x`", frame).tolist(), [1])

    def test_functions_constants_and_options(self):
        frame = pd.DataFrame({"x": [1.0, 4.0], "f": [100.0, 200.0], "k": [-1.0, -1.0]})
        words = {"functions": {"f": halve, "twice": lambda a: 2 * a}, "constants": {"k": 2}}
        self.assertEqual(exprparser.eval_frame("f(x) + twice(k) + `f` + `k`", frame, **words)
                         .tolist(), [103.5, 205])  # the words first, the columns in backticks
        with self.assertRaises(LookupError):
            exprparser.eval_frame("bad(x)", frame,
                                  functions={"bad": lambda a: {}["missing"]})
        one = pd.DataFrame({"x": [1.0], "tiny": [2.0**-53 + 2.0**-64]})
        for numbers, expected in (("extended", 1.0), ("double", 1.0 + 2.0**-52)):
            with self.subTest(numbers=numbers):
                self.assertEqual(exprparser.eval_frame("x + tiny", one, numbers=numbers)[0],
                                 expected)
        refused = [({"faults": "ignore"}, ValueError), ({"threads": -1}, ValueError),
                   ({"threads": 1.5}, TypeError), ({"functions": [halve]}, TypeError),
                   ({"numbers": "float"}, ValueError), ({"names": ["x"]}, TypeError)]
        for options, error in refused:
            with self.subTest(options=options), self.assertRaises(error):
                exprparser.eval_frame("x", frame, **options)

    def test_fault_report(self):
        frame = pd.DataFrame({"x": [1.0, 0.0, -1.0]}, index=[10, 20, 30])
        values, report = exprparser.eval_frame("1/x", frame, faults="nan", return_faults=True)
        self.assertEqual(list(values.index), [10, 20, 30])
        self.assertEqual((report.rows, report.count), (3, 1))
        self.assertEqual(report.mask.tolist(), [False, True, False])
        self.assertEqual(report.codes.tolist(), [0, exprparser.ZERO_DIVIDE, 0])
        self.assertTrue(math.isnan(values[20]))
        for threads in (1, 2, 0):
            with self.subTest(threads=threads):
                again = exprparser.eval_frame("1/x", frame, "nan", threads=threads)
                np.testing.assert_array_equal(again.to_numpy(), values.to_numpy())


class FrameAccessorTest(unittest.TestCase):
    def test_eval(self):
        frame = pd.DataFrame({"price": [10.0, 20.0], "qty": [3, 0], "unit price": [1.0, 2.0]})
        values = frame.exprparser.eval("price*qty + `unit price`")
        pd.testing.assert_series_equal(values, exprparser.eval_frame("price*qty + `unit price`",
                                                                     frame))
        values, report = frame.exprparser.eval("price/qty", faults="nan", return_faults=True)
        self.assertEqual((values[0], report.count), (10 / 3, 1))

    def test_assign(self):
        frame = pd.DataFrame({"x": [1.0, 2.0, 0.0], "label": ["a", "b", "c"]}, index=[5, 6, 7])
        result = frame.exprparser.assign(y="x*2", z="y + x")  # z reads y, made before it
        self.assertEqual(list(result.columns), ["x", "label", "y", "z"])
        self.assertEqual(result["z"].tolist(), [3, 6, 0])
        self.assertEqual(list(frame.columns), ["x", "label"])  # a copy, as DataFrame.assign
        self.assertEqual(list(result.index), [5, 6, 7])
        self.assertEqual(result["label"].tolist(), ["a", "b", "c"])

        # Labels that are no keyword, or are named as options; a column replaced
        # reads its values from before.
        result = frame.exprparser.assign({"faults": "x + 1", "x / 2": "x/2"}, x="x*10")
        self.assertEqual(result["faults"].tolist(), [2, 3, 1])
        self.assertEqual(result["x / 2"].tolist(), [0.5, 1, 0])
        self.assertEqual(result["x"].tolist(), [10, 20, 0])

        result, reports = frame.exprparser.assign(inverse="1/x", twice="inverse*2",
                                                  faults="nan", return_faults=True)
        self.assertEqual({label: report.count for label, report in reports.items()},
                         {"inverse": 1, "twice": 0})
        self.assertTrue(math.isnan(result["twice"][7]))
        # The NaN twice reads from inverse is no fault of its own; rows by position.
        self.assertEqual({label: report.codes.tolist() for label, report in reports.items()},
                         {"inverse": [0, 0, exprparser.ZERO_DIVIDE], "twice": [0, 0, 0]})
        with self.assertRaises(ZeroDivisionError) as caught:
            frame.exprparser.assign(inverse="1/x")
        self.assertEqual(caught.exception.row, 2)
        with self.assertRaises(TypeError):
            frame.exprparser.assign(bad=3)
        with self.assertRaises(TypeError):
            frame.exprparser.assign(bad="label * 2")

    def test_registered_when_pandas_comes_after(self):
        # Importing the package leaves pandas unimported; importing pandas later
        # registers the accessor.
        code = ("import sys, exprparser\n"
                "assert 'pandas' not in sys.modules\n"
                "import pandas\n"
                "print(pandas.DataFrame({'x': [1.0, 2.0]}).exprparser.eval('x + 1').tolist())")
        run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True)
        self.assertEqual(run.stdout, "[2.0, 3.0]\n")


class ConventionsTest(unittest.TestCase):
    """What a Python user looks for: docstrings, type hints, py.typed, help and repr."""

    def public_callables(self):
        """(qualified name, object) of every public class, function, method and
        property of the package, exprparser.dask included."""
        try:
            import exprparser.dask as dask_module
        except ImportError:  # no Dask: its module cannot be imported
            dask_module = None
        found = []
        modules = [(exprparser, exprparser.__all__)]
        if dask_module is not None:
            modules.append((dask_module, dask_module.__all__))
        for module, names in modules:
            for name in names:
                value = getattr(module, name)
                if inspect.isclass(value) or inspect.isfunction(value):
                    found.append((f"{module.__name__}.{name}", value))
                if inspect.isclass(value):
                    for member, attribute in vars(value).items():
                        if member.startswith("_") and member != "__init__":
                            continue
                        if isinstance(attribute, property):
                            attribute = attribute.fget
                        if inspect.isfunction(attribute):
                            found.append((f"{module.__name__}.{name}.{member}", attribute))
        return found

    def test_docstrings_and_type_hints(self):
        for name, value in self.public_callables():
            with self.subTest(name=name):
                if not name.endswith("__init__"):
                    self.assertTrue(inspect.getdoc(value), "no docstring")
                if inspect.isfunction(value):
                    signature = inspect.signature(value)
                    unannotated = [p.name for p in signature.parameters.values()
                                   if p.annotation is p.empty and p.name != "self"]
                    self.assertEqual(unannotated, [], "parameters without a type hint")
                    if not name.endswith("__init__"):
                        self.assertIsNot(signature.return_annotation, signature.empty,
                                         "no return type hint")

    def test_typed_package(self):
        folder = os.path.dirname(exprparser.__file__)
        for name in ("py.typed", "dask.py", "_frames.py"):
            self.assertTrue(os.path.isfile(os.path.join(folder, name)), name)

    def test_help_leads_with_the_parser_and_formula(self):
        first = exprparser.__doc__.split("\n\n")[1]
        self.assertIn("Parser", first)
        self.assertIn("Formula", first)
        self.assertLess(exprparser.__all__.index("Parser"), exprparser.__all__.index("Error"))

    def test_repr(self):
        parser = exprparser.Parser(numbers="double")
        self.assertEqual(repr(parser), "<exprparser.Parser embedded=True numbers='double'>")
        parser.define_constant("g", 9.81)
        parser.define_function("halve", halve)
        for i in range(10):
            parser.variable(f"v{i}", i)
        self.assertEqual(repr(parser), "<exprparser.Parser embedded=True numbers='double'; "
                         "constants: g; functions: halve; variables: v0, v1, v2, v3, v4, v5, "
                         "v6, v7, ... (10 in all)>")
        self.assertEqual(repr(parser.prepare("v1 + g")), "<exprparser.Formula 'v1 + g'>")
        parser.close()
        self.assertEqual(repr(parser), "<exprparser.Parser closed>")


def readme_block(heading):
    """The first fenced code block after heading in README.md."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    section = text[text.index(f"\n{heading}\n"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


class ReadmeTest(unittest.TestCase):
    def test_blocks_are_the_example_files(self):
        for heading, name in (("### From Python", "basics.py"),
                              ("### On a Dask cluster", "cluster.py")):
            with self.subTest(heading=heading), \
                    open(os.path.join(EXAMPLES, name), encoding="utf-8") as example:
                self.assertEqual(readme_block(heading), example.read())

    def test_python_example_prints_what_it_says(self):
        run = subprocess.run([sys.executable, os.path.join(EXAMPLES, "basics.py")],
                             capture_output=True, text=True, check=True)
        self.assertEqual(run.stdout, EXPECTED_BASICS)


EXPECTED_BASICS = """\
2.01962 s
3.02943 s
45.0
Unknown name 'pirce' at 3: pirce
2 rows faulted: [0.6931471805599453, nan, nan]
[0.6931471805599453, 0.0, 0.0]
ZeroDivisionError: Floating point division by zero
KeyError: 'no rate for 3'
[12.0, 22.0, 4.5]
fee left out: KeyError
[30.0, 0.0, 7.5]
[31.0, 1.0, 8.5]
[10.33, nan, 2.83] (1 row faulted)
"""

if __name__ == "__main__":
    unittest.main()
