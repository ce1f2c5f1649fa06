"""Formulas on a Dask cluster of worker processes: a million rows in eight partitions,
each evaluated by a worker with a parser of its own, equal bit for bit to the same
rows in this process, faulting rows NaN; and the README's example, run as it is."""
import os
import subprocess
import sys
import unittest

import dask.dataframe as dd
import numpy as np
import pandas as pd
from dask.distributed import Client, LocalCluster

import exprparser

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


if __name__ == "__main__":
    unittest.main()
