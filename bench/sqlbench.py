#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of SQL over Paradox tables (pdxsqlite.so, pdxexport --query).

    bench/sqlbench.py [--build build-bench] [--runs 3] [--records 1000000]

Uses the release tree of bench/run.py (or the build folder given, which
needs -DPDX_BUILD_BENCH=ON for gentable and keyedtable) and the mixed table
T<N>.DB of bench/formats.py in bench/work/tables (made when missing), plus
a keyed table with a primary index (KEYED.DB + KEYED.PX). Prints, each the
median of --runs, wall time and CPU time (user + sys):

  - SELECT COUNT(*) in the sqlite3 shell with the extension loaded;
  - SELECT * written as CSV by pdxexport --query against the plain export;
  - a lookup of one key (= on the key field) through the .PX: the first on
    a table just opened, then one of each of 100 other keys (Python's
    sqlite3 module, which links the same SQLite, for times below the
    shell's millisecond); the same lookup with the index not used (+ID) in
    the shell;
  - a full scan (every column) in the sqlite3 shell, against the same scan
    on the table's SQLite export plus the export's own time;
  - with bench/gridbench built, the window's filter on a text column (the
    name contains 山田, the code contains 123).

Times of the shell are its own ".timer" figures (the statement alone); the
others are times of whole processes. Nothing here fails on a time."""
import argparse
import os
import re
import resource
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work")


def cpu_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(cmd):
    """(wall, CPU) seconds of the process `cmd`."""
    c0 = cpu_children()
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0, cpu_children() - c0


def shell(db, statements):
    """The sqlite3 shell's (real, user + sys) seconds of each statement of
    `statements`."""
    script = ".timer on\n.output /dev/null\n" + "\n".join(statements) + "\n"
    r = subprocess.run(["sqlite3", db], input=script, capture_output=True, text=True, check=True)
    return [(float(real), float(user) + float(sys_))
            for real, user, sys_ in re.findall(r"Run Time: real ([0-9.]+) user ([0-9.]+) sys ([0-9.]+)",
                                               r.stdout + r.stderr)]


def lookups(extension, table, n):
    """(wall, CPU) of the first key lookup on the table just opened, and the
    median of 100 lookups of other keys after it."""
    import sqlite3
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(extension)
    db.execute(f"CREATE VIRTUAL TABLE temp.k USING paradox('{table}')")

    def one(key):
        c0, t0 = time.process_time(), time.perf_counter()
        rows = db.execute("SELECT * FROM k WHERE ID = ?", (key,)).fetchall()
        t, c = time.perf_counter() - t0, time.process_time() - c0
        assert len(rows) == 1 and rows[0][0] == key, rows
        return t, c

    first = one(n // 2 + 17)
    after = [one(1 + (k * 7919) % n) for k in range(100)]
    db.close()
    return first, median(after)


def median(pairs):
    """The median of (wall, CPU) pairs, each taken alone."""
    return statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs)


def ms(pair, digits=1):
    return f"{pair[0] * 1000:9.{digits}f} ms  (CPU {pair[1] * 1000:.{digits}f} ms)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--records", type=int, default=1000000)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    pdxexport = os.path.join(build, "cli", "pdxexport")
    extension = os.path.join(build, "sqlite", "pdxsqlite")
    gridbench = os.path.join(build, "bench", "gridbench")
    n = args.records
    name = f"T{n}"
    folder = os.path.join(WORK, "tables")
    keyed = os.path.join(WORK, "keyed")
    out = os.path.join(WORK, "sql")
    for d in (folder, keyed, out):
        os.makedirs(d, exist_ok=True)
    table = os.path.join(folder, name + ".DB")
    keyed_table = os.path.join(keyed, "KEYED.DB")
    if not os.path.exists(table):
        subprocess.run([os.path.join(build, "bench", "gentable"), folder, name, str(n)], check=True)
    if not os.path.exists(os.path.join(keyed, "KEYED.PX")):
        subprocess.run([os.path.join(build, "bench", "keyedtable"), keyed, str(n)], check=True)
    load = f".load {extension}\nCREATE VIRTUAL TABLE temp.t USING paradox('{table}');\n" \
           f"CREATE VIRTUAL TABLE temp.k USING paradox('{keyed_table}');"

    opens, counts, unindexed, scans, firsts, afters = [], [], [], [], [], []
    for _ in range(args.runs):
        times = shell(":memory:", [load, "SELECT COUNT(*) FROM t;", f"SELECT * FROM k WHERE +ID = {n // 2 + 17};",
                                   "SELECT * FROM t;"])
        # The load line's two statements come first.
        opens.append(times[-5])
        counts.append(times[-3])
        unindexed.append(times[-2])
        scans.append(times[-1])
        first, after = lookups(extension, keyed_table, n)
        firsts.append(first)
        afters.append(after)

    csv_plain = os.path.join(out, "plain.csv")
    csv_query = os.path.join(out, "query.csv")
    plain = median([timed([pdxexport, "--force", folder, name, csv_plain]) for _ in range(args.runs)])
    query = median([timed([pdxexport, "--force", "--query", f'SELECT * FROM "{name}"', folder, csv_query])
                    for _ in range(args.runs)])
    same = open(csv_plain, "rb").read() == open(csv_query, "rb").read()

    exported = os.path.join(out, "t.sqlite")
    export = median([timed([pdxexport, "--force", "--format", "sqlite", folder, name, exported])
                     for _ in range(args.runs)])
    exported_scan = median([shell(exported, [f'SELECT * FROM "{name}";'])[-1] for _ in range(args.runs)])

    filters = {}
    if os.path.exists(gridbench):
        for _ in range(args.runs):
            r = subprocess.run([gridbench, folder, name, "--filter", "名前", "山田", "--filter", "Code", "123"],
                               check=True, capture_output=True, text=True,
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            figures = dict(line.split() for line in r.stdout.splitlines() if line.startswith("filter_"))
            for field in ("名前", "Code"):
                filters.setdefault(field, []).append((float(figures[f"filter_{field}"]),
                                                      float(figures[f"filter_{field}_cpu"])))

    both = (exported_scan[0] + export[0], exported_scan[1] + export[1])
    print(f"table: {n:,} records ({os.path.getsize(table) / 1e6:.0f} MB); median of {args.runs}")
    print(f"CREATE VIRTUAL TABLE (the table opened)     {ms(median(opens))}")
    print(f"SELECT COUNT(*) (shell)                     {ms(median(counts))}")
    print(f"key lookup through the .PX, table just open {ms(median(firsts), 3)}")
    print(f"  then other keys (median of 100)           {ms(median(afters), 3)}")
    print(f"  the same without the index (+ID, shell)   {ms(median(unindexed))}")
    print(f"full scan SELECT * (shell)                  {ms(median(scans))}")
    print(f"  on the SQLite export (shell)              {ms(exported_scan)}")
    print(f"  the export                                {ms(export)}")
    print(f"  the export and the scan                   {ms(both)}")
    print(f"pdxexport --query 'SELECT *' to CSV         {ms(query)}")
    print(f"  the plain export                          {ms(plain)}"
          f"  (ratio {query[0] / plain[0]:.2f}, CPU {query[1] / plain[1]:.2f}; same bytes: {'yes' if same else 'NO'})")
    for field, pairs in filters.items():
        print(f"window's filter: {field} contains (gridbench) {ms(median(pairs))}")


if __name__ == "__main__":
    main()
