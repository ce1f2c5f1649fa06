import numpy as np
import pandas as pd
import dask.dataframe as dd
from dask.distributed import Client, LocalCluster

import exprparser
import exprparser.dask

TEXT = "sqrt(x)*ln(x) + 1"  # faults for x <= 0: such a row gets NaN


def main():
    rng = np.random.default_rng(7)
    frame = pd.DataFrame({"x": rng.uniform(-1, 4, 1_000_000), "y": rng.normal(size=1_000_000)})
    # A table larger than one machine is read by the workers themselves, partition by
    # partition (dd.read_parquet, dd.read_csv); this one is made here to compare.
    table = dd.from_pandas(frame, npartitions=8)

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster):
        # A column of the formula's values; each worker runs it on its partitions
        # with a parser of its own, made there.
        result = exprparser.dask.assign(table, value=TEXT, faults="nan")["value"].compute()

    # The same rows in this process, one call: equal bit for bit, NaNs included.
    # Prints "1000000 rows in 8 partitions: identical, 200283 NaN".
    expected = exprparser.eval_frame(TEXT, frame, faults="nan")
    same = np.array_equal(result.to_numpy().view(np.uint64), expected.to_numpy().view(np.uint64))
    print(f"{len(result)} rows in {table.npartitions} partitions: "
          f"{'identical' if same else 'different'}, {np.isnan(result).sum()} NaN")


if __name__ == "__main__":
    main()
