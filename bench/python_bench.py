#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The Python module against pandas' own CSV reader on one table:
#
#   PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py TABLE.DB [TABLE.csv]
#
# Measures, once each, in fresh processes: to_pandas(); pandas.read_csv of
# the table's CSV as pdxexport writes it (made with build/cli/pdxexport when
# not given); iterating over every record; and to_pandas()'s peak memory
# (growth of the process's peak resident size) against the DataFrame's own
# size (memory_usage(deep=True)). The benchmark table: bench/gentable
# OUTDIR BENCH 1000000 (built with -DPDX_BUILD_BENCH=ON).
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]

CHILD = r"""
import resource, sys, time
import pandas as pd
import pdxbrowser
what, table, csv = sys.argv[1:4]
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
t = pdxbrowser.open(table)
before = peak()
start = time.perf_counter()
if what == "to_pandas":
    df = t.to_pandas()
elif what == "read_csv":
    df = pd.read_csv(csv)
else:
    n = 0
    for record in t:
        n += 1
    df = None
seconds = time.perf_counter() - start
size = int(df.memory_usage(deep=True).sum()) if df is not None else 0
print(seconds, peak() - before, size, len(t))
"""


def run(what, table, csv):
    out = subprocess.run([sys.executable, "-c", CHILD, what, str(table), str(csv)], check=True,
                         capture_output=True, text=True, env=os.environ).stdout.split()
    return float(out[0]), int(out[1]), int(out[2]), int(out[3])


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__ or "usage: python_bench.py TABLE.DB [TABLE.csv]")
    table = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as tmp:
        if len(sys.argv) == 3:
            csv = pathlib.Path(sys.argv[2])
        else:
            csv = pathlib.Path(tmp) / (table.stem + ".csv")
            subprocess.run([str(ROOT / "build/cli/pdxexport"), str(table.parent), table.stem, str(csv)], check=True)
        tp, grow, size, n = run("to_pandas", table, csv)
        rc, _, _, _ = run("read_csv", table, csv)
        it, _, _, _ = run("iterate", table, csv)
    print("records:            %d" % n)
    print("to_pandas():        %.2f s" % tp)
    print("pandas.read_csv():  %.2f s  (to_pandas %.1fx faster)" % (rc, rc / tp))
    print("iterating:          %.2f s  (%.0f records/s)" % (it, n / it))
    print("DataFrame's size:   %.0f MB" % (size / 1e6))
    print("peak memory growth: %.0f MB  (%.2fx the DataFrame)" % (grow / 1e6, grow / size))


if __name__ == "__main__":
    main()
