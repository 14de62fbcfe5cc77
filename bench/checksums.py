#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checksums of every output format over generated tables and the corpus,
to show that a change to the export leaves its bytes as they were.

    bench/checksums.py [--build build-bench] [--corpus /work/shared/corpus] [--out FILE]

Generates small tables of every shape with bench/gentable (into
bench/work/sums/), exports each as CSV in every encoding, TSV, SQLite and
xlsx, and exports every table of the corpus folders (with --all; the
protected ones with their password) as CSV in every encoding, and prints
one SHA-256 a line (and writes them to FILE). Run it before and after a
change and compare the two files. A SQLite file is summed through
`sqlite3 .dump` (its page layout may change while its content does not), a
workbook member by member, without docProps/core.xml (which holds the time
of writing) and without the zip's own bytes (its compression may change)."""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "bench", "work", "sums")
SHAPES = [("mixed", 3000), ("wide", 500), ("cp932", 3000), ("memo", 200), ("protected", 3000),
          ("damaged", 3000)]
ENCODINGS = ["utf-8", "cp932", "utf-16le"]
PASSWORD = "bench"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def file_sha(path):
    with open(path, "rb") as f:
        return sha(f.read())


def xlsx_sha(path):
    h = hashlib.sha256()
    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            if name == "docProps/core.xml":
                continue
            h.update(name.encode() + b"\0" + z.read(name) + b"\0")
    return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    ap.add_argument("--corpus", default="/work/shared/corpus")
    ap.add_argument("--out")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    pdxexport = os.path.join(build, "cli", "pdxexport")
    gentable = os.path.join(build, "bench", "gentable")
    tables = os.path.join(WORK, "tables")
    out = os.path.join(WORK, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.makedirs(tables, exist_ok=True)
    pwfile = os.path.join(WORK, "password")
    with open(pwfile, "w") as f:
        f.write(PASSWORD + "\n")
    sums = []

    def export(label, folder, table, opts, ok=(0, 3)):
        path = os.path.join(out, label)
        r = subprocess.run([pdxexport] + opts + [folder, table, path], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        if r.returncode not in ok:
            sys.exit(f"{label}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
        return path

    for shape, n in SHAPES:
        name = f"S_{shape}"
        if not os.path.exists(os.path.join(tables, name + ".DB")):
            subprocess.run([gentable, tables, name, str(n), "--shape", shape], check=True,
                           stdout=subprocess.DEVNULL)
        opts = ["--password-file", pwfile] if shape == "protected" else []
        opts += ["--salvage"] if shape == "damaged" else []
        for enc in ENCODINGS:
            p = export(f"{name}.{enc}.csv", tables, name, opts + ["--encoding", enc])
            sums.append((file_sha(p), f"{name} csv {enc}"))
        p = export(f"{name}.tsv", tables, name, opts + ["--format", "tsv", "--eol", "lf"])
        sums.append((file_sha(p), f"{name} tsv"))
        p = export(f"{name}.sqlite", tables, name, opts + ["--format", "sqlite"])
        dump = subprocess.run(["sqlite3", p, ".dump"], check=True, capture_output=True).stdout
        sums.append((sha(dump), f"{name} sqlite"))
        p = export(f"{name}.xlsx", tables, name, opts + ["--format", "xlsx"])
        sums.append((xlsx_sha(p), f"{name} xlsx"))

    # The corpus: every folder that holds tables, every table of it.
    if os.path.isdir(args.corpus):
        folders = sorted({os.path.dirname(os.path.join(d, f)) for d, _, fs in os.walk(args.corpus) for f in fs
                          if f.lower().endswith(".db")})
        for folder in folders:
            rel = os.path.relpath(folder, args.corpus)
            names = subprocess.run([pdxexport, "--list", folder], capture_output=True,
                                   check=True).stdout.decode().split()
            opts = []
            pw = os.path.join(folder, "password.txt")
            if os.path.exists(pw):
                opts = ["--password-file", pw]
            for t in names:
                for enc in ENCODINGS:
                    label = f"c_{rel.replace('/', '_')}_{t}.{enc}.csv"
                    path = os.path.join(out, label)
                    r = subprocess.run([pdxexport, "--salvage"] + opts + ["--encoding", enc, folder, t, path],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    s = file_sha(path) if os.path.exists(path) else "-"
                    sums.append((s, f"corpus {rel}/{t} csv {enc} exit {r.returncode}"))

    text = "".join(f"{s}  {label}\n" for s, label in sums)
    sys.stdout.write(text)
    if args.out:
        with open(args.out, "w") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
