#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark of pdxexport's output formats on the 1,000,000-record table.

    bench/formats.py [--build build-bench] [--runs 3] [--records 1000000] [--no-results] [--json-only]

Uses the release tree of bench/run.py (or the build folder given, which needs
-DPDX_BUILD_BENCH=ON for gentable) and its tables in bench/work/. Figures:
the SQLite export against our CSV export followed by the sqlite3 shell's
.import of that CSV (same run), the workbook export's time, records per
second and peak memory, CP932 CSV against UTF-8 CSV, and NDJSON and JSON
against UTF-8 CSV (--json-only: those three alone, printed, not written).
Writes them to bench/RESULTS-formats.md unless --no-results. Nothing here
fails on a time."""
import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work")


def run(cmd, **kw):
    """Wall time and peak RSS (KiB) of one process."""
    memfile = os.path.join(WORK, ".mem")
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memfile] + cmd, check=True,
                   stdout=subprocess.DEVNULL, **kw)
    wall = time.perf_counter() - t0
    with open(memfile) as f:
        return wall, int(f.read().split()[-1])


def rm(*paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--records", type=int, default=1000000)
    ap.add_argument("--no-results", action="store_true")
    ap.add_argument("--json-only", action="store_true")
    args = ap.parse_args()
    if args.json_only:
        args.no_results = True
    build = os.path.abspath(args.build)
    pdxexport = os.path.join(build, "cli", "pdxexport")
    n = args.records
    name = f"T{n}"
    folder = os.path.join(WORK, "tables")
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(os.path.join(folder, name + ".DB")):
        print(f"generating {name}", flush=True)
        subprocess.run([os.path.join(build, "bench", "gentable"), folder, name, str(n)], check=True)
    out = os.path.join(WORK, "formats")
    os.makedirs(out, exist_ok=True)
    csv, db, db2, xlsx = (os.path.join(out, f) for f in ("t.csv", "t.sqlite", "import.sqlite", "t.xlsx"))

    figures = {}

    def measure(label, fn):
        walls, rss = [], []
        for _ in range(args.runs):
            w, r = fn()
            walls.append(w)
            rss.append(r)
        figures[label] = (statistics.median(walls), max(rss))
        print(f"{label}: {figures[label][0]:.2f} s, peak {figures[label][1] / 1024:.1f} MiB", flush=True)

    def sqlite_export():
        rm(db)
        return run([pdxexport, "--format", "sqlite", folder, name, db])

    def csv_then_import():
        rm(csv, db2)
        w1, r1 = run([pdxexport, "--encoding", "utf-8-nobom", folder, name, csv])
        w2, r2 = run(["sqlite3", db2, f".import --csv {csv} {name}"])
        return w1 + w2, max(r1, r2)

    def xlsx_export():
        rm(xlsx)
        return run([pdxexport, "--format", "xlsx", folder, name, xlsx])

    def csv_in(encoding):
        def f():
            rm(csv)
            return run([pdxexport, "--encoding", encoding, folder, name, csv])
        return f

    def json_in(fmt):
        def f():
            rm(csv)
            return run([pdxexport, "--format", fmt, folder, name, csv])
        return f

    if not args.json_only:
        measure("SQLite export", sqlite_export)
        measure("CSV export + sqlite3 .import", csv_then_import)
        measure("xlsx export", xlsx_export)
    measure("CSV export, UTF-8", csv_in("utf-8"))
    if not args.json_only:
        measure("CSV export, CP932", csv_in("cp932"))
        measure("CSV export, UTF-16LE", csv_in("utf-16le"))
    measure("NDJSON export", json_in("ndjson"))
    measure("JSON export", json_in("json"))

    lines = ["| figure | value |", "|---|---:|"]
    for label, (wall, rss) in figures.items():
        lines.append(f"| {label}: time (s) | {wall:.2f} |")
        lines.append(f"| {label}: peak memory (MiB) | {rss / 1024:.1f} |")
    if not args.json_only:
        lines.append(f"| xlsx export: records/s | {n / figures['xlsx export'][0]:,.0f} |")
        lines.append(f"| SQLite export / (CSV + .import) | {figures['SQLite export'][0] / figures['CSV export + sqlite3 .import'][0]:.2f} |")
        lines.append(f"| CP932 CSV / UTF-8 CSV | {figures['CSV export, CP932'][0] / figures['CSV export, UTF-8'][0]:.2f} |")
    lines.append(f"| NDJSON / UTF-8 CSV | {figures['NDJSON export'][0] / figures['CSV export, UTF-8'][0]:.2f} |")
    lines.append(f"| JSON / UTF-8 CSV | {figures['JSON export'][0] / figures['CSV export, UTF-8'][0]:.2f} |")
    print("\n".join(lines))
    if not args.no_results:
        with open(os.path.join(ROOT, "bench", "RESULTS-formats.md"), "w") as f:
            f.write("# Benchmark results: output formats\n\n")
            f.write(f"Run on {datetime.date.today().isoformat()}, {os.cpu_count()} cores, table of {n:,} records "
                    f"(bench/gentable), median of {args.runs} runs, peak memory the largest (of the two "
                    f"processes for CSV + .import). Made by `bench/formats.py`.\n\n")
            f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
