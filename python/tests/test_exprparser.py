"""The Python module over the C interface: every call, errors with their place, the
classes of faults, NaN mode, functions of the program that raise, pandas input, and
the README's example (the same text as python/examples/basics.py, run here)."""
import gc
import math
import os
import re
import subprocess
import sys
import threading
import unittest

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
