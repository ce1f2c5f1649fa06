"""Formulas compiled once and evaluated often, from Python.

Parser holds the words (built-in, and the constants and functions you define) and
the variables; Parser.prepare compiles a text into a Formula, which runs as often
as needed, on one row (Formula.evaluate) or on columns (Formula.evaluate_many):

    parser = exprparser.Parser()            # embedded: unknown names refused
    parser.variable("x")                    # declared: x is a name formulas may use
    formula = parser.prepare("x*x + 2*x + 1")
    formula.evaluate(x=3)                   # 16.0
    formula.evaluate_many({"x": numpy_array}, faults="nan")
    formula.read_variables                  # ('x',)

evaluate_many wants a column or a scalar for every variable the formula reads
(scalars={"y": 2}); a missing one raises KeyError before any row runs.

pandas frames: eval_frame(text, frame), or the accessor registered on DataFrame,
frame.exprparser.eval(text) and frame.exprparser.assign(name=text). A column whose
label is a word of the parser's table (min) or no name (unit price) is written in
backticks: `unit price` * 2. exprparser.dask.assign(ddf, name=text) does the same
for the partitions of a Dask DataFrame (import exprparser.dask; it needs Dask).

A Parser pickles as the recipe it was made from (options, constants, functions as
the pickler takes functions, the variables' values) and a Formula as its parser and
text: each is made again where it is unpickled (on a Dask worker, say).

Failures raise Python's own classes, each also an exprparser.Error carrying the
library's code, message, position (1-based byte of the text, 0 for none) and
token: FormulaError (a ValueError) for a formula that does not compile or a
refused name; ZeroDivide (a ZeroDivisionError) for 1/0 and 7 div 0; Overflow (an
OverflowError); InvalidOperation (an ArithmeticError) for sqrt(-1); LibraryError
(a RuntimeError) for anything else.

The library (libexprparser_c.so) is reached through ctypes and looked for, in
order: at the path in the environment variable EXPRPARSER_LIBRARY; next to this
file (where pip's installation puts it); in the library folder of the
installation this package belongs to; by the system's loader. __version__ is the
CMake project's version.
"""

from __future__ import annotations

import copy
import ctypes
import dataclasses
import inspect
import math
import operator
import os
import pickle
import re
import sys
import threading
import time
import types
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any, Literal, Optional, Union

import numpy as np

if TYPE_CHECKING:
    import pandas

__all__ = [
    "Parser", "Formula", "FaultReport", "eval_frame", "FrameAccessor", "Error", "FormulaError",
    "ZeroDivide", "Overflow", "InvalidOperation", "LibraryError", "OK", "SYNTAX", "ZERO_DIVIDE",
    "INVALID_OP", "OVERFLOW", "DIV_BY_ZERO", "CONVERT", "OTHER", "MAX_ARGS", "LIBRARY_PATH",
]

# The constants of exprparser_c.h that this module uses, by their names there
# (python/tests/test_declarations.py checks them against the header).
EP_OK, EP_SYNTAX, EP_ZERO_DIVIDE, EP_INVALID_OP, EP_OVERFLOW, EP_DIV_BY_ZERO, EP_CONVERT, \
    EP_OTHER = range(8)
EP_NUMBERS_EXTENDED, EP_NUMBERS_DOUBLE = 0, 1
EP_IF_LAZY, EP_IF_EAGER = 1, 2
EP_VARIABLES_READ, EP_VARIABLES_WRITTEN = 0, 1

# The codes of ep_error.
OK, SYNTAX, ZERO_DIVIDE, INVALID_OP, OVERFLOW, DIV_BY_ZERO, CONVERT, OTHER = (
    EP_OK, EP_SYNTAX, EP_ZERO_DIVIDE, EP_INVALID_OP, EP_OVERFLOW, EP_DIV_BY_ZERO, EP_CONVERT,
    EP_OTHER)

_NUMBERS = {"extended": EP_NUMBERS_EXTENDED, "double": EP_NUMBERS_DOUBLE}
_INT_MAX = 2**31 - 1
_NO_ROW = ctypes.c_size_t(-1).value  # ep_evaluate_many_faults' row of a failure of no row

MAX_ARGS = 6


# --- Errors ---------------------------------------------------------------------


class Error(Exception):
    """A failure the library reported: code (OK, SYNTAX and the rest), message,
    position (the 1-based byte of the text at fault, 0 for none), token (the
    token at fault, lower-cased, "" for none) and row (the row of evaluate_many
    whose fault this is, counted from 0, its message ending in " at row N"; None
    for every other failure)."""

    def __init__(self, message: str, code: int = OTHER, position: int = 0, token: str = "",
                 row: Optional[int] = None):
        super().__init__(message)
        self.message = message
        self.code = code
        self.position = position
        self.token = token
        self.row = row


class FormulaError(Error, ValueError):
    """A formula that does not compile, a number text that cannot be read, a refused
    name or argument count, a column of no variable, a parser that is busy."""


class ZeroDivide(Error, ZeroDivisionError):
    """Floating-point division by zero (1/0) or integer division by zero (7 div 0)."""


class Overflow(Error, OverflowError):
    """Floating-point overflow (exp(1000))."""


class InvalidOperation(Error, ArithmeticError):
    """An invalid floating-point operation (sqrt(-1), a comparison with NaN)."""


class LibraryError(Error, RuntimeError):
    """Anything else the library reports."""


_CLASS_OF_CODE = {
    SYNTAX: FormulaError,
    CONVERT: FormulaError,
    ZERO_DIVIDE: ZeroDivide,
    DIV_BY_ZERO: ZeroDivide,
    OVERFLOW: Overflow,
    INVALID_OP: InvalidOperation,
}


# --- The library ------------------------------------------------------------------


# The structs of exprparser_c.h, by their names there.
class ep_error(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int),
        ("position", ctypes.c_int),
        ("token", ctypes.c_char * 64),
        ("message", ctypes.c_char * 256),
    ]


class ep_options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("embedded", ctypes.c_int),
        ("numbers", ctypes.c_int),
        ("lazy_if", ctypes.c_int),
        ("cache_limit", ctypes.c_longlong),
    ]


_BODY = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.POINTER(ctypes.c_double), ctypes.c_void_p)
_BLOCK_BODY = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.POINTER(ctypes.c_double)),
                               ctypes.c_size_t, ctypes.POINTER(ctypes.c_double), ctypes.c_void_p)
_LIBRARY_NAMES = ("libexprparser_c.so.0", "libexprparser_c.so")


def _library_candidates():
    override = os.environ.get("EXPRPARSER_LIBRARY")
    if override:
        return [override]
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here]
    try:
        from . import _location
    except ImportError:  # the source tree, or pip's installation: no other folder to look in
        pass
    else:
        folders.append(os.path.normpath(os.path.join(here, _location.LIBRARY_DIR)))
    found = [os.path.join(folder, name) for folder in folders for name in _LIBRARY_NAMES]
    return [path for path in found if os.path.exists(path)] + list(_LIBRARY_NAMES)


def _load_library():
    tried = []
    for candidate in _library_candidates():
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate}: {error}")
    raise ImportError("exprparser: libexprparser_c.so not found (set EXPRPARSER_LIBRARY to "
                      "its path); tried\n  " + "\n  ".join(tried))


def _signatures():
    """The ep_ functions this module calls: name -> (result type, argument types)."""
    P, F, E = ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ep_error)
    c_int, c_double, c_char_p, c_size_t = ctypes.c_int, ctypes.c_double, ctypes.c_char_p, \
        ctypes.c_size_t
    return {
        "ep_options_init": (None, [ctypes.POINTER(ep_options), c_size_t]),
        "ep_parser_new_with": (P, [ctypes.POINTER(ep_options), E]),
        "ep_parser_free": (None, [P]),
        "ep_define_constant": (c_int, [P, c_char_p, c_double, E]),
        "ep_define_function": (c_int, [P, c_char_p, c_int, _BODY, ctypes.c_void_p, c_int, E]),
        "ep_redefine_constant": (c_int, [P, c_char_p, c_double, E]),
        "ep_redefine_function": (c_int, [P, c_char_p, c_int, _BODY, ctypes.c_void_p, c_int, E]),
        "ep_define_function_block": (c_int, [P, c_char_p, c_int, _BLOCK_BODY, ctypes.c_void_p,
                                             c_int, E]),
        "ep_redefine_function_block": (c_int, [P, c_char_p, c_int, _BLOCK_BODY, ctypes.c_void_p,
                                               c_int, E]),
        "ep_variable": (c_int, [P, c_char_p, c_double, E]),
        "ep_set_variable": (c_int, [P, c_char_p, c_double, E]),
        "ep_get_variable": (c_int, [P, c_char_p, ctypes.POINTER(c_double), E]),
        "ep_prepare": (F, [P, c_char_p, E]),
        "ep_formula_free": (None, [F]),
        "ep_evaluate": (c_double, [F, E]),
        "ep_evaluate_many_faults": (c_size_t, [F, ctypes.c_void_p, c_size_t,
                                               ctypes.POINTER(c_char_p),
                                               ctypes.POINTER(ctypes.c_void_p), c_size_t, c_int,
                                               c_int, ctypes.c_void_p, ctypes.POINTER(c_size_t),
                                               E]),
        "ep_formula_variables": (c_size_t, [F, c_int, ctypes.POINTER(ctypes.c_char), c_size_t,
                                            E]),
    }


def _declare(lib):
    for name, (restype, argtypes) in _signatures().items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lib = _declare(_load_library())
LIBRARY_PATH = _lib._name


def _source_version():
    """The version in CMakeLists.txt, for the package run from the source tree."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(path, encoding="utf-8") as cmake:
            return re.search(r"^project\(ExprParser\s+VERSION\s+([0-9.]+)", cmake.read(),
                             re.M).group(1)
    except (OSError, AttributeError):
        return "0+unknown"


try:
    from ._version import __version__
except ImportError:  # the source tree: installations write _version.py
    __version__ = _source_version()


def _raise_for(err, row=None):
    """Raises the Python exception for a failed call's ep_error; row: the row whose
    fault failed it, counted over the whole evaluation, which the message then
    names in place of the row the library counted in its call (a chunk's)."""
    code = err.code
    cls = _CLASS_OF_CODE.get(code, LibraryError)
    message = err.message.decode("utf-8", "replace")
    if row is not None:
        message = re.sub(r" at row \d+$", "", message) + f" at row {row}"
    raise cls(message, code, err.position, err.token.decode("utf-8", "replace"), row)


def _text_bytes(text, what):
    """text as the NUL-terminated UTF-8 the library reads: a NUL inside would end it
    early, so it is refused."""
    if not isinstance(text, str):
        raise TypeError(f"{what} must be a str, not {type(text).__name__}")
    if "\0" in text:
        raise ValueError(f"{what} cannot hold a NUL character: {text!r}")
    return text.encode("utf-8")


def _name_bytes(name):
    return _text_bytes(name, "a name")


# The kinds of NumPy dtype taken as numbers: bool, signed and unsigned integers,
# floating point. Complex numbers, strings, dates, durations and objects are not.
_NUMBER_KINDS = "biuf"


def _real(value, what):
    """value as a float, for a real number: a str, bytes, a complex number, or a NumPy
    value of a kind that is no number raises TypeError instead of being converted."""
    kind = getattr(getattr(value, "dtype", None), "kind", None)
    if isinstance(value, (str, bytes, bytearray, complex)) or (
            kind is not None and kind not in _NUMBER_KINDS):
        raise TypeError(f"{what} must be a real number, not {type(value).__name__}")
    return float(value)


def _argument_count_given(argc):
    """argc as an int: an integral type (bool, int, a NumPy integer), not a float."""
    try:
        return operator.index(argc)
    except TypeError:
        raise TypeError(f"argc must be an integer, not {type(argc).__name__}") from None


def _argument_count(fn):
    """The number of positional arguments fn takes, from its signature."""
    try:
        signature = inspect.signature(fn)
    except (TypeError, ValueError) as error:
        raise TypeError(f"cannot read the arguments of {fn!r}; give argc") from error
    count = 0
    for parameter in signature.parameters.values():
        if parameter.kind == parameter.VAR_POSITIONAL:
            raise TypeError(f"{fn!r} takes *args; give argc")
        if parameter.kind in (parameter.POSITIONAL_ONLY, parameter.POSITIONAL_OR_KEYWORD):
            if parameter.default is parameter.empty:
                count += 1
        elif parameter.kind == parameter.KEYWORD_ONLY and parameter.default is parameter.empty:
            raise TypeError(f"{fn!r} has the keyword-only argument {parameter.name} without a "
                            "default")
    return count


# --- Parser and formulas ------------------------------------------------------------


class _CallState:
    """What a Python function word raised during the library call running it."""

    __slots__ = ("pending",)

    def __init__(self):
        self.pending = None


# An exception may leave a function word before its body's try: Python handles a
# pending signal (Ctrl-C's KeyboardInterrupt) as it enters a function. ctypes would
# print it, drop it, and hand the library a value never set. The hook, put in
# sys.unraisablehook once the first function word is defined, takes such an
# exception as the word's own; every other goes to the hook that was there before.
_hook_lock = threading.Lock()
_hook_before = None


def _take_exceptions_entering_bodies():
    global _hook_before
    with _hook_lock:
        if _hook_before is None:
            _hook_before = sys.unraisablehook
            sys.unraisablehook = _unraisable_hook


def _unraisable_hook(unraisable):
    target = unraisable.object
    state = (getattr(target, "exprparser_state", None)
             if isinstance(target, types.FunctionType) else None)
    if state is None:
        _hook_before(unraisable)
        return
    if state.pending is None:  # the word's next call gives NaN, which ends the call
        state.pending = unraisable.exc_value


def _block_applier(fn, count):
    """fn applied to each row of argument columns, as np.vectorize applies it."""
    if count == 0:  # np.frompyfunc wants an argument
        return lambda _columns, rows: [fn() for _ in range(rows)]
    ufunc = np.frompyfunc(fn, count, 1)

    # The floating-point flags fn raises are none of the caller's, as the library
    # drops them too: NumPy does not warn of them.
    def apply(columns, _rows):
        with np.errstate(all="ignore"):
            return ufunc(*columns)

    return apply


class Parser:
    """A parser: its words, variables and compiled formulas.

    embedded=True (the default): invariant separators ('.' in numbers, ',' between
    arguments), unknown names refused, constants read-only, no trace. False: unknown
    names become variables holding NaN, and := may overwrite a constant.

    numbers="extended" (the default): every step computes in 80-bit extended
    precision and rounds its value to double when it stores it. "double": every step
    computes in double; faster, the same words, faults and messages.

    lazy_if=True: "if" computes only the branch its condition takes, so that a
    branch may guard itself ("if(x > 0, ln(x), 0)"): the other branch's faults and
    side effects never happen. False: all three arguments are computed first.
    None (the default): lazy in an embedded parser, eager otherwise.

    cache_limit: the most formula texts the parser keeps compiled; past it, the
    least recently used text that no live Formula holds is compiled again when
    next prepared. 0: no limit; None (the default): 4096 when embedded, else none.

    A parser and its formulas are used by one thread at a time (a lock makes another
    thread's call wait its turn); different parsers run in parallel (clone() makes
    one per thread). The parser lives while one of its formulas does.

    A parser pickles (and copies) as the recipe it was made from: its options, its
    constants with the values they were defined with, its functions (as the pickler
    takes functions: the standard one by reference, so a lambda or a nested function
    cannot travel with it, while cloudpickle, which Dask uses, takes them by value)
    and its variables with their values; unpickling makes a parser from it. Its
    compiled formulas stay behind; a pickled Formula is prepared again.
    """

    embedded: bool
    numbers: str
    lazy_if: bool
    cache_limit: Optional[int]

    def __init__(self, embedded: bool = True, numbers: Literal["extended", "double"] = "extended",
                 lazy_if: bool | None = None, cache_limit: Optional[int] = None):
        if not isinstance(numbers, str) or numbers not in _NUMBERS:
            raise ValueError(f'numbers must be "extended" or "double", not {numbers!r}')
        if cache_limit is not None and (not isinstance(cache_limit, int) or
                                        isinstance(cache_limit, bool) or cache_limit < 0):
            raise ValueError(f"cache_limit must be None or an int of 0 or more, not "
                             f"{cache_limit!r}")
        self._lock = threading.RLock()
        self._bodies = []  # the ctypes callbacks, alive while the library may call them
        self._state = _CallState()
        # The recipe: what was defined and declared, in order, for pickling.
        self._constants = {}  # name -> value
        self._functions = {}  # name -> (fn, argc, volatile)
        self._variables = {}  # name lower-cased -> name as first given
        self.embedded = bool(embedded)
        self.numbers = numbers
        self.lazy_if = self.embedded if lazy_if is None else bool(lazy_if)
        self.cache_limit = cache_limit
        options = ep_options()
        _lib.ep_options_init(ctypes.byref(options), ctypes.sizeof(options))
        options.embedded = 1 if embedded else 0
        options.numbers = _NUMBERS[numbers]
        options.lazy_if = EP_IF_LAZY if self.lazy_if else EP_IF_EAGER
        if cache_limit is not None:
            options.cache_limit = cache_limit
        err = ep_error()
        handle = _lib.ep_parser_new_with(ctypes.byref(options), ctypes.byref(err))
        if not handle:
            _raise_for(err)
        self._handle = handle

    def close(self, _free: Callable[[int], None] = _lib.ep_parser_free) -> None:
        """Frees the parser now; its formulas then raise FormulaError. Also done when
        the parser is collected."""
        handle = getattr(self, "_handle", None)
        if handle:
            with self._lock:
                self._handle = None
                _free(handle)
                self._bodies.clear()

    __del__ = close

    @property
    def closed(self) -> bool:
        """Whether close() freed the parser."""
        return not getattr(self, "_handle", None)

    def __enter__(self) -> Parser:
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.closed:
            return "<exprparser.Parser closed>"
        parts = [f"embedded={self.embedded}", f"numbers={self.numbers!r}"]
        if self.lazy_if != self.embedded:  # not the default
            parts.append(f"lazy_if={self.lazy_if}")
        for label, names in (("constants", self._constants), ("functions", self._functions),
                             ("variables", self._variables.values())):
            names = list(names)
            if names:
                shown = ", ".join(names[:_REPR_NAMES])
                more = f", ... ({len(names)} in all)" if len(names) > _REPR_NAMES else ""
                parts.append(f"{label}: {shown}{more}")
        return f"<exprparser.Parser {' '.join(parts[:2])}{'; ' if parts[2:] else ''}" \
               f"{'; '.join(parts[2:])}>"

    def _call(self, function, *args, fault_row=None, first_row=0):
        """Calls function(handle-or-formula, *args, err) under the lock; raises what a
        function word raised during it, else the library's error. fault_row: the
        c_size_t where an evaluation of rows from first_row on writes the row that
        failed it, for the error to name."""
        err = ep_error()
        state = self._state
        with self._lock:
            state.pending = None
            try:
                result = function(*args, ctypes.byref(err))
                pending = state.pending
            finally:
                state.pending = None
        if pending is not None:
            raise pending
        if err.code != OK:
            row = None if fault_row is None or fault_row.value == _NO_ROW \
                else first_row + fault_row.value
            _raise_for(err, row)
        return result

    def define_constant(self, name: str, value: float) -> None:
        """A constant word, folded into formulas like pi."""
        self._constant_word(_lib.ep_define_constant, name, value)

    def redefine_constant(self, name: str, value: float) -> None:
        """define_constant, or a new value of a constant it made: every formula that
        names it, folded or not, computes with the new value from its next
        evaluation. A name of another kind (a variable, a built-in word, a function)
        raises ParserError and changes nothing."""
        self._constant_word(_lib.ep_redefine_constant, name, value)

    def _constant_word(self, entry, name, value):
        value = _real(value, f"the value of {name!r}")
        self._call(entry, self._handle, _name_bytes(name), value)
        _set_recipe_word(self._constants, name, value)

    def define_function(self, name: str, fn: Callable[..., float], *, argc: Optional[int] = None,
                        volatile: bool = False) -> None:
        """A function word that calls fn with argc floats (0 to 6; by default the
        positional arguments of fn's signature) and takes what it returns as a float.

        A pure function (volatile False) of constant arguments is folded while
        compiling and may be called again for the same arguments. evaluate_many
        calls fn over a block of rows at a time, as np.vectorize calls it, and may
        call it again for a row that faulted. What fn raises (KeyboardInterrupt
        included) is raised again by the call that ran it (prepare, evaluate,
        evaluate_many) when the library returns, and fn is not called again in that
        call: the word faults from then on, so evaluate_many ends at the row that
        raised with faults="raise", and at the end of the chunk of rows running
        with faults="nan".

        fn must return to the library, with a value or an exception: while it runs,
        the parser is busy, and a call that never comes back (a greenlet switched
        away from for good) leaves the parser busy for good, lost with its formulas.
        """
        self._function_word(_lib.ep_define_function_block, name, fn, argc, volatile)

    def redefine_function(self, name: str, fn: Callable[..., float], *,
                          argc: Optional[int] = None, volatile: bool = False) -> None:
        """define_function, or a new body of a function it made: every formula that
        names it, folded or not, computes with fn from its next evaluation. The
        argument count stays; another one, or a name of another kind (a variable, a
        built-in word, a constant), raises ParserError and changes nothing."""
        self._function_word(_lib.ep_redefine_function_block, name, fn, argc, volatile)

    def _function_word(self, entry, name, fn, argc, volatile):
        if not callable(fn):
            raise TypeError(f"{fn!r} is not callable")
        count = _argument_count(fn) if argc is None else _argument_count_given(argc)
        if not 0 <= count <= MAX_ARGS:
            raise ValueError(f"a function word takes 0 to {MAX_ARGS} arguments, not {count}")
        inf, state = math.inf, self._state

        # Once fn raised, every body of the parser gives NaN, for this row and the
        # rest of its block too, which the library takes as the word's fault: that
        # ends a call in raise mode at this row (also when the row runs once more to
        # tell its fault), and in NaN mode gives the row NaN. The exception is
        # raised when the library returns.
        def row(*args):
            try:
                if state.pending is None:
                    return float(fn(*args))
            except BaseException as error:
                state.pending = error
            return inf - inf

        apply = _block_applier(row, count)

        def body(columns, rows, results, _user):
            out = np.ctypeslib.as_array(results, shape=(rows,))
            try:
                out[:] = apply([np.ctypeslib.as_array(columns[k], shape=(rows,))
                                for k in range(count)], rows)
            except BaseException as error:  # one that entered row before its try
                if state.pending is None:
                    state.pending = error
                out[:] = math.nan

        body.exprparser_state = state
        _take_exceptions_entering_bodies()
        callback = _BLOCK_BODY(body)
        self._call(entry, self._handle, _name_bytes(name), count, callback, None,
                   1 if volatile else 0)
        self._bodies.append(callback)
        _set_recipe_word(self._functions, name, (fn, count, bool(volatile)))

    def variable(self, name: str, value: float = 0.0) -> None:
        """Declares the variable name when new, in any parser, and sets it to value.
        FormulaError for a name that is no identifier or a word that is no
        variable."""
        value = _real(value, f"the value of {name!r}")
        self._call(_lib.ep_variable, self._handle, _name_bytes(name), value)
        self._variables.setdefault(name.lower(), name)

    def set(self, name: str, value: float) -> None:
        """Sets the variable name (case ignored). An unknown name raises FormulaError
        ("Unknown name ...") in an embedded parser, as in a formula: declare it with
        variable(); otherwise it is declared."""
        value = _real(value, f"the value of {name!r}")
        self._call(_lib.ep_set_variable, self._handle, _name_bytes(name), value)
        self._variables.setdefault(name.lower(), name)

    def _set_all(self, values):
        """Sets each name of values (real numbers already) to its value; a name set
        refuses raises before any is set."""
        with self._lock:
            for name in values:
                self._call(_lib.ep_get_variable, self._handle, _name_bytes(name),
                           ctypes.byref(ctypes.c_double()))
            for name, value in values.items():
                self.set(name, value)

    def get(self, name: str) -> float:
        """The value of the variable name (case ignored); NaN until it is set. An
        unknown name raises FormulaError in an embedded parser, and is declared
        otherwise."""
        value = ctypes.c_double()
        self._call(_lib.ep_get_variable, self._handle, _name_bytes(name), ctypes.byref(value))
        if not self.embedded:
            self._variables.setdefault(name.lower(), name)
        return value.value

    def prepare(self, text: str) -> Formula:
        """Compiles text (through the parser's cache) into a Formula."""
        with self._lock:
            handle = self._call(_lib.ep_prepare, self._handle,
                                _text_bytes(text, "a formula's text"))
            formula = Formula(self, handle, text)
            if not self.embedded:  # the names it declared, for the recipe
                for name in formula.read_variables + formula.written_variables:
                    self._variables.setdefault(name, name)
        return formula

    # --- Pickling and copying: the recipe ---------------------------------------

    def _recipe(self):
        """What makes this parser again: options, words and the variables' values."""
        with self._lock:
            if self.closed:
                raise pickle.PicklingError("a closed exprparser.Parser cannot be pickled or "
                                           "copied")
            return {
                "embedded": self.embedded,
                "cache_limit": self.cache_limit,
                "numbers": self.numbers,
                "lazy_if": self.lazy_if,
                "constants": list(self._constants.items()),
                "functions": [(name, *word) for name, word in self._functions.items()],
                "variables": [(name, self.get(name)) for name in self._variables.values()],
            }

    def __reduce_ex__(self, protocol):
        recipe = self._recipe()
        if not _pickler_of_python_takes_functions(sys._getframe(1)):
            _check_functions_pickle(recipe["functions"], protocol)
        return _parser_from_recipe, (recipe,)

    def __copy__(self) -> Parser:
        return _parser_from_recipe(self._recipe())

    def clone(self) -> Parser:
        """A new parser with this one's options, constants, functions and variables
        with their values, as copy.copy makes it; compiled formulas stay behind. A
        thread may run a clone of its own while this parser runs on another. Made
        from the recipe, so that the clone's function words report what they raise
        to the clone's calls."""
        return self.__copy__()

    def __deepcopy__(self, memo) -> Parser:
        return _parser_from_recipe(copy.deepcopy(self._recipe(), memo))


_REPR_NAMES = 8


def _set_recipe_word(words, name, word):
    """Keeps word under name in a recipe's words, in place of one the parser took
    for the same name (ASCII letters' case ignored)."""
    folded = name.lower()
    for known in [known for known in words if known.lower() == folded]:
        del words[known]
    words[name] = word


def _parser_from_recipe(recipe):
    """A parser made from Parser._recipe()'s recipe: where a pickled one arrives."""
    parser = Parser(embedded=recipe["embedded"], numbers=recipe["numbers"],
                    lazy_if=recipe.get("lazy_if"), cache_limit=recipe.get("cache_limit"))
    for name, value in recipe["constants"]:
        parser.define_constant(name, value)
    for name, fn, argc, volatile in recipe["functions"]:
        parser.define_function(name, fn, argc=argc, volatile=volatile)
    for name, value in recipe["variables"]:
        parser.variable(name, value)
    return parser


def _pickler_of_python_takes_functions(caller):
    """Whether the pickling under way is that of a pickler class written in Python
    (cloudpickle's, which Dask falls back on, or the like), seen in the frame that
    asked for the reduction: such a pickler may take by value a function the
    standard one cannot take by reference, so its own rules decide."""
    pickler = caller.f_locals.get("self") if caller is not None else None
    return (isinstance(pickler, (pickle.Pickler, pickle._Pickler))
            and type(pickler) not in (pickle.Pickler, pickle._Pickler))


def _check_functions_pickle(functions, protocol):
    """Raises PicklingError naming the function word whose function the standard
    pickler cannot take (a lambda or a nested function: it takes functions by
    reference), instead of the error that names neither."""
    for name, fn, _argc, _volatile in functions:
        try:
            pickle.dumps(fn, protocol)
        except Exception as error:
            raise pickle.PicklingError(
                f"the function word {name!r} of the parser cannot be pickled: {fn!r} does "
                f"not pickle ({error}); pickle takes a function by reference, so define it "
                "at the top level of a module (or pickle with cloudpickle, as Dask does)"
            ) from error


class Formula:
    """A compiled formula of a Parser, run as often as needed.

    It pickles (and copies) as its parser and its text, and is prepared again where
    it is unpickled (its parser made from its recipe, once for all the formulas
    pickled with it).
    """

    parser: Parser
    text: str
    faulted_rows: int

    def __init__(self, parser: Parser, handle: int, text: str):
        """A formula of parser from the library's handle (Parser.prepare makes
        them)."""
        self.parser = parser
        self.text = text
        self._handle = handle
        # The number of rows the last evaluate_many gave NaN for a fault.
        self.faulted_rows = 0

    def __del__(self, _free=_lib.ep_formula_free):
        handle = getattr(self, "_handle", None)
        if handle:
            with self.parser._lock:  # not while another thread runs the parser
                self._handle = None
                _free(handle)

    def __repr__(self) -> str:
        return f"<exprparser.Formula {self.text!r}>"

    def __reduce__(self):
        return _formula_of, (self.parser, self.text)

    def __copy__(self) -> Formula:
        return self.parser.prepare(self.text)

    def __deepcopy__(self, memo) -> Formula:
        return copy.deepcopy(self.parser, memo).prepare(self.text)

    def _calls_functions(self):
        """Whether the text names a function word of Python's: such a word runs on
        the calling thread, as the interpreter runs one thread at a time anyway, so
        that fn sees the rows in row order and none after one that raised."""
        functions = {name.lower() for name in self.parser._functions}
        return bool(functions) and any(
            name.lower() in functions for name in re.findall(r"[A-Za-z_]\w*", self.text))

    def _variables(self, which):
        parser = self.parser
        size = 256
        with parser._lock:
            while True:
                buffer = ctypes.create_string_buffer(size)
                needed = parser._call(_lib.ep_formula_variables, self._handle, which, buffer,
                                      size)
                if needed <= size:
                    break
                size = needed
        return tuple(name.decode("utf-8") for name in buffer.raw[:needed].split(b"\0")[:-1])

    @property
    def read_variables(self) -> tuple[str, ...]:
        """The variables the formula reads, lower-cased, each once, in the word
        table's order: ('x',) for y := x*2. An incremented variable is read and
        written."""
        return self._variables(EP_VARIABLES_READ)

    @property
    def written_variables(self) -> tuple[str, ...]:
        """The variables the formula writes through :=, ++ and --, lower-cased, each
        once, in the word table's order: ('y',) for y := x*2."""
        return self._variables(EP_VARIABLES_WRITTEN)

    def evaluate(self, **variables: float) -> float:
        """Sets the variables given (as Parser.set sets them: an unknown name raises
        FormulaError in an embedded parser, before any is set), then runs the
        formula once and gives its value."""
        parser = self.parser
        values = {name: _real(value, f"the value of {name!r}")
                  for name, value in variables.items()}
        with parser._lock:
            parser._set_all(values)
            return parser._call(_lib.ep_evaluate, self._handle)

    def evaluate_many(self, columns: Union[Mapping[str, Any], pandas.DataFrame],
                      faults: Literal["raise", "nan"] = "raise", rows: Optional[int] = None,
                      threads: int = 0, *, scalars: Optional[Mapping[str, float]] = None,
                      return_faults: bool = False, out: Optional[np.ndarray] = None
                      ) -> Union[np.ndarray, tuple[np.ndarray, FaultReport]]:
        """Runs the formula once per row: columns maps variable names to equally long
        sequences (NumPy arrays, pandas Series, lists), or is a pandas DataFrame whose
        column labels name variables; scalars maps variable names to one value for
        every row (set first, as Parser.set sets them). Gives a float64 NumPy array
        of one value per row. rows is needed only when there is no column; when
        given it must be the columns' length.

        Every variable the formula reads (read_variables) must get a column or a
        scalar: otherwise KeyError names the missing ones before any row runs (a
        variable's value is not taken from an earlier call), and a name given both
        ways raises ValueError. Names are matched ignoring case.

        pandas Series are taken by position, as arrays are, when every Series given
        has the same index; Series whose indexes differ raise ValueError rather than
        be paired row by row regardless of their labels: align them first
        (a, b = a.align(b)), or pass .to_numpy() to pair them by position.

        faults="raise": the first row whose arithmetic faults raises its error, whose
        row attribute is that row (counted from 0), and whose message ends in
        " at row N". faults="nan": such a row gets NaN and the rest go on;
        faulted_rows then counts them. return_faults=True gives (values,
        FaultReport) instead of the values, the report for this call alone, with
        each row's fault (its mask and codes). Afterwards each variable holds its
        value of the last row run.

        threads: how many threads share the rows of a formula without side effects
        (0, the default: one per core); the values are bit for bit those of one
        thread, and in raise mode the first faulting row in row order raises.
        Function words run on the calling thread.

        out: a writable, contiguous float64 NumPy array of one value per row to
        write the values into (and give back), which may be a column itself or
        overlap one: each row gets what separate memory gives.

        A column holds numbers: bools, integers or floats. One of complex numbers,
        strings, dates, durations or Python objects raises TypeError, and a NumPy
        masked array with a masked value ValueError (fill it first:
        values.filled(np.nan)); both name the column.

        The rows run in chunks of whole blocks, each a few hundredths of a second
        of work: Ctrl-C (KeyboardInterrupt) ends the call at the end of the chunk
        running, or as an exception of a function word does when it comes while one
        runs. The values, faulted_rows and the error raised are those of one call
        over all rows.
        """
        if faults not in ("raise", "nan"):
            raise ValueError(f'faults must be "raise" or "nan", not {faults!r}')
        threads = operator.index(threads)
        if threads < 0:
            raise ValueError(f"threads must be 0 (one per core) or more, not {threads}")
        names, arrays, rows = _columns_of(columns, rows)
        results = _output_for(out, rows)
        arrays = _apart_from(results, arrays)
        values = _scalars_of(scalars)
        with self.parser._lock:
            self._refuse_unfed_variables(names, values)
            self.parser._set_all(values)
            # The codes cost a second run of each faulting row: only when asked for. In
            # raise mode a report comes only when no row faulted.
            codes = np.zeros(rows, dtype=np.uint8) if return_faults else None
            faulted = self._run(names, arrays, results, faults, threads,
                                codes if faults == "nan" else None)
        self.faulted_rows = faulted
        if return_faults:
            return results, FaultReport(rows=rows, count=faulted, mask=codes != 0, codes=codes)
        return results

    def _refuse_unfed_variables(self, names, scalars):
        """KeyError for the variables the formula reads that get neither a column nor
        a scalar; ValueError for a name given both ways."""
        fed = {name.decode("utf-8").lower() for name in names}
        if scalars:
            given = {name.lower() for name in scalars}
            both = sorted(fed & given)
            if both:
                raise ValueError(f"{', '.join(both)} given both as a column and as a scalar")
            fed |= given
        missing = [name for name in self.read_variables if name not in fed]
        if missing:
            raise KeyError(f"the formula {self.text!r} reads {', '.join(missing)}, which "
                           f"{'gets' if len(missing) == 1 else 'get'} no column and no scalar "
                           "(give a column, or scalars={name: value})")

    def _run(self, names, arrays, results, faults, threads, codes=None):
        """The rows in chunks into results: the number of faulting rows. codes: None,
        or a uint8 array that receives each row's fault code."""
        rows, count = len(results), len(arrays)
        fault_row = ctypes.c_size_t()
        name_array = (ctypes.c_char_p * count)(*names)
        addresses = [array.ctypes.data for array in arrays]
        nan_mode, threads = (1 if faults == "nan" else 0), min(threads, _INT_MAX)
        parser, faulted = self.parser, 0
        first = _FIRST_CHUNK_ROWS_WITH_BODIES if parser._bodies else _FIRST_CHUNK_ROWS
        if self._calls_functions():
            threads = 1
        with parser._lock:  # the variables go on from chunk to chunk, as in one call
            for start, stop in _chunks(rows, first):
                offset = start * _DOUBLE_BYTES
                pointer_array = (ctypes.c_void_p * count)(*[at + offset for at in addresses])
                faulted += parser._call(
                    _lib.ep_evaluate_many_faults, self._handle, results.ctypes.data + offset,
                    stop - start, name_array, pointer_array, count, nan_mode, threads,
                    None if codes is None else codes.ctypes.data + start,
                    ctypes.byref(fault_row), fault_row=fault_row, first_row=start)
        return faulted


def _output_for(out, rows):
    """The array the values go to: out, checked, or a new one."""
    if out is None:
        return np.empty(rows, dtype=np.float64)
    if not isinstance(out, np.ndarray) or out.dtype != np.float64:
        raise TypeError("out must be a NumPy array of float64")
    if out.shape != (rows,) or not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError(f"out must be a writable, contiguous array of {rows} values")
    return out


def _apart_from(results, arrays):
    """The columns, each that results overlaps otherwise than exactly read from a
    copy: the rows run in chunks, and a chunk's values would overwrite rows of a
    later chunk's column. (The library takes any overlap within one call, and
    results exactly over a column is row for row the same in every chunk.)"""
    start = results.ctypes.data
    return [array.copy() if np.may_share_memory(results, array) and array.ctypes.data != start
            else array for array in arrays]


def _formula_of(parser, text):
    """The formula of text prepared again by parser: where a pickled one arrives."""
    return parser.prepare(text)


@dataclasses.dataclass(frozen=True, eq=False)
class FaultReport:
    """What faulted in one evaluation of many rows (return_faults=True).

    rows: the rows evaluated. count: those whose arithmetic faulted (NaN with
    faults="nan"; with faults="raise" the first one raises, so a report has 0).
    mask: a boolean array, True where a row faulted (a NaN value does not tell: a
    row may give NaN without a fault). codes: a uint8 array of each row's fault,
    OK (0) for none, else ZERO_DIVIDE, INVALID_OP, OVERFLOW or DIV_BY_ZERO. Both
    None in a report that does not tell the rows.
    """

    rows: int
    count: int
    mask: Optional[np.ndarray] = None
    codes: Optional[np.ndarray] = None


# evaluate_many's chunks of rows. Each is whole blocks of the library's rows (it runs a
# formula column-wise over blocks of 512), so that every row is computed in the same
# place of the same block as by one call over all rows. The first chunk is small, as
# the cost of a row is not known yet (smaller still when the parser has function words
# written in Python, which cost about a microsecond a row); each next one is as many
# rows as take _CHUNK_SECONDS at the speed of the one before, at most _CHUNK_GROWTH
# times as many, so that a long call answers Ctrl-C, and stops after a function word
# raised, within a fraction of a second even on a loaded machine.
_BLOCK_ROWS = 512
_FIRST_CHUNK_ROWS = 64 * _BLOCK_ROWS
_FIRST_CHUNK_ROWS_WITH_BODIES = 2 * _BLOCK_ROWS
_CHUNK_SECONDS = 0.02
_CHUNK_GROWTH = 8
_DOUBLE_BYTES = 8


def _chunks(rows, first):
    """The chunks [start, stop) of rows rows, in order (one, empty, for no rows),
    sized by the time the caller took for the one before."""
    start, size = 0, first
    while True:
        stop = min(rows, start + size)
        began = time.perf_counter()
        yield start, stop
        if stop >= rows:
            return
        spent, done = time.perf_counter() - began, stop - start
        wanted = done * _CHUNK_GROWTH if spent <= 0 else int(done * _CHUNK_SECONDS / spent)
        size = max(_BLOCK_ROWS,
                   min(wanted, done * _CHUNK_GROWTH) // _BLOCK_ROWS * _BLOCK_ROWS)
        start = stop


def _is_data_frame(value):
    pandas = sys.modules.get("pandas")  # not imported: no DataFrame can exist
    return pandas is not None and isinstance(value, pandas.DataFrame)


def _refuse_no_numbers(name, dtype):
    if dtype.kind not in _NUMBER_KINDS:
        raise TypeError(f"column {name!r} holds {dtype}, not numbers (bool, integer or "
                        "floating point)")


def _as_float64(name, values):
    """The column name's values as a contiguous float64 array (a copy only when they
    are not one already); values that are no numbers are refused, not converted."""
    if isinstance(values, np.ma.MaskedArray):
        if np.ma.is_masked(values):
            raise ValueError(f"column {name!r} is a masked array with masked values: fill "
                             "them first (values.filled(np.nan))")
        values = np.ma.getdata(values)
    if hasattr(values, "to_numpy") and not isinstance(values, np.ndarray):  # a pandas Series
        _refuse_no_numbers(name, values.dtype)
        if isinstance(values.dtype, np.dtype):
            values = values.to_numpy()  # no copy
        else:  # an extension type: a missing value becomes NaN
            values = values.to_numpy(dtype=np.float64, na_value=np.nan)
    array = np.asarray(values)
    if array.ndim != 1:
        raise ValueError(f"column {name!r} must be one-dimensional, not of shape "
                         f"{array.shape}")
    _refuse_no_numbers(name, array.dtype)
    return np.ascontiguousarray(array, dtype=np.float64)


def _columns_of(columns, rows):
    """The names (bytes), contiguous float64 arrays and row count of columns."""
    if rows is not None:
        rows = operator.index(rows)
    if _is_data_frame(columns):
        if rows is not None and rows != len(columns):
            raise ValueError(f"the frame has {len(columns)} rows, not {rows}")
        rows = len(columns)
    elif not isinstance(columns, Mapping):
        raise TypeError("columns must be a mapping of names to arrays or a pandas DataFrame, "
                        f"not {type(columns).__name__}")
    else:
        _refuse_misaligned_series(columns)
    names, arrays = [], []
    for name, values in columns.items():
        names.append(_name_bytes(name))
        array = _as_float64(name, values)
        if rows is None:
            rows = len(array)
        elif len(array) != rows:
            raise ValueError(f"column {name!r} has {len(array)} rows, not {rows}")
        arrays.append(array)
    if rows is None:
        raise ValueError("no column: give rows")
    return names, arrays, rows


def _refuse_misaligned_series(columns):
    """ValueError when pandas Series among columns have different indexes: pandas
    pairs their rows by label, and taking them by position would pair other rows."""
    pandas = sys.modules.get("pandas")  # not imported: no Series can exist
    if pandas is None:
        return
    first = None
    for name, values in columns.items():
        if not isinstance(values, pandas.Series):
            continue
        if first is None:
            first = name, values.index
        elif not values.index.equals(first[1]):
            raise ValueError(
                f"the Series {first[0]!r} and {name!r} have different indexes, whose rows "
                "pandas pairs by label, not by position: align them first "
                "(a, b = a.align(b)), or give .to_numpy() to pair them by position")


def _scalars_of(scalars):
    """scalars as a dict of names to floats; each name and value checked as
    Parser.set checks them, before any is set."""
    if scalars is None:
        return {}
    if not isinstance(scalars, Mapping):
        raise TypeError(f"scalars must be a mapping of names to numbers, not "
                        f"{type(scalars).__name__}")
    checked = {}
    for name, value in scalars.items():
        _name_bytes(name)
        checked[name] = _real(value, f"the value of {name!r}")
    return checked


# The frames: eval_frame and the DataFrame accessor (registered when pandas is
# installed: a frame.exprparser works in a program that imports pandas after this).
from ._frames import FrameAccessor, eval_frame  # noqa: E402
