#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The Python module against pandas' own CSV reader on one table:
#
#   PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py TABLE.DB [TABLE.csv]
#
#   ... [--runs N]
#
# Measures, each in fresh processes, N times (3 unless told) and gives the
# median, wall time and CPU time (user + sys, every thread): to_pandas();
# pandas.read_csv of the table's CSV as pdxexport writes it (made with
# build/cli/pdxexport when not given); iterating over every record; and
# to_pandas()'s peak memory (growth of the process's peak resident size)
# against the DataFrame's own size (memory_usage(deep=True)). The benchmark
# table: bench/gentable OUTDIR BENCH 1000000 (built with
# -DPDX_BUILD_BENCH=ON).
import os
import pathlib
import statistics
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
def cpu():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime
t = pdxbrowser.open(table)
before = peak()
cpu0 = cpu()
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
cpu_seconds = cpu() - cpu0
size = int(df.memory_usage(deep=True).sum()) if df is not None else 0
print(seconds, cpu_seconds, peak() - before, size, len(t))
"""


def run(what, table, csv):
    out = subprocess.run([sys.executable, "-c", CHILD, what, str(table), str(csv)], check=True,
                         capture_output=True, text=True, env=os.environ).stdout.split()
    return float(out[0]), float(out[1]), int(out[2]), int(out[3]), int(out[4])


def median_of(runs, what, table, csv):
    """Median wall, CPU and memory growth of `runs` runs; the DataFrame's
    size and the record count."""
    rows = [run(what, table, csv) for _ in range(runs)]
    return (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows),
            statistics.median(r[2] for r in rows), rows[0][3], rows[0][4])


def main():
    args = sys.argv[1:]
    runs = 3
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if len(args) not in (1, 2):
        sys.exit("usage: python_bench.py TABLE.DB [TABLE.csv] [--runs N]")
    table = pathlib.Path(args[0])
    with tempfile.TemporaryDirectory() as tmp:
        if len(args) == 2:
            csv = pathlib.Path(args[1])
        else:
            csv = pathlib.Path(tmp) / (table.stem + ".csv")
            subprocess.run([str(ROOT / "build/cli/pdxexport"), str(table.parent), table.stem, str(csv)], check=True)
        tp, tpc, grow, size, n = median_of(runs, "to_pandas", table, csv)
        rc, rcc, _, _, _ = median_of(runs, "read_csv", table, csv)
        it, itc, _, _, _ = median_of(runs, "iterate", table, csv)
    print("records:            %d (median of %d runs; CPU = user + sys)" % (n, runs))
    print("to_pandas():        %.2f s  CPU %.2f s" % (tp, tpc))
    print("pandas.read_csv():  %.2f s  CPU %.2f s  (to_pandas %.1fx faster, CPU %.1fx)" % (rc, rcc, rc / tp, rcc / tpc))
    print("iterating:          %.2f s  CPU %.2f s  (%.0f records/s, CPU %.0f records/s)" % (it, itc, n / it, n / itc))
    print("DataFrame's size:   %.0f MB" % (size / 1e6))
    print("peak memory growth: %.0f MB  (%.2fx the DataFrame)" % (grow / 1e6, grow / size))


if __name__ == "__main__":
    main()
