"""The Python package against C++, numexpr and pandas, and on a Dask cluster.

    python_bench.py BUILD_DIR [PART ...]

PART: single, classes, function, cluster, dask-classes (by default all, in this
order), to run parts alone.

evaluate_many of x*x + 2*x + 1 over 1,000,000 rows against the C++ EvaluateMany of
a prepared formula over the same rows (bulk_bench's million_rows/formula_many,
run from here) and against pandas.DataFrame.eval of the same text on the same
frame, in CPU time per row; then the same formula over the same rows in 8
partitions on a Dask LocalCluster of 2 worker processes, in rows per second of
wall time, beside eval_frame in this one process. Each part prints its table in
plain text and in Markdown. Run with EXPRPARSER_LIBRARY naming the build's
library and PYTHONPATH the source tree's python/ folder (./benchmark does).

Then seven classes of formula over 5,000,000 rows: evaluate_many (in double
numbers and on every core, when the package offers them) against
numexpr.evaluate with its default threads and pandas.eval, in wall time per row;
and a function word written in Python against np.vectorize of the same function.
Last, the same classes over the same rows in 8 partitions on a Dask LocalCluster of
2 worker processes: exprparser.dask.assign in double numbers against Dask's
DataFrame.eval (where it takes the formula), in rows per second of wall time.
"""
import inspect
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numexpr
import numpy as np
import pandas as pd

import exprparser

TEXT = "x*x + 2*x + 1"
ROWS = 1_000_000
PARTITIONS, WORKERS = 8, 2
REPETITIONS = 5


def cpu_seconds_per_call(call, min_seconds=0.2):
    """The median, over REPETITIONS batches, of a batch's CPU seconds per call; a
    batch runs at least min_seconds."""
    call()
    calls = 1
    while True:  # enough calls for one batch
        start = time.process_time()
        for _ in range(calls):
            call()
        spent = time.process_time() - start
        if spent >= min_seconds:
            break
        calls *= 2
    batches = [spent / calls]
    for _ in range(REPETITIONS - 1):
        start = time.process_time()
        for _ in range(calls):
            call()
        batches.append((time.process_time() - start) / calls)
    return statistics.median(batches)


def wall_seconds_per_call(call, repetitions=3):
    """The median wall time of a call, after one call to warm up."""
    call()
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def cpp_seconds_per_call(build):
    """bulk_bench's median CPU time of EvaluateMany over the million rows."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "million.json")
        command = [os.path.join(build, "bench", "bulk_bench"),
                   "--benchmark_filter=^million_rows/formula_many$", "--benchmark_min_time=0.2",
                   f"--benchmark_repetitions={REPETITIONS}",
                   "--benchmark_report_aggregates_only=true",
                   f"--benchmark_out={out}", "--benchmark_out_format=json"]
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, check=False)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            raise RuntimeError(f"bulk_bench failed with status {run.returncode}")
        with open(out, encoding="utf-8") as file:
            runs = json.load(file)["benchmarks"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    for measured in runs:
        if measured.get("aggregate_name") == "median":
            return measured["cpu_time"] * scale[measured["time_unit"]]
    raise RuntimeError("bulk_bench gave no median for million_rows/formula_many")


def print_tables(rows):
    """rows (the first the header) as an aligned plain-text table, then in Markdown."""
    widths = [max(len(row[c]) for row in rows) for c in range(len(rows[0]))]

    def line(row, gap, lead, tail):
        cells = [row[0].ljust(widths[0])] + [cell.rjust(w) for cell, w in zip(row[1:], widths[1:])]
        return lead + gap.join(cells) + tail

    print("\n".join(line(row, "  ", "", "") for row in rows))
    print()
    rule = ["-" * widths[0]] + ["-" * (w - 1) + ":" for w in widths[1:]]
    print("\n".join(line(row, " | ", "| ", " |") for row in [rows[0], rule] + rows[1:]))
    print(flush=True)


def ns_per_row(seconds):
    return f"{seconds / ROWS * 1e9:.2f}"


def ratio(a, b):
    return f"{a / b:.2f}"


def single_process(build, xs):
    frame = pd.DataFrame({"x": xs})
    parser = exprparser.Parser()
    declare(parser, "x", 0)
    formula = parser.prepare(TEXT)

    ours = formula.evaluate_many({"x": xs})
    pandas_values = frame.eval(TEXT).to_numpy()
    np.testing.assert_allclose(ours, xs * xs + 2 * xs + 1, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(pandas_values, ours, rtol=1e-12, atol=1e-12)

    python_seconds = cpu_seconds_per_call(lambda: formula.evaluate_many({"x": xs}))
    frame_seconds = cpu_seconds_per_call(lambda: formula.evaluate_many(frame))
    pandas_seconds = cpu_seconds_per_call(lambda: frame.eval(TEXT))
    cpp_seconds = cpp_seconds_per_call(build)

    print(f"{TEXT} over {ROWS:,} rows (CPU ns per row, median of {REPETITIONS} batches; "
          "ratios are the row's time divided by C++'s)\n")
    print_tables([
        ["call", "ns per row", "/C++", "/pandas"],
        ["C++ TFormula::EvaluateMany", ns_per_row(cpp_seconds), "1.00",
         ratio(cpp_seconds, pandas_seconds)],
        ["Python evaluate_many(dict of arrays)", ns_per_row(python_seconds),
         ratio(python_seconds, cpp_seconds), ratio(python_seconds, pandas_seconds)],
        ["Python evaluate_many(DataFrame)", ns_per_row(frame_seconds),
         ratio(frame_seconds, cpp_seconds), ratio(frame_seconds, pandas_seconds)],
        ["pandas DataFrame.eval", ns_per_row(pandas_seconds),
         ratio(pandas_seconds, cpp_seconds), "1.00"],
    ])
    within = python_seconds <= 1.3 * cpp_seconds
    faster = python_seconds < pandas_seconds
    print(f"Targets: evaluate_many within 1.3x of C++ ({'met' if within else 'MISSED'}), "
          f"faster than pandas DataFrame.eval ({'met' if faster else 'MISSED'}).\n")


MANY_ROWS = 5_000_000
FUNCTION_ROWS = 200_000  # a Python call per row: fewer rows keep the run short
# Each class of formula: ours, numexpr's and pandas.eval's text (None: pandas.eval
# has no such form).
CLASSES = [
    ("arithmetic", "x*x+2*x+1", "x*x+2*x+1", "x*x+2*x+1"),
    ("powers", "x^2.5", "x**2.5", "x**2.5"),
    ("sqrt", "sqrt(x)", "sqrt(x)", "sqrt(x)"),
    ("ln", "ln(x)", "log(x)", "log(x)"),
    ("trig", "sin(x)*cos(x)", "sin(x)*cos(x)", "sin(x)*cos(x)"),
    ("if", "if(x > 0.5, x*2, x)", "where(x > 0.5, x*2, x)", None),
    ("division", "1/(x+1)", "1/(x+1)", "1/(x+1)"),
]


def accepts(function, name):
    """Whether function takes the keyword argument name."""
    try:
        return name in inspect.signature(function).parameters
    except (TypeError, ValueError):
        return False


def declare(parser, name, value):
    """Declares the variable name in an embedded parser: Parser.variable, or set in a
    build that declared through set."""
    getattr(parser, "variable", parser.set)(name, value)


def fastest_parser():
    """A parser in double numbers when the package offers them, and the keyword
    arguments that run evaluate_many on every core when it can; with a note of
    what was used."""
    double = accepts(exprparser.Parser, "numbers")
    parser = exprparser.Parser(numbers="double") if double else exprparser.Parser()
    every_core = accepts(exprparser.Formula.evaluate_many, "threads")
    options = {"threads": 0} if every_core else {}
    note = ("double numbers" if double else "extended numbers (no numbers= yet)") + ", " + (
        "threads=0" if every_core else "one thread (no threads= yet)")
    return parser, options, note


def peer_classes():
    xs = 0.1 + np.arange(MANY_ROWS) * (9.9 / MANY_ROWS)  # x from 0.1 to 10: all defined
    parser, options, note = fastest_parser()
    declare(parser, "x", 1)
    rows = [["formula", "ours ns/row", "numexpr ns/row", "pandas.eval ns/row", "ours/numexpr",
             "ours/pandas"]]
    for label, ours_text, numexpr_text, pandas_text in CLASSES:
        formula = parser.prepare(ours_text)
        ours = lambda: formula.evaluate_many({"x": xs}, **options)
        peer = lambda: numexpr.evaluate(numexpr_text, local_dict={"x": xs})
        np.testing.assert_allclose(ours(), peer(), rtol=1e-12)
        ours_seconds = wall_seconds_per_call(ours, repetitions=REPETITIONS)
        peer_seconds = wall_seconds_per_call(peer, repetitions=REPETITIONS)
        pandas_cells = ["-", "-"]
        if pandas_text is not None:
            frame_eval = lambda: pd.eval(pandas_text, local_dict={"x": xs})
            pandas_seconds = wall_seconds_per_call(frame_eval, repetitions=REPETITIONS)
            pandas_cells = [per_row(pandas_seconds, MANY_ROWS), ratio(ours_seconds, pandas_seconds)]
        rows.append([f"{label}: {ours_text}", per_row(ours_seconds, MANY_ROWS),
                     per_row(peer_seconds, MANY_ROWS), pandas_cells[0],
                     ratio(ours_seconds, peer_seconds), pandas_cells[1]])
    print(f"Seven classes of formula over {MANY_ROWS:,} rows, x from 0.1 to 10: evaluate_many "
          f"({note}) against numexpr.evaluate ({numexpr.nthreads} threads, its default) and "
          f"pandas.eval (wall ns per row, median of {REPETITIONS}; numexpr and pandas.eval "
          "write ** for ^, log for ln and where for if, which pandas.eval lacks)\n")
    print_tables(rows)


def damped(x):
    return x * 0.5 if x > 1 else x * x


def python_function():
    """A function word written in Python against np.vectorize of the same function."""
    xs = 0.1 + np.arange(FUNCTION_ROWS) * (9.9 / FUNCTION_ROWS)
    parser, options, note = fastest_parser()
    declare(parser, "x", 1)
    parser.define_function("damped", damped)
    formula = parser.prepare("damped(x)")
    ours = lambda: formula.evaluate_many({"x": xs}, **options)
    vectorized = np.vectorize(damped, otypes=[np.float64])
    peer = lambda: vectorized(xs)
    np.testing.assert_array_equal(ours(), peer())
    ours_seconds = wall_seconds_per_call(ours, repetitions=REPETITIONS)
    peer_seconds = wall_seconds_per_call(peer, repetitions=REPETITIONS)
    print(f"A Python function, x*0.5 if x > 1 else x*x, over {FUNCTION_ROWS:,} rows: the function "
          f"word damped(x) through evaluate_many ({note}) against np.vectorize of the same "
          f"function (wall ns per row, median of {REPETITIONS})\n")
    print_tables([
        ["call", "ns per row", "/np.vectorize"],
        ["evaluate_many of damped(x)", per_row(ours_seconds, FUNCTION_ROWS),
         ratio(ours_seconds, peer_seconds)],
        ["np.vectorize(damped)", per_row(peer_seconds, FUNCTION_ROWS), "1.00"],
    ])


def per_row(seconds, rows):
    return f"{seconds / rows * 1e9:.2f}"


def formula_column(partition):
    return exprparser.eval_frame(TEXT, partition)


def cluster(xs):
    import dask.dataframe as dd
    from dask.distributed import Client, LocalCluster, wait

    frame = pd.DataFrame({"x": xs})
    one_process = wall_seconds_per_call(lambda: exprparser.eval_frame(TEXT, frame))
    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                      dashboard_address=None) as local, Client(local) as client:
        table = client.persist(dd.from_pandas(frame, npartitions=PARTITIONS))
        wait(table)  # the partitions are on the workers before the clock starts
        column = table.map_partitions(formula_column, meta=(None, "f8"))
        result = column.compute()
        on_cluster = wall_seconds_per_call(lambda: column.compute())
        runs = iter(range(1000))

        def kept_on_workers():  # new keys each run, so that nothing is reused
            kept = client.persist(table.map_partitions(formula_column, meta=(None, "f8"),
                                                       token=f"kept-{next(runs)}"))
            wait(kept)

        on_workers = wall_seconds_per_call(kept_on_workers)
    np.testing.assert_array_equal(result.to_numpy(), exprparser.eval_frame(TEXT, frame).to_numpy())

    print(f"{TEXT} over {ROWS:,} rows: eval_frame in this process against {PARTITIONS} "
          f"partitions on a Dask LocalCluster of {WORKERS} worker processes, one thread each "
          "(wall time, median of 3; the partitions are on the workers before timing)\n")
    print_tables([
        ["run", "rows per second", "ms", "time /one process"],
        ["one process, eval_frame", f"{ROWS / one_process:,.0f}", f"{one_process * 1e3:.1f}",
         "1.00"],
        ["Dask, results gathered to the client", f"{ROWS / on_cluster:,.0f}",
         f"{on_cluster * 1e3:.1f}", ratio(on_cluster, one_process)],
        ["Dask, results kept on the workers", f"{ROWS / on_workers:,.0f}",
         f"{on_workers * 1e3:.1f}", ratio(on_workers, one_process)],
    ])


def same_partition(partition):
    return partition


def dask_classes():
    """exprparser.dask.assign of each class of formula against Dask's DataFrame.eval
    on a LocalCluster of worker processes, the partitions already on the workers."""
    import dask.dataframe as dd
    from dask.distributed import Client, LocalCluster, wait

    import exprparser.dask

    xs = 0.1 + np.arange(MANY_ROWS) * (9.9 / MANY_ROWS)  # as peer_classes
    frame = pd.DataFrame({"x": xs})
    rows = [["formula", "ours rows/s", "ddf.eval rows/s", "ours time /ddf.eval"]]
    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                      dashboard_address=None) as local, Client(local) as client:
        table = client.persist(dd.from_pandas(frame, npartitions=PARTITIONS))
        wait(table)  # the partitions are on the workers before the clock starts
        runs = iter(range(1_000_000))

        def seconds(make):
            """The median wall time of computing each partition's sum of the column y
            that make(table) adds, after one run to warm up. Each run starts from a
            table of keys of its own, made on the workers before the clock starts, so
            that the scheduler computes everything anew and reuses nothing."""
            times = []
            for _ in range(REPETITIONS + 1):
                base = client.persist(table.map_partitions(same_partition, meta=table._meta,
                                                           token=f"run-{next(runs)}"))
                wait(base)
                start = time.perf_counter()
                make(base)["y"].sum().compute()
                times.append(time.perf_counter() - start)
                del base
            return statistics.median(times[1:])

        for label, ours_text, _numexpr_text, pandas_text in CLASSES:
            ours = lambda base: exprparser.dask.assign(base, y=ours_text, numbers="double")
            ours_seconds = seconds(ours)
            peer_cells = ["-", "-"]
            if pandas_text is not None:
                peer = lambda base: base.assign(y=base.eval(pandas_text))
                np.testing.assert_allclose(ours(table)["y"].compute().to_numpy(),
                                           peer(table)["y"].compute().to_numpy(), rtol=1e-12)
                peer_seconds = seconds(peer)
                peer_cells = [f"{MANY_ROWS / peer_seconds:,.0f}",
                              ratio(ours_seconds, peer_seconds)]
            rows.append([f"{label}: {ours_text}", f"{MANY_ROWS / ours_seconds:,.0f}",
                         *peer_cells])
    print(f"Seven classes of formula over {MANY_ROWS:,} rows in {PARTITIONS} partitions on a "
          f"Dask LocalCluster of {WORKERS} worker processes, one thread each: "
          "exprparser.dask.assign (double numbers, one thread per partition) against "
          "ddf.assign(y=ddf.eval(...)) (pandas' eval with numexpr on the workers), each "
          "partition's sum of the new column gathered (rows per second of wall time, median "
          f"of {REPETITIONS}; the partitions are on the workers before timing; eval lacks "
          "if)\n")
    print_tables(rows)


PARTS = ("single", "classes", "function", "cluster", "dask-classes")


def main():
    if len(sys.argv) < 2 or any(part not in PARTS for part in sys.argv[2:]):
        sys.exit(__doc__)
    parts = sys.argv[2:] or list(PARTS)
    xs = np.arange(ROWS) * (20.0 / ROWS) - 10  # the rows bulk_bench makes
    runs = {"single": lambda: single_process(sys.argv[1], xs), "classes": peer_classes,
            "function": python_function, "cluster": lambda: cluster(xs),
            "dask-classes": dask_classes}
    for part in parts:
        runs[part]()


if __name__ == "__main__":
    main()
