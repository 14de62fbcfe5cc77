#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of SQL over Paradox tables (pdxsqlite.so, pdxexport --query).

    bench/sqlbench.py [--build build-bench] [--runs 3] [--records 1000000]

Uses the release tree of bench/run.py (or the build folder given, which
needs -DPDX_BUILD_BENCH=ON for gentable and keyedtable) and the mixed table
T<N>.DB of bench/formats.py in bench/work/tables (made when missing), plus
a keyed table with a primary index (KEYED.DB + KEYED.PX). Prints, each the
best of --runs:

  - SELECT COUNT(*) in the sqlite3 shell with the extension loaded;
  - SELECT * written as CSV by pdxexport --query against the plain export;
  - a lookup of one key (= on the key field) through the .PX, and the same
    with the index not used (+ID), in the sqlite3 shell;
  - a full scan (every column) in the sqlite3 shell, against the same scan
    on the table's SQLite export plus the export's own time.

Times of the shell are its own ".timer" figures (the statement alone); the
others are wall times of whole processes. Nothing here fails on a time."""
import argparse
import os
import re
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work")


def wall(cmd):
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def shell(db, statements):
    """The sqlite3 shell's real time of each statement of `statements`."""
    script = ".timer on\n.output /dev/null\n" + "\n".join(statements) + "\n"
    r = subprocess.run(["sqlite3", db], input=script, capture_output=True, text=True, check=True)
    return [float(t) for t in re.findall(r"Run Time: real ([0-9.]+)", r.stdout + r.stderr)]


def best(f, runs):
    return min(f() for _ in range(runs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--records", type=int, default=1000000)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    pdxexport = os.path.join(build, "cli", "pdxexport")
    extension = os.path.join(build, "sqlite", "pdxsqlite")
    n = args.records
    name = f"T{n}"
    folder = os.path.join(WORK, "tables")
    keyed = os.path.join(WORK, "keyed")
    out = os.path.join(WORK, "sql")
    for d in (folder, keyed, out):
        os.makedirs(d, exist_ok=True)
    table = os.path.join(folder, name + ".DB")
    if not os.path.exists(table):
        subprocess.run([os.path.join(build, "bench", "gentable"), folder, name, str(n)], check=True)
    if not os.path.exists(os.path.join(keyed, "KEYED.PX")):
        subprocess.run([os.path.join(build, "bench", "keyedtable"), keyed, str(n)], check=True)
    load = f".load {extension}\nCREATE VIRTUAL TABLE temp.t USING paradox('{table}');\n" \
           f"CREATE VIRTUAL TABLE temp.k USING paradox('{os.path.join(keyed, 'KEYED.DB')}');"

    opens = []
    counts = []
    lookups = []
    unindexed = []
    scans = []
    for _ in range(args.runs):
        times = shell(":memory:", [load, "SELECT COUNT(*) FROM t;", f"SELECT * FROM k WHERE ID = {n // 2 + 17};",
                                   f"SELECT * FROM k WHERE +ID = {n // 2 + 17};", "SELECT * FROM t;"])
        # The load line's two statements come first.
        opens.append(times[-6])
        counts.append(times[-4])
        lookups.append(times[-3])
        unindexed.append(times[-2])
        scans.append(times[-1])

    csv_plain = os.path.join(out, "plain.csv")
    csv_query = os.path.join(out, "query.csv")
    plain = best(lambda: wall([pdxexport, "--force", folder, name, csv_plain]), args.runs)
    query = best(lambda: wall([pdxexport, "--force", "--query", f'SELECT * FROM "{name}"', folder, csv_query]),
                 args.runs)
    same = open(csv_plain, "rb").read() == open(csv_query, "rb").read()

    exported = os.path.join(out, "t.sqlite")
    export = best(lambda: wall([pdxexport, "--force", "--format", "sqlite", folder, name, exported]), args.runs)
    exported_scan = min(shell(exported, [f'SELECT * FROM "{name}";'])[-1] for _ in range(args.runs))

    print(f"table: {n:,} records ({os.path.getsize(table) / 1e6:.0f} MB); best of {args.runs}")
    print(f"CREATE VIRTUAL TABLE (the table opened)     {min(opens) * 1000:8.1f} ms")
    print(f"SELECT COUNT(*) (shell)                     {min(counts) * 1000:8.1f} ms")
    print(f"key lookup through the .PX (shell)          {min(lookups) * 1000:8.3f} ms")
    print(f"  the same without the index (+ID)          {min(unindexed) * 1000:8.1f} ms")
    print(f"full scan SELECT * (shell)                  {min(scans) * 1000:8.1f} ms")
    print(f"  on the SQLite export (shell)              {exported_scan * 1000:8.1f} ms"
          f"  + the export {export * 1000:.0f} ms = {(exported_scan + export) * 1000:.0f} ms")
    print(f"pdxexport --query 'SELECT *' to CSV         {query * 1000:8.1f} ms")
    print(f"  the plain export                          {plain * 1000:8.1f} ms"
          f"  (ratio {query / plain:.2f}; same bytes: {'yes' if same else 'NO'})")


if __name__ == "__main__":
    main()
