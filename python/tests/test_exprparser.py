"""The Python module over the C interface: every call, errors with their place, the
classes of faults, NaN mode, functions of the program that raise, pandas input, and
the README's example (the same text as python/examples/basics.py, run here)."""
import decimal
import fractions
import gc
import itertools
import math
import os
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
        parser.set(name, value)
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
        parser.set("fresh", math.nan)
        self.assertTrue(math.isnan(parser.get("fresh")))
        with self.assertRaises(exprparser.FormulaError) as caught:
            parser.get("pirce")
        self.assertEqual(str(caught.exception), "Unknown name 'pirce'")
        with self.assertRaises(exprparser.FormulaError):
            parser.set("sin", 1)  # a built-in word
        with self.assertRaises(TypeError):
            parser.set(1, 1)

    def test_design_defaults(self):
        parser = exprparser.Parser(embedded=False)
        self.assertTrue(math.isnan(parser.get("fresh")))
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

    def test_functions_run_under_the_fault_checks(self):
        parser = embedded(x=math.nan)
        parser.define_function("negative", lambda a: float(a < 0))
        with self.assertRaises(exprparser.InvalidOperation):
            parser.prepare("negative(x)").evaluate()  # NaN compared
        np.testing.assert_array_equal(
            parser.prepare("negative(x)").evaluate_many({"x": [1.0, -1.0, math.nan]},
                                                        faults="nan"),
            [0.0, 1.0, math.nan])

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
            parser.set("x", 1.0)
            parser.set("tiny", 2.0**-53 + 2.0**-64)
            self.assertEqual(parser.numbers, numbers)
            for text, extended, double in cases:
                expected = double if numbers == "double" else extended
                formula = parser.prepare(text)
                with self.subTest(numbers=numbers, text=text):
                    self.assertEqual(formula.evaluate(), expected)
                    self.assertEqual(formula.evaluate_many({}, rows=2).tolist(), [expected] * 2)
            with self.assertRaises(exprparser.ZeroDivide):
                parser.prepare("1/(x-1)").evaluate()
            with self.assertRaises(exprparser.Overflow):
                parser.prepare("x*1e308*10").evaluate()
        self.assertTrue(math.isnan(
            exprparser.Parser(embedded=False, numbers="double").prepare("pirce").evaluate()))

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
        self.assertEqual(formula.evaluate(z=1), 16)  # z is new: declared, as set does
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

        # The first faulting row in row order raises: 1/0 at row 1000, sqrt(-5) at row 3000.
        xs = np.arange(1.0, 4097.0)
        xs[1000], xs[3000] = 0, -10
        with self.assertRaises(ZeroDivisionError):
            parser.prepare("1/x + sqrt(x + 5)").evaluate_many({"x": xs}, threads=2)

        with self.assertRaises(ValueError) as caught:
            logs.evaluate_many({"x": xs}, threads=-1)
        self.assertIn("-1", str(caught.exception))
        with self.assertRaises(TypeError):
            logs.evaluate_many({"x": xs}, threads=1.5)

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
                parser.set("x", 0)
                parser.set("s", 0)
                parser.define_function("logged", logged)
                formula = parser.prepare(text)
                calls.clear()
                values, error = None, None
                with chunked(first):
                    try:
                        values = formula.evaluate_many({"x": xs}, faults=faults,
                                                       threads=threads).view(np.uint64)
                    except exprparser.Error as caught:
                        error = (type(caught), str(caught))
                runs.append((values, error, formula.faulted_rows, parser.get("x"),
                             parser.get("s"), list(calls)))
            whole = runs[0]
            with self.subTest(numbers=numbers, text=text, threads=threads):
                self.assertEqual(whole[1] is not None, gives == "error")
                self.assertEqual(whole[2] > 0, gives == "faults")
                if "logged" in text:  # every row, in row order (a faulting one twice)
                    self.assertEqual([a for a, _ in itertools.groupby(whole[5])], list(xs))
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
        formula = embedded(x=0).prepare("1/x + sqrt(x + 5)")
        for first in (ONE_CALL, 512):
            with self.subTest(first=first), chunked(first), \
                    self.assertRaises(exprparser.InvalidOperation):
                formula.evaluate_many({"x": xs})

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
            formula.evaluate_many({}, rows=20_000)
            rows = min(4_000_000, int(8 / ((time.perf_counter() - began) / 20_000)))
            timer, sent = interrupt_after(0.2)
            try:
                with self.subTest(name), self.assertRaises(KeyboardInterrupt):
                    formula.evaluate_many({}, rows=rows)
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
        with self.assertRaises(exprparser.FormulaError):
            exprparser.eval_frame("name + 1", frame)  # not numeric: no variable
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
[30.0, 0.0, 7.5]
"""

if __name__ == "__main__":
    unittest.main()
