#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark: pdxexport on every shape of table, against the physical floor
(copying its CSV), against pxlib and against a spreadsheet importer.

    bench/run.py [--shapes mixed,wide,cp932,memo,folder,protected,damaged,spreadsheet]
                 [--quick | --full] [--runs N] [--no-results]

Builds a release tree in build-bench/ and generates tables into bench/work/
(never committed; regenerated when the generator is newer). Each comparison
runs the two commands in turn, `runs` times, and reports the median of the
per-pair ratios (and each command's median time); peak memory is the largest
maximum resident set size /usr/bin/time saw. Sizes: --quick is small (a
smoke test), the default fits in about a quarter of an hour on two cores,
--full is the large set (4 M mixed records, 350 MB of memo file). Unless
--no-results, writes bench/RESULTS.md with the date and the machine. Also
writes bench/work/checksums.txt (SHA-256 of every CSV written) and
bench/work/checksums-formats.txt (bench/checksums.py: every format over
small tables and the corpus), to check that a change leaves the output
unchanged. Nothing here fails on a time.

Packages: time, pxlib-dev (the reference converter bench/pxref) and
gnumeric (ssconvert, the spreadsheet route) are installed when missing:
    apt-get install time pxlib-dev gnumeric
A figure whose tool is missing (or whose table the table writer cannot
make) is skipped with a note."""
import argparse
import csv
import datetime
import hashlib
import os
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
WORK = os.path.join(ROOT, "bench", "work")
PASSWORD = "bench"  # the password gentable gives protected tables

ALL_SHAPES = ["mixed", "wide", "cp932", "memo", "folder", "protected", "damaged", "spreadsheet"]
# Records per shape (folder: tables of 200 records) for --quick, default, --full.
SIZES = {
    "mixed": ([100000], [100000, 1000000], [100000, 1000000, 4000000]),
    "wide": ([5000], [20000], [100000]),
    "cp932": ([20000], [100000], [400000]),
    "memo": ([1000], [4000], [9000]),
    "folder": ([100, 400], [100, 2000], [100, 2000]),
    "protected": ([100000], [1000000], [1000000]),
    "damaged": ([100000], [1000000], [1000000]),
    "spreadsheet": ([100000], [100000], [100000]),
}
PXLIB_MAX_VALUES = 40_000_000  # pxlib is skipped beyond this many values (records x fields)


def sh(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def have_package(p):
    return subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                          text=True).stdout.endswith("ok installed")


def build():
    sh(["bash", "-c", "source scripts/deps.sh && pdx_install_deps"], cwd=ROOT)
    missing = [p for p in ("time", "pxlib-dev", "gnumeric") if not have_package(p)]
    if missing:
        r = subprocess.run(["bash", "-c", "apt-get update -qq && DEBIAN_FRONTEND=noninteractive "
                            "apt-get install -y -qq --no-install-recommends " + " ".join(missing)], cwd=ROOT)
        if r.returncode != 0:
            print(f"note: could not install {' '.join(missing)}; their figures are skipped", flush=True)
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        sh(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DPDX_BUILD_BENCH=ON"])
    sh(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2)])


def exe(path):
    return os.path.join(BUILD, path)


class Run:
    """One process run under /usr/bin/time."""

    def __init__(self, cmd, env=None, ok=(0,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE):
        memfile = os.path.join(WORK, ".time")
        r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memfile] + cmd, stdout=stdout,
                           stderr=stderr, text=True, errors="replace", env=env)
        self.wall = time.perf_counter() - t0
        r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
        # CPU time from the kernel's accounting (time's own output has
        # hundredths of a second only).
        self.cpu = (r1.ru_utime - r0.ru_utime) + (r1.ru_stime - r0.ru_stime)
        self.rc = p.returncode
        self.stderr = p.stderr or ""
        with open(memfile) as f:
            last = f.read().split("\n")
        self.rss = int([l for l in last if l.strip()][-1].split()[-1])
        if ok is not None and self.rc not in ok:
            raise RuntimeError(f"{' '.join(cmd)} failed ({self.rc}): {self.stderr.strip()[-500:]}")


def paired(a, b, runs):
    """Runs a() and b() in turn (the order alternating), `runs` times.
    Each returns a Run. Gives (median a, median b, median of a/b, list a, list b)."""
    ra, rb = [], []
    for i in range(runs):
        if i % 2 == 0:
            ra.append(a())
            rb.append(b())
        else:
            rb.append(b())
            ra.append(a())
    ta = statistics.median(r.wall for r in ra)
    tb = statistics.median(r.wall for r in rb)
    ratio = statistics.median(x.wall / y.wall for x, y in zip(ra, rb))
    return ta, tb, ratio, ra, rb


def rm(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def gen(shape, n, memo=True, tables=0):
    """The folder holding the generated table (or tables) and the table name."""
    name = {"mixed": "T", "wide": "W", "cp932": "J", "memo": "M", "protected": "P", "damaged": "D"}[shape]
    name += f"{n}" + ("" if memo else "N")
    folder = os.path.join(WORK, "tables", f"F{tables}x{n}" if tables else shape)
    marker = os.path.join(folder, (name + "0001" if tables else name) + ".DB")
    gentable = exe("bench/gentable")
    if not os.path.exists(marker) or os.path.getmtime(marker) < os.path.getmtime(gentable):
        if tables:
            rm(folder)
        what = f"{tables} tables of {n:,} records" if tables else f"{shape} table {name} ({n:,} records)"
        print(f"generating {what}", flush=True)
        r = subprocess.run([gentable, folder, name, str(n), "--shape", shape] + ([] if memo else ["--no-memo"]) +
                           (["--tables", str(tables)] if tables else []), stderr=subprocess.PIPE, text=True)
        if r.returncode == 3:
            return None, name  # the writer cannot make this shape
        if r.returncode != 0:
            raise RuntimeError(r.stderr)
    return folder, name


class Bench:
    def __init__(self, args):
        self.args = args
        self.runs = args.runs
        self.rows = []  # (shape, records, figure, value, note)
        self.notes = []
        self.checks = []  # (target, shape, value, ok)
        self.sums = {}
        self.pdxexport = exe("cli/pdxexport")
        self.pxref = exe("bench/pxref")
        self.help = subprocess.run([self.pdxexport, "--help"], capture_output=True, text=True).stdout
        self.out = os.path.join(WORK, "out.csv")
        self.copy = os.path.join(WORK, "copy.csv")

    def add(self, shape, n, figure, value, note=""):
        self.rows.append((shape, n, figure, value, note))
        print(f"  {shape:<11} {n:>10,}  {figure:<40} {value:>14}  {note}", flush=True)

    def note(self, text):
        self.notes.append(text)
        print(f"  note: {text}", flush=True)

    def check(self, target, shape, value, ok):
        self.checks.append((target, shape, value, ok))

    # The commands compared. Every timed command writes a new file: removing
    # the old one is not part of any figure.
    def export_file(self, folder, name, out, env=None, extra=(), ok=(0,)):
        def f():
            rm(out)
            return Run([self.pdxexport, *extra, folder, name, out], env=env, ok=ok)
        return f

    def export_stdout(self, folder, name, out, env=None, extra=(), ok=(0,)):
        def f():
            rm(out)
            return Run(["sh", "-c", 'out="$1"; shift; exec "$@" > "$out"', "sh", out, self.pdxexport, *extra,
                        folder, name], env=env, ok=ok)
        return f

    def cp_sync(self, src, dst):
        def f():
            rm(dst)
            return Run(["sh", "-c", 'cp "$0" "$1" && sync "$1"', src, dst])
        return f

    def cat(self, src, dst):
        def f():
            rm(dst)
            return Run(["sh", "-c", 'cat "$0" > "$1"', src, dst])
        return f

    def single(self, shape, n, folder, name, env=None, extra=(), ok=(0,), floor=True):
        """Export against cp + sync and against cat of its CSV; returns the
        export's median time."""
        out, copy = self.out, self.copy
        self.export_file(folder, name, out, env, extra, ok)()  # warm up, and the CSV to copy
        size = os.path.getsize(out)
        self.sums[f"{shape} {n}"] = sha256(out)
        te, tf, ratio, ra, _ = paired(self.export_file(folder, name, out, env, extra, ok),
                                      self.cp_sync(out, copy), self.runs)
        rss = max(r.rss for r in ra)
        cpu = statistics.median(r.cpu for r in ra)
        self.add(shape, n, "export to a file (s)", f"{te:.3f}",
                 f"{size / te / 1e6:.0f} MB/s of CSV ({size / 1e6:.1f} MB), {cpu / te:.2f} cores")
        self.add(shape, n, "export / (cp + sync) of its CSV", f"{ratio:.2f}", f"cp + sync {tf:.3f} s")
        ts, tc, ratio2, rs, _ = paired(self.export_stdout(folder, name, copy, env, extra, ok),
                                       self.cat(out, copy), self.runs)
        rss = max([rss] + [r.rss for r in rs])
        self.add(shape, n, "export to stdout / cat of its CSV", f"{ratio2:.2f}",
                 f"to stdout {ts:.3f} s, cat {tc:.3f} s")
        self.add(shape, n, "peak memory (MiB)", f"{rss / 1024:.1f}")
        if floor:
            self.check("within 1.6x of cp + sync", f"{shape} {n:,}", f"{ratio:.2f}", ratio <= 1.6)
        self.check("peak memory < 16 MiB", f"{shape} {n:,}", f"{rss / 1024:.1f}", rss < 16 * 1024)
        rm(copy)
        return te

    def vs_pxlib(self, shape, n, nfields, target=True):
        """Our export against pxlib on the same shape without blob fields."""
        if not os.path.exists(self.pxref):
            self.note(f"{shape}: pxlib figure skipped (bench/pxref not built: pxlib-dev missing)")
            return
        if n * nfields > PXLIB_MAX_VALUES:
            return
        folder, name = gen(shape, n, memo=False)
        if folder is None:
            return
        db = os.path.join(folder, name + ".DB")
        probe = subprocess.run([self.pxref, db, self.copy], capture_output=True, text=True)
        if probe.returncode != 0:
            self.note(f"{shape} {n:,}: pxlib cannot read the table ({probe.stderr.strip()})")
            return
        runs = min(self.runs, 3)
        env = dict(os.environ, PDXEXPORT_PASSWORD=PASSWORD)
        ours, ref, ratio, _, _ = paired(self.export_file(folder, name, self.out, env),
                                        lambda: (rm(self.copy), Run([self.pxref, db, self.copy]))[1], runs)
        self.add(shape, n, "pxlib / export, no blob fields", f"{1 / ratio:.1f}x faster",
                 f"ours {ours:.3f} s, pxlib {ref:.3f} s")
        if target:
            self.check("at least 30x pxlib", f"{shape} {n:,}", f"{1 / ratio:.1f}", 1 / ratio >= 30)

    # Shapes.
    def mixed(self, sizes):
        for n in sizes:
            folder, name = gen("mixed", n)
            t = self.single("mixed", n, folder, name)
            r = subprocess.run([exe("bench/openbench"), "open", folder, name], check=True,
                               capture_output=True, text=True).stdout.split()
            self.add("mixed", n, "open + count + first 50 rows (s)", f"{float(r[1]):.6f}",
                     f"{100 * float(r[1]) / t:.2f} % of the export")
            h = subprocess.run([exe("bench/openbench"), "headers", folder, name], capture_output=True, text=True)
            if h.returncode == 0:
                r = dict(line.split()[:2] for line in h.stdout.splitlines())
                tb, tp = float(r["open_batched"]), float(r["open_pread"])
                self.add("mixed", n, "open: block headers batched / one pread each (s)", f"{tb:.6f} / {tp:.6f}",
                         f"ratio {tb / tp:.2f}")
            if n == max(sizes):
                for line in subprocess.run([exe("bench/openbench"), "random", folder, name, "10000"], check=True,
                                           capture_output=True, text=True).stdout.splitlines():
                    k, v = line.split()[:2]
                    self.add("mixed", n, f"10,000 records, {k.replace('random_', '')} (s)", f"{float(v):.4f}")
        for n in sizes:
            if n <= 1000000:
                self.vs_pxlib("mixed", n, 9)
        grid = exe("bench/gridbench")
        offscreen = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        if os.path.exists(grid) and 1000000 in sizes:
            folder, name = gen("mixed", 1000000)
            r = subprocess.run([grid, folder, name], check=True, capture_output=True, text=True,
                               env=offscreen).stdout.splitlines()
            for line in r:
                k, v = line.split()[:2]
                self.add("mixed", 1000000, f"grid: {k} (s)", f"{float(v):.4f}")
            # A click on a column title to the sorted grid: text (unique codes;
            # Japanese names, 20 distinct), numbers (Long; Number). Medians.
            sorts = {"Code": "text, unique codes", "名前": "text, Japanese names", "Qty": "number, Long",
                     "Ratio": "number, Number"}
            times = {k: [] for k in sorts}
            for _ in range(self.runs):
                out = subprocess.run([grid, folder, name, "--no-grid"] + [a for k in sorts for a in ("--sort", k)],
                                     check=True, capture_output=True, text=True, env=offscreen).stdout
                for line in out.splitlines():
                    k, v = line.split()[:2]
                    if k.startswith("sort_by_"):
                        times[k[len("sort_by_"):]].append(float(v))
            for k, note in sorts.items():
                self.add("mixed", 1000000, f"grid: sort by {k} (s)", f"{statistics.median(times[k]):.3f}", note)
            # The filter bar's "絞り込む" on a text column (Code を含む 12345) to
            # the grid showing the matching rows. Median.
            ftimes = []
            for _ in range(self.runs):
                out = subprocess.run([grid, folder, name, "--no-grid", "--filter", "Code", "12345"],
                                     check=True, capture_output=True, text=True, env=offscreen).stdout
                ftimes += [float(l.split()[1]) for l in out.splitlines() if l.startswith("filter_Code ")]
            if ftimes:
                self.add("mixed", 1000000, "grid: filter Code contains 12345 (s)", f"{statistics.median(ftimes):.3f}",
                         "text column, on every core")
        if os.path.exists(grid) and 4000000 in sizes:
            # Peak memory of the window while it sorts 4,000,000 records, each
            # column in a process of its own.
            folder, name = gen("mixed", 4000000)
            for k in ("Code", "名前", "Qty"):
                out = subprocess.run([grid, folder, name, "--no-grid", "--sort", k], check=True,
                                     capture_output=True, text=True, env=offscreen).stdout
                peak = dict(line.split()[:2] for line in out.splitlines())
                self.add("mixed", 4000000, f"grid: peak memory, sort by {k} (MiB)",
                         f"{float(peak['sort_peak_rss_mib']):.1f}",
                         f"table shown: {float(peak['shown_peak_rss_mib']):.1f} MiB; "
                         f"sort {float(peak['sort_by_' + k]):.2f} s")

    def plain(self, shape, sizes, nfields):
        for n in sizes:
            folder, name = gen(shape, n)
            self.single(shape, n, folder, name)
            self.vs_pxlib(shape, n, nfields, target=shape != "memo")

    def protected(self, sizes):
        if "--password" not in self.help:
            self.note("protected: skipped (pdxexport has no password option)")
            return
        env = dict(os.environ, PDXEXPORT_PASSWORD=PASSWORD)
        for n in sizes:
            folder, name = gen("protected", n)
            if folder is None:
                self.note("protected: skipped (the table writer cannot protect tables)")
                return
            self.single("protected", n, folder, name, env=env)
            self.vs_pxlib("protected", n, 9, target=False)

    def damaged(self, sizes):
        if "--salvage" not in self.help:
            self.note("damaged: skipped (pdxexport has no salvage option)")
            return
        for n in sizes:
            folder, name = gen("damaged", n)
            self.single("damaged", n, folder, name, extra=("--salvage",), ok=(0, 3), floor=False)
            # Against the normal export of the same table undamaged.
            ifolder, iname = gen("mixed", n)
            ts, ti, ratio, _, _ = paired(self.export_file(folder, name, self.out, extra=("--salvage",), ok=(0, 3)),
                                         self.export_file(ifolder, iname, self.copy), self.runs)
            self.add("damaged", n, "salvage / export of the intact table", f"{ratio:.2f}",
                     f"salvage {ts:.3f} s, intact {ti:.3f} s")
            rm(self.copy)

    def folder(self, sizes):
        per_table = {}
        # What a run costs whatever the number of tables (starting the
        # process, the libraries, the folders): --all over an empty folder.
        empty = os.path.join(WORK, "tables", "empty")
        os.makedirs(empty, exist_ok=True)
        # Small runs take milliseconds: more of them, so that the CPU per
        # table of the small folder is not the clock's noise.
        small_runs = max(self.runs, 15)
        base = []
        for _ in range(small_runs):
            rm(os.path.join(WORK, "outdir"))
            base.append(Run([self.pdxexport, "--all", empty, os.path.join(WORK, "outdir")]).cpu)
        base_cpu = statistics.median(base)
        self.add("folder", 0, "CPU of --all over an empty folder (ms)", f"{1000 * base_cpu:.2f}")
        for k in sizes:
            folder, _ = gen("mixed", 200, tables=k)
            outdir = os.path.join(WORK, "outdir")
            copydir = os.path.join(WORK, "copydir")

            def export_all():
                rm(outdir)
                return Run([self.pdxexport, "--all", folder, outdir])

            def cp_r():
                rm(copydir)
                return Run(["sh", "-c", 'cp -r "$0" "$1" && sync -f "$1"', outdir, copydir])

            export_all()
            h = hashlib.sha256()
            for f in sorted(os.listdir(outdir)):
                h.update(f.encode() + b"\0" + sha256(os.path.join(outdir, f)).encode())
            self.sums[f"folder {k}"] = h.hexdigest()
            size = sum(os.path.getsize(os.path.join(outdir, f)) for f in os.listdir(outdir))
            te, tc, ratio, ra, _ = paired(export_all, cp_r, self.runs if k >= 1000 else small_runs)
            cpu = statistics.median(r.cpu for r in ra)
            rss = max(r.rss for r in ra)
            per_table[k] = max(cpu - base_cpu, 0) / k
            self.add("folder", k, "--all, tables of 200 records (s)", f"{te:.3f}",
                     f"{size / 1e6:.1f} MB of CSV, {1000 * te / k:.2f} ms a table")
            self.add("folder", k, "--all / (cp -r + one sync)", f"{ratio:.2f}", f"cp -r + sync {tc:.3f} s")
            self.add("folder", k, "CPU per table (ms)", f"{1000 * per_table[k]:.3f}",
                     f"beyond the empty run; {1000 * cpu / k:.3f} with it")
            self.add("folder", k, "peak memory (MiB)", f"{rss / 1024:.1f}")
            self.check("peak memory < 16 MiB", f"folder {k:,}", f"{rss / 1024:.1f}", rss < 16 * 1024)
            if k == max(sizes):
                self.check("--all within 2x of cp -r + sync", f"folder {k:,}", f"{ratio:.2f}", ratio <= 2)
                # One process per table, the way a script would do it; once.
                names = sorted(f[:-3] for f in os.listdir(folder) if f.endswith(".DB"))
                script = os.path.join(WORK, "loop.sh")
                with open(script, "w") as f:
                    f.write("set -e\nmkdir -p \"$2\"\n")
                    for t in names:
                        f.write(f'"$1" "$3" {t} "$2/{t}.csv"\n')
                rm(copydir)
                loop = Run(["sh", script, self.pdxexport, copydir, folder])
                self.add("folder", k, "loop of single exports / --all", f"{loop.wall / te:.2f}",
                         f"loop {loop.wall:.3f} s")
            rm(copydir)
            rm(outdir)
        if len(per_table) == 2:
            a, b = (per_table[k] for k in sorted(per_table))
            self.add("folder", max(per_table), "CPU per table, large / small folder", f"{b / a:.2f}")
            self.check("per-table CPU flat (+-20 %)", "folder", f"{b / a:.2f}", 0.8 <= b / a <= 1.2)

    def spreadsheet(self, sizes):
        if not shutil.which("ssconvert"):
            self.note("spreadsheet: skipped (ssconvert missing: apt-get install gnumeric)")
            return
        for n in sizes:
            folder, name = gen("mixed", n)
            db = os.path.join(folder, name + ".DB")
            ss = os.path.join(WORK, "ss.csv")
            home = os.path.join(WORK, "home")
            os.makedirs(home, exist_ok=True)
            env = dict(os.environ, HOME=home)
            runs = min(self.runs, 5)

            written = []  # records in the CSV of each run that wrote one

            def ssconvert():
                rm(ss)
                r = Run(["timeout", "600", "ssconvert", "-T", "Gnumeric_stf:stf_csv", db, ss], env=env,
                        ok=None, stderr=subprocess.DEVNULL)
                if r.rc == 0 and os.path.exists(ss):
                    with open(ss, newline="", encoding="utf-8", errors="replace") as f:
                        written.append(sum(1 for _ in csv.reader(f)) - 1)  # without the line of names
                return r

            te, _, _, _, rb = paired(self.export_file(folder, name, self.out), ssconvert, runs)
            good = [r for r in rb if r.rc == 0]
            rows = max(written, default=0)
            if good:
                t = statistics.median(r.wall for r in good)
                self.add("spreadsheet", n, "ssconvert / export", f"{t / te:.0f}x slower",
                         f"ssconvert {t:.3f} s, ours {te:.3f} s; {max(r.rss for r in good) / 1024:.0f} MiB")
            self.add("spreadsheet", n, "ssconvert runs that opened the table", f"{len(good)} of {runs}")
            self.add("spreadsheet", n, "records in ssconvert's CSV", f"{rows:,}", f"of {n:,}")
            rm(ss)


def main():
    ap = argparse.ArgumentParser(description="pdxexport benchmark")
    ap.add_argument("--shapes", default=",".join(ALL_SHAPES), help="comma-separated: " + ",".join(ALL_SHAPES))
    size = ap.add_mutually_exclusive_group()
    size.add_argument("--quick", action="store_true", help="small sizes, 3 runs")
    size.add_argument("--full", action="store_true", help="the large sizes")
    ap.add_argument("--runs", type=int, default=None, help="pairs of runs per figure (default 5, --quick 3)")
    ap.add_argument("--no-results", action="store_true", help="do not write bench/RESULTS.md")
    args = ap.parse_args()
    shapes = [s for s in args.shapes.split(",") if s]
    for s in shapes:
        if s not in ALL_SHAPES:
            ap.error(f"unknown shape {s!r}")
    args.runs = args.runs or (3 if args.quick else 5)
    level = 0 if args.quick else 2 if args.full else 1
    os.makedirs(WORK, exist_ok=True)
    build()
    b = Bench(args)
    load_before = os.getloadavg()[0]
    started = time.perf_counter()
    for s in shapes:
        sizes = SIZES[s][level]
        print(f"{s}:", flush=True)
        if s == "mixed":
            b.mixed(sizes)
        elif s in ("wide", "cp932", "memo"):
            b.plain(s, sizes, {"wide": 128, "cp932": 5, "memo": 2}[s])
        else:
            getattr(b, s)(sizes)
    took = time.perf_counter() - started
    load = f"load average {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end"
    print(f"done in {took:.0f} s; {load}", flush=True)

    with open(os.path.join(WORK, "checksums.txt"), "w") as f:
        for k, v in b.sums.items():
            f.write(f"{v}  {k}\n")
    # Every output format over small tables and the corpus, to compare
    # with the same file of another tree.
    sh([sys.executable, os.path.join(ROOT, "bench", "checksums.py"), "--build", BUILD, "--out",
        os.path.join(WORK, "checksums-formats.txt")], stdout=subprocess.DEVNULL)
    print("targets:")
    for target, shape, value, ok in b.checks:
        print(f"  {'met ' if ok else 'MISSED'}  {target:<34} {shape:<18} {value}")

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
                    f"{args.runs} pairs of runs per comparison (pxlib: at most 3), warm page cache; {took / 60:.0f} minutes, "
                    f"{load}. "
                    f"Made by `bench/run.py{' --quick' if args.quick else ' --full' if args.full else ''}`.\n\n")
            f.write("| shape | records | figure | value | note |\n|---|---:|---|---:|---|\n")
            for shape, n, fig, v, note in b.rows:
                f.write(f"| {shape} | {n:,} | {fig} | {v} | {note} |\n")
            f.write("\n## Targets\n\n| target | where | value | met |\n|---|---|---:|---|\n")
            for target, shape, value, ok in b.checks:
                f.write(f"| {target} | {shape} | {value} | {'yes' if ok else '**no**'} |\n")
            if b.notes:
                f.write("\n## Skipped\n\n" + "".join(f"- {n}\n" for n in b.notes))
            f.write("\nShapes (made by `bench/gentable`): *mixed* has ten columns of the common types and a "
                    "memo; *wide* 128 fields of every type; *cp932* long Japanese Alpha fields and memos; *memo* "
                    "memos of 1-64 KiB and binary blobs of 1-16 KiB; *folder* holds 100 or 2,000 mixed tables "
                    "of 200 records; *protected* is the mixed table with a password; *damaged* the mixed table "
                    "with every 100th block broken, exported with `--salvage`.\n\n"
                    "Ratios are medians of paired runs (the two commands in turn). `pdxexport FOLDER TABLE "
                    "OUTPUT` makes the file durable before it names it, so it is set against `cp` followed by "
                    "`sync` of the copy; the export to standard output (no flush) against `cat` of the CSV into "
                    "a file; `--all` against `cp -r` of its output folder and one `sync -f`. The pxlib figures "
                    "use the same shape without blob fields (pxlib cannot read .MB files). ssconvert (Gnumeric) "
                    "imports the table through its Paradox plugin and writes CSV; it fails to open the table in "
                    "some runs and stops at the sheet's row limit. Open and random-access times are in-process "
                    "(bench/openbench); the others are whole processes under `/usr/bin/time`. The grid figures are "
                    "in-process too (`gridbench`): find of the last record's first value from the first cell "
                    "(and of that value without its letter, which no column type rules out), copying 10,000 "
                    "rows of 10 columns to the clipboard, and the cell viewer opening a 10 MB memo until it "
                    "has painted; `_cpu` is the processor time of all threads of that step.\n\n"
                    "Opening reads the header of every block of the chain with a pread of its own. Reading "
                    "them in batches through io_uring (on two threads for large tables) did not pay: "
                    "Table::open alone, batched / one pread each, medians on 2026-12-15 (kernel 6.18, "
                    "2 cores, warm cache): 0.26 / 0.19 ms for 100,000 records, 2.9 / 2.7 ms for "
                    "1,000,000, 29.1 / 28.5 ms for 4,000,000; so the batching was removed.\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
