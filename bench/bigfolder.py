#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmark: a folder of many small tables, named *.DB/*.MB and *.db/*.mb.

    bench/bigfolder.py [--tables 20000] [--records 10] [--runs 3]

pdxexport --list and --all read the folder once and find every table and
its blob file in that listing, so a folder whose files are named in lower
case must cost no more than one named exactly. Generates the two folders
(the mixed shape of gentable, with a memo field) into bench/work/, then
prints for each: --list, the reading side of --all in process (openbench
folder: find, open and read every table), --all itself with its CPU
time (user + system), whose wall time is mostly the disk's, and its peak
memory, and --check
(every table read once for its health report) against that reading side. Medians of
--runs runs. Builds the release tree of bench/run.py (build-bench/) when
needed. Nothing here fails on a time."""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
WORK = os.path.join(ROOT, "bench", "work")


def exe(path):
    return os.path.join(BUILD, path)


def build():
    if not os.path.exists(os.path.join(BUILD, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DPDX_BUILD_BENCH=ON"], check=True)
    subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target", "gentable",
                    "openbench", "pdxexport"], check=True)


def folder_of(tables, records, ext):
    """The folder of `tables` tables with the extensions `ext` (.DB or .db)."""
    folder = os.path.join(WORK, "bigfolder", f"{tables}x{records}{ext.replace('.', '_')}")
    marker = os.path.join(folder, ".made")
    if os.path.exists(marker):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    print(f"generating {tables:,} tables *{ext}", flush=True)
    subprocess.run([exe("bench/gentable"), folder, "T", str(records), "--shape", "mixed", "--tables", str(tables)],
                   check=True)
    if ext != ".DB":
        for f in os.listdir(folder):
            stem, dot, e = f.rpartition(".")
            os.rename(os.path.join(folder, f), os.path.join(folder, stem + dot + e.lower()))
    open(marker, "w").close()
    return folder


def run_peak(cmd):
    """Runs `cmd` (its output to nowhere) under /usr/bin/time, as the other
    benchmarks do (a child forked from this interpreter would count the
    interpreter's pages in its own peak); its exit status and peak
    resident memory in MiB."""
    with tempfile.NamedTemporaryFile("r") as mem:
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", mem.name] + cmd, stdout=subprocess.DEVNULL)
        return p.returncode, int(mem.read().split()[-1]) / 1024


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tables", type=int, default=20000)
    ap.add_argument("--records", type=int, default=10)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    build()
    pdxexport = exe("cli/pdxexport")
    out = os.path.join(WORK, "bigfolder", "out")
    n = args.tables
    print(f"| tables | figure | value | note |\n|---:|---|---:|---|")
    for ext in (".DB", ".db"):
        folder = folder_of(n, args.records, ext)
        lists, reads, walls, cpus, checks, peaks = [], [], [], [], [], []
        for _ in range(args.runs):
            t0 = time.perf_counter()
            subprocess.run([pdxexport, "--list", folder], check=True, stdout=subprocess.DEVNULL)
            lists.append(time.perf_counter() - t0)
            r = subprocess.run([exe("bench/openbench"), "folder", folder], check=True, capture_output=True,
                               text=True).stdout.split()
            reads.append(float(r[1]))
            t0 = time.perf_counter()
            status = subprocess.run([pdxexport, "--check", "--format", "json", folder],
                                    stdout=subprocess.DEVNULL).returncode
            if status not in (0, 3):
                raise SystemExit(f"--check failed with status {status}")
            checks.append(time.perf_counter() - t0)
            shutil.rmtree(out, ignore_errors=True)
            c0, t0 = cpu_of_children(), time.perf_counter()
            status, peak = run_peak([pdxexport, "--all", folder, out])
            if status != 0:
                raise SystemExit(f"--all failed with status {status}")
            walls.append(time.perf_counter() - t0)
            cpus.append(cpu_of_children() - c0)
            peaks.append(peak)
        shutil.rmtree(out, ignore_errors=True)
        tr, ta = statistics.median(reads), statistics.median(walls)
        print(f"| {n:,} | --list, *{ext} (s) | {statistics.median(lists):.3f} | |")
        print(f"| {n:,} | find + open + read every table, *{ext} (s) | {tr:.3f} | {1e6 * tr / n:.0f} us a table |")
        print(f"| {n:,} | --all, *{ext} (s) | {ta:.2f} | {1000 * ta / n:.2f} ms a table; "
              f"CPU {statistics.median(cpus):.2f} s |", flush=True)
        print(f"| {n:,} | --all, *{ext}: peak memory (MiB) | {max(peaks):.1f} | |", flush=True)
        tc = statistics.median(checks)
        print(f"| {n:,} | --check, *{ext} (s) | {tc:.3f} | {tc / tr:.2f}x the reading side of --all |", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
