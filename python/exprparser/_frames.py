"""Formulas over the columns of pandas DataFrames: eval_frame, the accessor
frame.exprparser (eval and assign), and what exprparser.dask runs on each partition.

A formula names a column in one of three ways:
- plainly, by its label, when the label is a name (letters, digits and _, not
  starting with a digit), case ignored, and no word of the parser's table (a
  built-in word such as min, or a constant or function given with the call);
- in backticks, by its label exactly, whatever it is: `unit price`, `min`, `Δt`;
- by a name of the names mapping, {name: label}, for any label (a number, a tuple
  of a MultiIndex), which takes precedence over a column labelled so.
Backticked labels are replaced by generated variable names before the text reaches
the parser (string constants, in single quotes, are left as they are), and the
place, token and message of an error are told in the text as it was written.
"""
from __future__ import annotations

import importlib.abc
import importlib.util
import math
import operator
import re
import sys
from collections.abc import Callable, Hashable, Mapping
from typing import TYPE_CHECKING, Literal, NamedTuple, Optional, Union

import numpy as np

from . import SYNTAX, Error, FaultReport, FormulaError, Parser, _as_float64, _text_bytes

if TYPE_CHECKING:
    import pandas

_LETTERS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_")
_DIGITS = frozenset("0123456789")
_HEX_DIGITS = frozenset("0123456789abcdefABCDEF")


def _is_name(label):
    """Whether label is a str the parser reads as one name."""
    return (isinstance(label, str) and label != "" and label[0] in _LETTERS
            and all(c in _LETTERS or c in _DIGITS for c in label))


def _byte_place(text, index):
    """The 1-based byte of text's character at index, as the library counts places."""
    return len(text[:index].encode("utf-8")) + 1


class _Text:
    """A formula's text read as the parser's lexer reads it: the names outside
    string constants, and the column labels written in backticks."""

    def __init__(self, text):
        _text_bytes(text, "a formula's text")  # a str without a NUL
        self.text = text
        self.words = set()  # the names outside strings and backticks, lower-cased
        self.labels = []  # (start, end, label) of each `label`, text[start:end]
        i, n = 0, len(text)
        while i < n:
            c = text[i]
            if c == "'":  # a string constant: up to the next quote, or the end
                close = text.find("'", i + 1)
                i = n if close < 0 else close + 1
            elif c == "`":
                close = text.find("`", i + 1)
                if close < 0:
                    raise FormulaError("A backtick without the one that closes it", SYNTAX,
                                       _byte_place(text, i), "`")
                if close == i + 1:
                    raise FormulaError("No column label between the backticks", SYNTAX,
                                       _byte_place(text, i), "``")
                self.labels.append((i, close + 1, text[i + 1:close]))
                i = close + 1
            elif c == "$":  # a hexadecimal number, or $ and a name, which is no name
                j = self._number_end(i + 1, hexadecimal=True)
                if j == i + 1:
                    while j < n and (text[j] in _LETTERS or text[j] in _DIGITS):
                        j += 1
                i = j
            elif c in _DIGITS or (c == "." and i + 1 < n and text[i + 1] in _DIGITS):
                i = self._number_end(i, hexadecimal=False)
            elif c in _LETTERS:
                j = i + 1
                while j < n and (text[j] in _LETTERS or text[j] in _DIGITS):
                    j += 1
                self.words.add(text[i:j].lower())
                i = j
            else:
                i += 1

    def _number_end(self, i, hexadecimal):
        """Where the number that starts at i ends: digits, a fraction, an exponent."""
        text, n = self.text, len(self.text)
        digits = _HEX_DIGITS if hexadecimal else _DIGITS
        while i < n and text[i] in digits:
            i += 1
        if i < n and text[i] == ".":
            i += 1
            while i < n and text[i] in _DIGITS:
                i += 1
        if i < n and text[i] in "eE":
            i += 1
            if i < n and text[i] in "+-":
                i += 1
            while i < n and text[i] in _DIGITS:
                i += 1
        return i

    def rewritten(self, variable_of):
        """The text with each backticked label replaced by variable_of(label), and
        the _Places that tell a place of it in the text as written."""
        pieces, spans, last = [], [], 0
        new_bytes = old_bytes = 0
        for start, end, label in self.labels:
            before = self.text[last:start].encode("utf-8")
            name = variable_of(label)
            quoted = self.text[start:end]
            new_bytes += len(before)
            old_bytes += len(before)
            spans.append((new_bytes, new_bytes + len(name), old_bytes,
                          old_bytes + len(quoted.encode("utf-8")), name, quoted))
            new_bytes += len(name)
            old_bytes += len(quoted.encode("utf-8"))
            pieces += [self.text[last:start], name]
            last = end
        pieces.append(self.text[last:])
        return "".join(pieces), _Places(spans)


class _Places:
    """Places in a rewritten text told in the text as written."""

    def __init__(self, spans):
        # (start, end) in the rewritten text's bytes, (start, end) in the written
        # text's, the generated name and the backticked label it stands for.
        self.spans = spans

    def error(self, error, hint=""):
        """error, of the rewritten text, as an error of the same class of the text
        as written: its position and token moved back, generated names in its
        message written as the backticked labels they stand for."""
        position, token, message = error.position, error.token, error.message
        if position > 0 and self.spans:
            at, shift = position - 1, 0
            for new_start, new_end, old_start, old_end, _name, quoted in self.spans:
                if at < new_start:
                    break
                if at < new_end:
                    at, shift, token = old_start, 0, quoted
                    break
                shift = old_end - new_end
            position = at + shift + 1
        for *_, name, quoted in self.spans:
            message = re.sub(rf"\b{re.escape(name)}\b", lambda _m, q=quoted: q, message)
            if token == name:
                token = quoted
        return type(error)(message + hint, error.code, position, token)


class _FrameOptions(NamedTuple):
    """How formulas run over a frame: what eval_frame, the accessor and
    exprparser.dask take besides the texts."""

    faults: str = "raise"
    names: Optional[Mapping[str, Hashable]] = None
    functions: Optional[Mapping[str, Callable[..., float]]] = None
    constants: Optional[Mapping[str, float]] = None
    numbers: str = "extended"
    threads: int = 0

    def checked(self):
        """These options, refused early when they cannot work."""
        if self.faults not in ("raise", "nan"):
            raise ValueError(f'faults must be "raise" or "nan", not {self.faults!r}')
        for what in ("names", "functions", "constants"):
            given = getattr(self, what)
            if given is not None and not isinstance(given, Mapping):
                raise TypeError(f"{what} must be a mapping, not {type(given).__name__}")
        threads = operator.index(self.threads)
        if threads < 0:
            raise ValueError(f"threads must be 0 (one per core) or more, not {threads}")
        return self._replace(threads=threads)


class _FrameEvaluator:
    """One parser, with the words of the options, for formulas over a frame whose
    columns may grow between them (assign): a variable for each column a formula
    names, declared when first named."""

    def __init__(self, texts, labels, options):
        self.options = options
        self.parser = Parser(embedded=True, numbers=options.numbers)
        for name, value in (options.constants or {}).items():
            self.parser.define_constant(name, value)
        for name, fn in (options.functions or {}).items():
            self.parser.define_function(name, fn)
        self.texts = [_Text(text) for text in texts]
        self.aliases = {}  # name lower-cased -> (name, label)
        for name, label in (options.names or {}).items():
            if not _is_name(name):
                raise ValueError(f"names: {name!r} is no name a formula can use")
            self.aliases[name.lower()] = (name, label)
        # The generated names start with a prefix that no name of the texts, the
        # aliases or the labels starts with, so that none can be meant otherwise.
        taken = set(self.aliases)
        taken.update(label.lower() for label in labels if _is_name(label))
        for scanned in self.texts:
            taken |= scanned.words
        self.prefix = "_c"
        while any(word.startswith(self.prefix) for word in taken):
            self.prefix = "_" + self.prefix
        self.generated = {}  # label -> the variable a backticked label is read through
        self.label_of = {}  # variable -> the label of its column

    def _declare(self, variable, label):
        """Makes variable the column label's; False when variable is a word of the
        table, which the name then means."""
        if variable not in self.label_of:
            try:
                self.parser.variable(variable, math.nan)
            except FormulaError:
                return False
        self.label_of[variable] = label
        return True

    def _generated_for(self, label):
        variable = self.generated.get(label)
        if variable is None:
            variable = self.generated[label] = f"{self.prefix}{len(self.generated)}"
            if not self._declare(variable, label):
                raise FormulaError(f"the generated name {variable} is a word of the table",
                                   SYNTAX)
        return variable

    def evaluate(self, scanned, frame, codes=None):
        """The values of the formula scanned over frame's rows, and the number of
        rows that faulted; codes, a uint8 array or None, receives each row's fault
        code in NaN mode."""
        text = scanned.text
        by_name = {}  # a label that is a name, lower-cased -> the labels
        for label in frame.columns:
            if _is_name(label):
                by_name.setdefault(label.lower(), []).append(label)
        shadowed = []
        for word in sorted(scanned.words):
            alias = self.aliases.get(word)
            if alias is not None:
                name, label = alias
                _unique_column(frame, label, f"the name {name!r} of names")
                if not self._declare(word, label):
                    raise FormulaError(f"names: {name!r} is a word of the parser; choose "
                                       "another name", SYNTAX)
                continue
            labels = by_name.get(word)
            if not labels:
                continue
            if len(labels) > 1:
                shown = " and ".join(repr(label) for label in labels)
                raise ValueError(f"the frame has more than one column labelled {labels[0]!r}"
                                 if len(set(labels)) == 1 else
                                 f"the name {word} in {text!r} matches the columns {shown}, "
                                 "case ignored: write the one meant in backticks")
            if not self._declare(word, labels[0]):
                shadowed.append(labels[0])
        for _start, _end, label in scanned.labels:
            _unique_column(frame, label, f"`{label}` in {text!r}")
        rewritten, places = scanned.rewritten(self._generated_for)
        try:
            formula = self.parser.prepare(rewritten)
        except Error as error:
            hint = "".join(f" (the column {label!r} is written `{label}`: {label} is a word "
                           "of the parser)" for label in shadowed)
            raise places.error(error, hint if isinstance(error, FormulaError) else "") \
                from None
        names, arrays = [], []
        for variable in formula.read_variables:
            label = self.label_of[variable]
            names.append(variable.encode("utf-8"))
            arrays.append(_as_float64(label, frame[label]))
        results = np.empty(len(frame), dtype=np.float64)
        nan_mode = self.options.faults == "nan"
        faulted = formula._run(names, arrays, results, self.options.faults,
                               self.options.threads, codes if nan_mode else None)
        return results, faulted


def _unique_column(frame, label, named):
    """KeyError when frame has no column label, ValueError when it has two."""
    try:
        where = frame.columns.get_loc(label)
    except (KeyError, TypeError):
        raise KeyError(f"{named}: the frame has no column labelled {label!r}") from None
    if not isinstance(where, int):
        raise ValueError(f"the frame has more than one column labelled {label!r}")


def _report(rows, faulted, codes):
    """The FaultReport of rows, with the rows' codes when they were told."""
    if codes is None:
        return FaultReport(rows=rows, count=faulted)
    return FaultReport(rows=rows, count=faulted, mask=codes != 0, codes=codes)


def _evaluate(frame, text, options, tell_rows=False):
    """eval_frame's values as a Series, and its FaultReport (with each row's fault
    when tell_rows, which costs a second run of each faulting row)."""
    import pandas

    options = options.checked()
    evaluator = _FrameEvaluator([text], list(frame.columns), options)
    codes = np.zeros(len(frame), dtype=np.uint8) if tell_rows else None
    values, faulted = evaluator.evaluate(evaluator.texts[0], frame, codes)
    return pandas.Series(values, index=frame.index), _report(len(frame), faulted, codes)


def _formulas_of(formulas, named):
    """The formulas of assign, given as a mapping and as keyword arguments."""
    if formulas is None:
        formulas = {}
    if not isinstance(formulas, Mapping):
        raise TypeError(f"the formulas must be a mapping of column labels to texts, not "
                        f"{type(formulas).__name__}")
    both = dict(formulas)
    both.update(named)
    for label, text in both.items():
        if not isinstance(text, str):
            raise TypeError(f"the formula of {label!r} must be a str, not {type(text).__name__}")
    return both


def _assign(frame, formulas, options, tell_rows=False):
    """frame with a float64 column of each formula's values, computed in order (a
    formula may read the columns of those before it), and their FaultReports (with
    each row's fault when tell_rows)."""
    options = options.checked()
    evaluator = _FrameEvaluator(formulas.values(), list(frame.columns) + list(formulas),
                                options)
    result = frame.copy()
    reports = {}
    for label, scanned in zip(formulas, evaluator.texts):
        codes = np.zeros(len(frame), dtype=np.uint8) if tell_rows else None
        values, faulted = evaluator.evaluate(scanned, result, codes)
        result[label] = values
        reports[label] = _report(len(frame), faulted, codes)
    return result, reports


def eval_frame(text: str, frame: pandas.DataFrame, faults: Literal["raise", "nan"] = "raise", *,
               names: Optional[Mapping[str, Hashable]] = None,
               functions: Optional[Mapping[str, Callable[..., float]]] = None,
               constants: Optional[Mapping[str, float]] = None,
               numbers: Literal["extended", "double"] = "extended", threads: int = 0,
               return_faults: bool = False
               ) -> Union[pandas.Series, tuple[pandas.Series, FaultReport]]:
    """The value of the formula text for every row of the pandas DataFrame frame, as
    a float64 Series on the frame's index.

    An embedded parser is made for the call (numbers="extended" or "double"), with
    the constants ({name: value}) and function words ({name: callable}, the argument
    count read from the signature) given, and a variable for each column the text
    names: plainly by a label that is a name, case ignored, unless the name is a
    word of the parser's table; in backticks by any str label exactly
    (`unit price` * 2, `min`); or by a name of names ({name: label}, any label).
    A column the formula reads must hold numbers (TypeError names it otherwise);
    the columns it does not read are not looked at. A label the text names that
    labels two columns (or, case ignored, two names) raises ValueError, and a
    backticked label or a label of names that labels none KeyError.

    faults as in Formula.evaluate_many; threads: how many threads share the rows (0,
    the default: one per core). return_faults=True gives (Series, FaultReport).
    """
    options = _FrameOptions(faults, names, functions, constants, numbers, threads)
    values, report = _evaluate(frame, text, options, return_faults)
    return (values, report) if return_faults else values


class FrameAccessor:
    """frame.exprparser: formulas over the columns of a pandas DataFrame.

    frame.exprparser.eval("price*qty") gives a Series, as eval_frame does;
    frame.exprparser.assign(total="price*qty") a new frame with the column added,
    as DataFrame.assign does. Both take the options of eval_frame (faults, names,
    functions, constants, numbers, threads, return_faults).
    """

    def __init__(self, frame: pandas.DataFrame):
        self._frame = frame

    def eval(self, text: str, faults: Literal["raise", "nan"] = "raise", *,
             names: Optional[Mapping[str, Hashable]] = None,
             functions: Optional[Mapping[str, Callable[..., float]]] = None,
             constants: Optional[Mapping[str, float]] = None,
             numbers: Literal["extended", "double"] = "extended", threads: int = 0,
             return_faults: bool = False
             ) -> Union[pandas.Series, tuple[pandas.Series, FaultReport]]:
        """eval_frame(text, frame, ...): the formula's value for every row."""
        return eval_frame(text, self._frame, faults, names=names, functions=functions,
                          constants=constants, numbers=numbers, threads=threads,
                          return_faults=return_faults)

    def assign(self, formulas: Optional[Mapping[Hashable, str]] = None, /, *,
               faults: Literal["raise", "nan"] = "raise",
               names: Optional[Mapping[str, Hashable]] = None,
               functions: Optional[Mapping[str, Callable[..., float]]] = None,
               constants: Optional[Mapping[str, float]] = None,
               numbers: Literal["extended", "double"] = "extended", threads: int = 0,
               return_faults: bool = False, **named_formulas: str
               ) -> Union[pandas.DataFrame, tuple[pandas.DataFrame, dict[Hashable, FaultReport]]]:
        """A copy of the frame with a float64 column for each formula, labelled by
        its keyword (total="price*qty") or its key in formulas (for a label that is
        no keyword: {"total €": "price*qty"}, or one named as an option, such as
        faults). The formulas run in order, one parser for all: a formula reads the
        columns of those before it, as in DataFrame.assign. return_faults=True gives
        (frame, {label: FaultReport}).
        """
        options = _FrameOptions(faults, names, functions, constants, numbers, threads)
        frame, reports = _assign(self._frame, _formulas_of(formulas, named_formulas), options,
                                 return_faults)
        return (frame, reports) if return_faults else frame


def _register_accessor(pandas):
    if getattr(pandas.DataFrame, "exprparser", None) is not FrameAccessor:
        pandas.api.extensions.register_dataframe_accessor("exprparser")(FrameAccessor)


class _RegisteringLoader(importlib.abc.Loader):
    """pandas' own loader, which registers the accessor once pandas has run; any
    other attribute is the wrapped loader's."""

    def __init__(self, loader):
        self._loader = loader

    def create_module(self, spec):
        return self._loader.create_module(spec)

    def exec_module(self, module):
        self._loader.exec_module(module)
        _register_accessor(module)

    def __getattr__(self, name):
        return getattr(self._loader, name)


class _PandasWatch(importlib.abc.MetaPathFinder):
    """Registers the accessor when pandas is first imported, so that importing
    this package does not import pandas (a third of a second) for a program that
    never uses a frame. It looks once, then leaves the import system as it was."""

    def find_spec(self, name, path=None, target=None):
        if name != "pandas":
            return None
        _stop_watching()
        spec = importlib.util.find_spec(name)
        if spec is not None and spec.loader is not None:
            spec.loader = _RegisteringLoader(spec.loader)
        return spec


_WATCH = _PandasWatch()


def _stop_watching():
    if _WATCH in sys.meta_path:
        sys.meta_path.remove(_WATCH)


# With pandas imported already, the accessor is registered now; otherwise when
# pandas comes (a frame.exprparser works in a program that imports pandas after
# this), and never when pandas is not installed.
if "pandas" in sys.modules:
    _register_accessor(sys.modules["pandas"])
else:
    sys.meta_path.insert(0, _WATCH)
