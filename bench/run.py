#!/usr/bin/env python3
"""Benchmark: export, open, random access, memory, the grid, its sort, and big folders.

    bench/run.py [--sizes 100000,1000000,4000000] [--runs 5] [--folder-tables 20000]
                 [--folder-runs 1] [--no-results]

Builds a release tree in build-bench/, generates tables into bench/work/
(never committed), runs every figure several times and prints the medians as
a table; unless --no-results, writes them to bench/RESULTS.md with the date
and the machine's CPU. Nothing here fails on a time."""
import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
WORK = os.path.join(ROOT, "bench", "work")


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build():
    sh(["bash", "-c", "source scripts/deps.sh && pdx_install_deps && "
        "for p in time pxlib-dev; do dpkg-query -W -f='${Status}' $p 2>/dev/null | grep -q 'ok installed' "
        "|| { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $p; }; done"],
       cwd=ROOT)
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        sh(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DPDX_BUILD_BENCH=ON"])
    sh(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2)])


def exe(path):
    return os.path.join(BUILD, path)


def timed(cmd, runs, before=None, env=None):
    """Median wall time and the largest peak RSS (KiB) over `runs` runs."""
    walls, rss = [], []
    memfile = os.path.join(WORK, ".mem")
    for _ in range(runs):
        if before:
            before()
        t0 = time.perf_counter()
        sh(["/usr/bin/time", "-f", "%M", "-o", memfile] + cmd, stdout=subprocess.DEVNULL, env=env)
        walls.append(time.perf_counter() - t0)
        with open(memfile) as f:
            rss.append(int(f.read().split()[-1]))
    return statistics.median(walls), max(rss)


def rm(path):
    if os.path.exists(path):
        os.remove(path)


def gen(name, n, memo=True, protected=False):
    folder = os.path.join(WORK, "tables")
    db = os.path.join(folder, name + ".DB")
    if not os.path.exists(db):
        print(f"generating {name} ({n:,} records)", flush=True)
        sh([exe("bench/gentable"), folder, name, str(n)] + ([] if memo else ["--no-memo"])
           + (["--protected"] if protected else []))
    return folder


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="100000,1000000,4000000")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--folder-tables", type=int, default=20000,
                    help="tables in the big-folder figures (0: none)")
    ap.add_argument("--folder-runs", type=int, default=1,
                    help="runs of each big-folder figure (each writes and flushes a file per table)")
    ap.add_argument("--no-results", action="store_true")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    os.makedirs(WORK, exist_ok=True)
    build()
    pdxexport = exe("cli/pdxexport")
    pxref = exe("bench/pxref")
    rows = []  # (figure, size, value, note)

    def add(figure, size, value, note=""):
        rows.append((figure, size, value, note))
        print(f"  {figure:<38} {size:>10,}  {value:>14}  {note}", flush=True)

    out = os.path.join(WORK, "out.csv")
    copy = os.path.join(WORK, "copy.csv")
    export_times = {}
    for n in sizes:
        name = f"T{n}"
        folder = gen(name, n)
        # Every timed command writes a new file: removing the old one is
        # not part of any figure.
        t, rss = timed([pdxexport, folder, name, out], args.runs, before=lambda: rm(out))
        export_times[n] = t
        add("export, mixed with memo (s)", n, f"{t:.3f}", f"{os.path.getsize(out) / t / 1e6:.0f} MB/s of CSV")
        add("export peak RSS (MiB)", n, f"{rss / 1024:.1f}")
        tc, _ = timed(["cp", out, copy], args.runs, before=lambda: rm(copy))
        add("export / cp of its CSV (ratio)", n, f"{t / tc:.2f}", f"cp {tc:.3f} s")
        # The same export to standard output (no flush to disk at the end),
        # and cp followed by a flush of the copy to disk, as the export to a
        # file does before it names the file.
        ts, _ = timed(["sh", "-c", 'exec "$0" "$1" "$2" > "$3"', pdxexport, folder, name, copy], args.runs,
                      before=lambda: rm(copy))
        add("export to stdout / cp (ratio)", n, f"{ts / tc:.2f}", f"to stdout {ts:.3f} s")
        tf, _ = timed(["sh", "-c", 'cp "$0" "$1" && sync "$1"', out, copy], args.runs, before=lambda: rm(copy))
        add("export / (cp + fsync) (ratio)", n, f"{t / tf:.2f}", f"cp + fsync {tf:.3f} s")
        r = subprocess.run([exe("bench/openbench"), "open", folder, name], check=True,
                           capture_output=True, text=True).stdout.split()
        to = float(r[1])
        add("open + count + first 50 rows (s)", n, f"{to:.6f}", f"{100 * to / t:.2f} % of export")
        if n == max(sizes):
            for line in subprocess.run([exe("bench/openbench"), "random", folder, name, "10000"], check=True,
                                       capture_output=True, text=True).stdout.splitlines():
                k, v = line.split()[:2]
                add(f"10,000 records, {k.replace('random_', '')} (s)", n, f"{float(v):.4f}")

    if os.path.exists(pxref):
        for n in sizes:
            if n > 1000000:
                continue
            name = f"N{n}"
            folder = gen(name, n, memo=False)
            db = os.path.join(folder, name + ".DB")
            t, _ = timed([pdxexport, folder, name, out], args.runs, before=lambda: rm(out))
            tr, _ = timed([pxref, db, copy], args.runs, before=lambda: rm(copy))
            add("export without memo vs pxlib (ratio)", n, f"{tr / t:.1f}x faster", f"ours {t:.3f} s, pxlib {tr:.3f} s")

    if 1000000 in sizes:
        # The same 1,000,000 records protected with a password ("bench"):
        # every block of the .DB and the .MB is unscrambled as it is read.
        folder = gen("P1000000", 1000000, protected=True)
        secret = dict(os.environ, PDXEXPORT_PASSWORD="bench")
        tp, _ = timed([pdxexport, folder, "P1000000", out], args.runs, before=lambda: rm(out), env=secret)
        t = export_times[1000000]
        add("export protected / plain (ratio)", 1000000, f"{tp / t:.2f}", f"protected {tp:.3f} s, plain {t:.3f} s")

    grid = exe("bench/gridbench")
    offscreen = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    if os.path.exists(grid) and 1000000 in sizes:
        folder = gen("T1000000", 1000000)
        r = subprocess.run([grid, folder, "T1000000"], check=True, capture_output=True, text=True,
                           env=offscreen).stdout.splitlines()
        for line in r:
            k, v = line.split()[:2]
            add(f"grid: {k} (s)", 1000000, f"{float(v):.4f}")
        # A click on a column title to the sorted grid: text (unique codes;
        # Japanese names, 20 distinct), numbers (Long; Number). Medians.
        sorts = {"Code": "text, unique codes", "名前": "text, Japanese names", "Qty": "number, Long",
                 "Ratio": "number, Number"}
        times = {k: [] for k in sorts}
        for _ in range(args.runs):
            out = subprocess.run([grid, folder, "T1000000", "--no-grid"] + [a for k in sorts for a in ("--sort", k)],
                                 check=True, capture_output=True, text=True, env=offscreen).stdout
            for line in out.splitlines():
                k, v = line.split()[:2]
                if k.startswith("sort_by_"):
                    times[k[len("sort_by_"):]].append(float(v))
        for k, note in sorts.items():
            add(f"grid: sort by {k} (s)", 1000000, f"{statistics.median(times[k]):.3f}", note)
    if os.path.exists(grid) and 4000000 in sizes:
        # Peak memory of the window while it sorts 4,000,000 records, each
        # column in a process of its own.
        folder = gen("T4000000", 4000000)
        for k in ("Code", "名前", "Qty"):
            out = subprocess.run([grid, folder, "T4000000", "--no-grid", "--sort", k], check=True,
                                 capture_output=True, text=True, env=offscreen).stdout
            peak = dict(line.split()[:2] for line in out.splitlines())
            add(f"grid: peak memory, sort by {k} (MiB)", 4000000, f"{float(peak['sort_peak_rss_mib']):.1f}",
                f"table shown: {float(peak['shown_peak_rss_mib']):.1f} MiB; "
                f"sort {float(peak['sort_by_' + k]):.2f} s")

    if args.folder_tables:
        # A folder of many small tables with memos in their blob files, once
        # named *.DB/*.MB and once *.db/*.mb: --list and --all read the
        # folder once and find every table and blob file in that listing, so
        # the lower-case names must cost no more than the exact ones.
        n = args.folder_tables
        for ext in (".DB", ".db"):
            folder = os.path.join(WORK, f"folder{n}{ext.replace('.', '_')}")
            if not os.path.exists(os.path.join(folder, f"T{n - 1:05d}{ext}")):
                print(f"generating {n:,} tables *{ext}", flush=True)
                if os.path.exists(folder):
                    shutil.rmtree(folder)
                sh([exe("bench/gentable"), "--folder", folder, str(n), ext])
            outdir = os.path.join(WORK, "folder-out")
            tl, _ = timed([pdxexport, "--list", folder], args.runs)
            add(f"--list, {n:,} tables *{ext} (s)", n, f"{tl:.3f}")
            ta, _ = timed([pdxexport, "--all", folder, outdir], args.folder_runs,
                          before=lambda: shutil.rmtree(outdir, ignore_errors=True))
            add(f"--all, {n:,} tables *{ext} (s)", n, f"{ta:.1f}", f"{1000 * ta / n:.2f} ms a table")

    if not args.no_results:
        cpu = platform.processor() or ""
        try:
            with open("/proc/cpuinfo") as f:
                cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
        except (OSError, StopIteration):
            pass
        with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w") as f:
            f.write("# Benchmark results\n\n")
            f.write(f"Run on {datetime.date.today().isoformat()}, CPU: {cpu}, {os.cpu_count()} cores; "
                    f"median of {args.runs} runs, warm page cache. Made by `bench/run.py`.\n\n")
            f.write("| figure | records | value | note |\n|---|---:|---:|---|\n")
            for fig, n, v, note in rows:
                f.write(f"| {fig} | {n:,} | {v} | {note} |\n")
            f.write("\nNotes: `pdxexport FOLDER TABLE OUTPUT` writes through the text driver, which flushes the "
                    "file to disk (fsync) before it gives the file its name; `cp` does not flush. "
                    "\"export to stdout\" is the same export into a file through standard output, "
                    "without that flush; \"cp + fsync\" is `cp` followed by `sync` of the copy. "
                    "Open times are in-process, through the engine interface; the others are whole "
                    "processes (`/usr/bin/time`). The grid figures are in-process too (`gridbench`): find "
                    "of the last record's first value from the first cell (and of that value without its "
                    "letter, which no column type rules out), copying 10,000 rows of 10 columns to the "
                    "clipboard, and the cell viewer opening a 10 MB memo until it has painted; `_cpu` is "
                    "the processor time of all threads of that step. The big-folder figures are tables of ten "
                    "records with a memo in the blob file.\n\n"
                    "Opening reads the header of every block of the chain with a pread of its own. Reading "
                    "them in batches through io_uring (on two threads for large tables) did not pay: "
                    "Table::open alone, batched / one pread each, medians on 2026-12-15 (kernel 6.18, "
                    "2 cores, warm cache): 0.26 / 0.19 ms for 100,000 records, 2.9 / 2.7 ms for "
                    "1,000,000, 29.1 / 28.5 ms for 4,000,000; so the batching was removed.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
