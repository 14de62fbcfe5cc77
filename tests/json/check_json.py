#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""pdxexport's JSON and NDJSON read back with Python's json module, value
for value against its CSV, for every table of the corpus that has an
expected CSV; and its --blobs files against the values they stand for.

usage: check_json.py PDXEXPORT CORPUS_DIR
Exits 77 (skipped) when the corpus is not there.
"""
import base64
import csv
import io
import json
import os
import re
import subprocess
import sys
import tempfile

csv.field_size_limit(1 << 30)
TIMESTAMP = re.compile(r"^-?\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\d")


def run(pdxexport, *args, cwd=None):
    r = subprocess.run([pdxexport, *args], capture_output=True, cwd=cwd)
    if r.returncode != 0:
        raise AssertionError(f"pdxexport {' '.join(args)}: status {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r.stdout


def read_csv(data):
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    return rows[0], rows[1:]


def exact(text):
    """A JSON number kept as the text it was written in."""
    return ("number", text)


def load(text):
    return json.loads(text, parse_float=exact, parse_int=exact)


def same(value, cell):
    """Whether the JSON value says what the CSV cell says."""
    if value is None:
        return cell == ""
    if value is True:
        return cell == "TRUE"
    if value is False:
        return cell == "FALSE"
    if isinstance(value, tuple):  # a number: the very text of the CSV
        return value[1] == cell
    if not isinstance(value, str) or cell == "":
        return False
    if value == cell:  # text, BCD, dates, times, non-finite doubles
        return True
    if TIMESTAMP.match(value) and value.replace("T", " ", 1) == cell:
        return True
    try:  # binary: base64 in JSON, hexadecimal in CSV
        return base64.b64decode(value, validate=True).hex().upper() == cell.upper()
    except ValueError:
        return False


def check_table(pdxexport, folder, table, failures):
    header, rows = read_csv(run(pdxexport, "--encoding", "utf-8-nobom", "--eol", "lf", folder, table))
    array = load(run(pdxexport, "--format", "json", folder, table).decode("utf-8"))
    ndjson_text = run(pdxexport, "--format", "ndjson", folder, table).decode("utf-8")
    lines = ndjson_text.split("\n")
    assert lines[-1] == "", f"{table}: NDJSON does not end with a line end"
    objects = [load(line) for line in lines[:-1]]
    assert isinstance(array, list), f"{table}: JSON is no array"
    assert array == objects, f"{table}: JSON and NDJSON differ"
    assert len(array) == len(rows), f"{table}: {len(array)} objects, {len(rows)} CSV records"
    for number, (obj, row) in enumerate(zip(array, rows), 1):
        assert list(obj.keys()) == header, f"{table}: keys {list(obj.keys())} are not the fields {header}"
        for name, cell in zip(header, row):
            if not same(obj[name], cell):
                failures.append(f"{table} record {number} {name}: JSON {obj[name]!r}, CSV {cell!r}")
    return header, rows


def check_blobs(pdxexport, folder, table, header, rows, failures):
    """--blobs: each value's file holds the value, its cell the file's path."""
    with tempfile.TemporaryDirectory() as tmp:
        run(pdxexport, "--encoding", "utf-8-nobom", "--eol", "lf", "--blobs", "files", folder, table, "out.csv", cwd=tmp)
        bheader, brows = read_csv(open(os.path.join(tmp, "out.csv"), "rb").read())
        assert bheader == header
        made = set()
        for root, _, names in os.walk(os.path.join(tmp, "files")):
            made.update(os.path.relpath(os.path.join(root, n), tmp) for n in names)
        named = set()
        for number, (brow, row) in enumerate(zip(brows, rows), 1):
            for name, bcell, cell in zip(header, brow, row):
                if bcell == cell and not bcell.startswith("files/"):
                    continue
                path = os.path.join(tmp, bcell)
                if not bcell.startswith("files/") or not os.path.isfile(path):
                    failures.append(f"{table} record {number} {name}: --blobs cell {bcell!r} names no file")
                    continue
                named.add(bcell)
                data = open(path, "rb").read()
                value = data.decode("utf-8") if bcell.endswith(".txt") else data.hex().upper()
                if value != (cell if bcell.endswith(".txt") else cell.upper()):
                    failures.append(f"{table} record {number} {name}: file {bcell} does not hold the value")
                if not re.search(rf"/{number:06d}\.[a-z]+$", bcell):
                    failures.append(f"{table} record {number} {name}: file {bcell} is not named by the record")
        if made != named:
            failures.append(f"{table}: files no cell names: {sorted(made - named)[:5]}")
        return len(named)


def main():
    pdxexport, corpus = sys.argv[1], sys.argv[2]
    if not os.path.isdir(corpus):
        print(f"no corpus at {corpus}")
        return 77
    failures = []
    tables = blobs = 0
    for root, _, names in sorted(os.walk(corpus)):
        for n in sorted(names):
            if not n.endswith(".expected.csv"):
                continue
            table = n[: -len(".expected.csv")]
            header, rows = check_table(pdxexport, root, table, failures)
            tables += 1
            if any(os.path.exists(os.path.join(root, table + ext)) for ext in (".mb", ".MB")):
                blobs += check_blobs(pdxexport, root, table, header, rows, failures)
    for f in failures[:40]:
        print(f)
    print(f"{tables} tables, {blobs} blob files checked, {len(failures)} differences")
    assert tables > 0 and blobs > 0
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
