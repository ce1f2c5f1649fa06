import math

import numpy as np
import pandas as pd

import exprparser

parser = exprparser.Parser()  # embedded: unknown names refused, constants read-only

# Words of the program's own; a function's argument count is read from its signature.
parser.define_constant("g", 9.80665)
parser.define_function("lnor0", lambda x: math.log(x) if x > 0 else 0.0)
parser.variable("h", 20)
parser.variable("x")

# Compiled once, run as often as needed. Prints "2.01962 s", "3.02943 s", "45.0".
fall = parser.prepare("sqrt(2*h/g)")
print(f"{fall.evaluate():.6g} s")
print(f"{fall.evaluate(h=45):.6g} s")  # sets h first
print(parser.get("h"))

# A formula that does not compile: a ValueError with the place of the token at
# fault. Prints "Unknown name 'pirce' at 3: pirce".
try:
    parser.prepare("2*pirce + 1")
except exprparser.FormulaError as error:
    print(f"{error} at {error.position}: {error.token}")

# A column of rows at once, in one call; faults="nan" gives a faulting row a NaN
# (ln faults for x <= 0; lnor0 tests first, as "if(x > 0, ln(x), 0)" does: if
# computes only the branch it takes). Prints
# "2 rows faulted: [0.6931471805599453, nan, nan]", then "[0.6931471805599453, 0.0, 0.0]".
xs = np.array([2.0, 0.0, -1.0])
logs = parser.prepare("ln(x)")
values = logs.evaluate_many({"x": xs}, faults="nan")
print(f"{logs.faulted_rows} rows faulted: {values.tolist()}")
print(parser.prepare("lnor0(x)").evaluate_many({"x": xs}).tolist())

# Faults while running raise Python's own classes. Prints
# "ZeroDivisionError: Floating point division by zero".
try:
    parser.prepare("1/(h-45)").evaluate()
except ZeroDivisionError as error:
    print(f"ZeroDivisionError: {error}")


# What a function of the program raises comes out of the call that ran it.
# Prints "KeyError: 'no rate for 3'".
def rate(code):
    raise KeyError(f"no rate for {code:g}")


parser.define_function("rate", rate)
try:
    parser.prepare("rate(x)").evaluate(x=3)
except KeyError as error:
    print(f"KeyError: {error}")

# Every variable a formula reads gets a column or a scalar, in each call: one left
# out raises KeyError before any row runs. Prints "[12.0, 22.0, 4.5]", then
# "fee left out: KeyError".
parser.variable("price")
parser.variable("fee")
total = parser.prepare("price + fee")
print(total.evaluate_many({"price": [10.0, 20.0, 2.5]}, scalars={"fee": 2}).tolist())
try:
    total.evaluate_many({"price": [10.0, 20.0, 2.5]})
except KeyError as error:
    print(f"fee left out: {type(error).__name__}")

# A pandas frame: its columns are the variables. Prints "[30.0, 0.0, 7.5]".
frame = pd.DataFrame({"price": [10.0, 20.0, 2.5], "qty": [3, 0, 3], "unit fee": [1, 1, 1]})
print(exprparser.eval_frame("price*qty", frame).tolist())

# The accessor: columns of formulas, each may read those before it; a label that is
# no name (or a word of the parser, such as min) is written in backticks. Prints
# "[31.0, 1.0, 8.5]", then "[10.33, nan, 2.83] (1 row faulted)".
frame = frame.exprparser.assign(total="price*qty + `unit fee`")
print(frame["total"].tolist())
share, faults = frame.exprparser.eval("total/qty", faults="nan", return_faults=True)
print(f"{share.round(2).tolist()} ({faults.count} row faulted)")
