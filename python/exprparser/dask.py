"""Formulas over the partitions of a Dask DataFrame.

    import exprparser.dask
    table = exprparser.dask.assign(table, total="price*qty", margin="total - cost")

assign adds a float64 column for each formula, as frame.exprparser.assign does
for one pandas frame, partition by partition: each partition is evaluated where
it lies (by a worker process of a cluster) with a parser of its own, made there
from the options (the functions and constants given travel as Dask's pickler
takes them: by value for a lambda). The result's meta is made here, from the
formulas, so none is needed from the caller, and Dask never runs a formula on its
sample data to guess it; the formulas are compiled here first against the
table's columns, so that a formula that does not compile, a column that is no
number, or a label that names no column raises at the call, not at compute().

This module needs Dask (dask.dataframe); the base module does not import it.
"""
from __future__ import annotations

import functools
from collections.abc import Callable, Hashable, Mapping
from typing import TYPE_CHECKING, Literal, Optional

import dask.dataframe

from ._frames import _assign, _formulas_of, _FrameOptions

if TYPE_CHECKING:
    import pandas

__all__ = ["assign"]


def assign(ddf: dask.dataframe.DataFrame, formulas: Optional[Mapping[Hashable, str]] = None, /,
           *, faults: Literal["raise", "nan"] = "raise",
           names: Optional[Mapping[str, Hashable]] = None,
           functions: Optional[Mapping[str, Callable[..., float]]] = None,
           constants: Optional[Mapping[str, float]] = None,
           numbers: Literal["extended", "double"] = "extended", threads: int = 1,
           **named_formulas: str) -> dask.dataframe.DataFrame:
    """ddf with a float64 column for each formula, labelled by its keyword
    (total="price*qty") or its key in formulas, computed partition by partition.

    The formulas run in order, as in frame.exprparser.assign: one may read the
    columns of those before it. faults, names, functions, constants and numbers are
    those of exprparser.eval_frame. threads is how many threads share the rows of
    one partition: 1 by default, as the workers' own threads and processes already
    share the partitions; 0 gives one per core to each partition.

    With faults="raise", computing the result raises the error of the first
    faulting row of a partition (ZeroDivide for 1/0), as the same formula would
    in one process; faults="nan" gives such rows NaN.
    """
    if not isinstance(ddf, dask.dataframe.DataFrame):
        raise TypeError(f"ddf must be a dask DataFrame, not {type(ddf).__name__}")
    formulas = _formulas_of(formulas, named_formulas)
    options = _FrameOptions(faults, names, functions, constants, numbers, threads).checked()
    # The partition of no row: every formula compiled and every column it reads
    # checked here, and the columns and dtypes of the result, without a row run.
    meta, _reports = _assign(ddf._meta, formulas, options)
    return ddf.map_partitions(functools.partial(_assign_partition, formulas, options), meta=meta)


def _assign_partition(formulas: Mapping[Hashable, str], options: _FrameOptions,
                      partition: pandas.DataFrame) -> pandas.DataFrame:
    """One partition with the formulas' columns: what a worker runs."""
    return _assign(partition, formulas, options)[0]
