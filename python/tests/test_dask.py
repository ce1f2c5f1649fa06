"""Formulas on a Dask cluster of worker processes: a million rows in eight partitions,
each evaluated by a worker with a parser of its own, equal bit for bit to the same
rows in this process, faulting rows NaN; exprparser.dask.assign against one process
and against dask's own DataFrame.eval; parsers and formulas pickled to the workers;
and the README's example, run as it is."""
import os
import subprocess
import sys
import unittest

import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.distributed import Client, LocalCluster

import exprparser
import exprparser.dask

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEXT = "sqrt(x)*ln(x) + 1 + y"
ROWS, PARTITIONS = 1_000_000, 8


def evaluate_partition(partition):
    """The formula over one partition, with the process that ran it."""
    return pd.DataFrame({"value": exprparser.eval_frame(TEXT, partition, faults="nan"),
                         "pid": os.getpid()})


class ClusterTest(unittest.TestCase):
    def test_partitions_on_worker_processes(self):
        rng = np.random.default_rng(11)
        frame = pd.DataFrame({"x": rng.uniform(-2, 10, ROWS), "y": rng.normal(size=ROWS)})
        frame.loc[::1000, "x"] = 0.0  # ln(0): a zero divide
        table = dd.from_pandas(frame, npartitions=PARTITIONS)
        self.assertEqual(table.npartitions, PARTITIONS)

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            workers = set(client.run(os.getpid).values())
            meta = pd.DataFrame({"value": pd.Series(dtype="f8"), "pid": pd.Series(dtype="i8")})
            result = table.map_partitions(evaluate_partition, meta=meta).compute()

        self.assertEqual(len(workers), 2)
        self.assertNotIn(os.getpid(), workers)
        self.assertLessEqual(set(result["pid"]), workers)

        expected = exprparser.eval_frame(TEXT, frame, faults="nan")
        got = result["value"].to_numpy()
        self.assertEqual(len(got), ROWS)
        self.assertTrue((result.index == frame.index).all())
        np.testing.assert_array_equal(got.view(np.uint64), expected.to_numpy().view(np.uint64))
        faulting = (frame["x"] <= 0).to_numpy()
        self.assertGreater(faulting.sum(), ROWS // 10)
        np.testing.assert_array_equal(np.isnan(got), faulting)

    def test_readme_example(self):
        example = os.path.join(ROOT, "python", "examples", "cluster.py")
        run = subprocess.run([sys.executable, example], capture_output=True, text=True,
                             check=True)
        self.assertEqual(run.stdout, "1000000 rows in 8 partitions: identical, 200283 NaN\n")


def halve(a):
    """A function word of this module."""
    return a / 2


def evaluate_with(partition, formula):
    """formula (pickled to the worker, its parser made there) over a partition's x,
    its variable rate as its parser holds it there, with the process that ran it."""
    values = formula.evaluate_many({"x": partition["x"]},
                                   scalars={"rate": formula.parser.get("rate")})
    return pd.DataFrame({"value": values, "pid": os.getpid()}, index=partition.index)


class AssignTest(unittest.TestCase):
    """exprparser.dask.assign on two worker processes: the rows of one process, bit
    for bit, and those of DataFrame.eval where it takes the formula."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        cls.client = Client(cls.cluster)
        rng = np.random.default_rng(5)
        rows = 200_003
        cls.frame = pd.DataFrame({"x": rng.uniform(0.1, 10, rows), "y": rng.normal(size=rows),
                                  "unit price": rng.uniform(1, 2, rows),
                                  "label": rng.choice(["a", "b"], rows)},
                                 index=np.arange(rows) * 3)
        cls.table = dd.from_pandas(cls.frame, npartitions=7)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def test_rows_of_one_process_and_of_ddf_eval(self):
        cases = [  # formulas, options, DataFrame.eval's text of the last, same to the bit
            ({"z": "x*y + 1"}, {"numbers": "double"}, "x*y + 1", True),
            ({"z": "(x+1)*(x-1)/(x*x+1)"}, {"numbers": "double"}, "(x+1)*(x-1)/(x*x+1)", True),
            ({"z": "sqrt(x) - y"}, {"numbers": "double"}, "sqrt(x) - y", True),
            ({"z": "x^2.5 + exp(-x)"}, {"numbers": "double"}, "x**2.5 + exp(-x)", False),
            ({"z": "sin(x)*cos(y)"}, {}, "sin(x)*cos(y)", False),
            ({"z": "ln(x)/`unit price`"}, {}, None, None),
            ({"z": "if(y > 0, ln(y), -1)"}, {"faults": "nan"}, None, None),
            ({"w": "halve(x) + k", "z": "w*y"},
             {"functions": {"halve": halve, "third": lambda a: a / 3}, "constants": {"k": 2},
              "numbers": "double"},
             "(x/2 + 2)*y", True),
        ]
        for formulas, options, theirs, exact in cases:
            with self.subTest(formulas=formulas, options=options):
                result = exprparser.dask.assign(self.table, formulas, **options)
                expected = self.frame.exprparser.assign(formulas, **options)
                self.assertEqual(result._meta.dtypes.to_dict(), expected.dtypes.to_dict())
                got = result.compute()
                pd.testing.assert_frame_equal(got, expected, check_exact=True)
                for label in formulas:
                    np.testing.assert_array_equal(got[label].to_numpy().view(np.uint64),
                                                  expected[label].to_numpy().view(np.uint64))
                if theirs is None:
                    continue
                peer = self.table.assign(z=self.table.eval(theirs)).compute()["z"].to_numpy()
                if exact:
                    np.testing.assert_array_equal(got["z"].to_numpy(), peer)
                else:
                    np.testing.assert_allclose(got["z"].to_numpy(), peer, rtol=1e-14)

    def test_raise_mode_needs_no_meta(self):
        # Dask guesses a result's meta by running the function on rows of 1.0,
        # where 1/(x-1) divides by zero; assign makes the meta itself.
        result = exprparser.dask.assign(self.table, z="1/(x-1)")
        pd.testing.assert_frame_equal(result.compute(),
                                      self.frame.exprparser.assign(z="1/(x-1)"), check_exact=True)
        with_one = self.frame.copy()
        with_one.iloc[150_000, 0] = 1.0
        with self.assertRaises(exprparser.ZeroDivide) as caught:
            exprparser.dask.assign(dd.from_pandas(with_one, npartitions=7), z="1/(x-1)").compute()
        self.assertEqual(caught.exception.code, exprparser.ZERO_DIVIDE)

    def test_refused_when_called(self):
        # Found at the call, from the table's columns, before anything runs.
        cases = [
            ({"z": "label * 2"}, {}, TypeError, "'label'"),
            ({"z": "nope + 1"}, {}, exprparser.FormulaError, "Unknown name 'nope'"),
            ({"z": "`unit cost` + 1"}, {}, KeyError, "'unit cost'"),
            ({"z": "x"}, {"faults": "ignore"}, ValueError, "ignore"),
            ({"z": 2}, {}, TypeError, "'z'"),
        ]
        for formulas, options, error, words in cases:
            with self.subTest(formulas=formulas), self.assertRaises(error) as caught:
                exprparser.dask.assign(self.table, formulas, **options)
            self.assertIn(words, str(caught.exception))
        with self.assertRaises(TypeError):
            exprparser.dask.assign(self.frame, z="x")  # a pandas frame: its accessor

    def test_parsers_and_formulas_travel(self):
        parser = exprparser.Parser(numbers="double")
        parser.define_constant("k", 3)
        parser.define_function("tenfold", lambda a: a * 10)  # by value: Dask's pickler
        parser.define_function("halve", halve)
        parser.variable("x")
        parser.variable("rate", 0.5)
        formula = parser.prepare("halve(tenfold(x))*rate + k")
        meta = pd.DataFrame({"value": pd.Series(dtype="f8"), "pid": pd.Series(dtype="i8")})
        result = self.table.map_partitions(evaluate_with, formula, meta=meta).compute()
        workers = set(self.client.run(os.getpid).values())
        self.assertLessEqual(set(result["pid"]), workers)
        self.assertNotIn(os.getpid(), workers)
        np.testing.assert_array_equal(result["value"].to_numpy(),
                                      evaluate_with(self.frame, formula)["value"].to_numpy())


if __name__ == "__main__":
    unittest.main()
