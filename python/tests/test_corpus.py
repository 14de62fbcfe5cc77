# SPDX-License-Identifier: MIT
# The real tables of the shared corpus through the module: every table with
# an expected CSV gives that CSV's values, value by value, in the text form
# of the Python values (text_form.py); so do the protected tables with their
# password. Skipped when the shared folder is not there.
import csv
import os
import pathlib
import sys

import pandas as pd
import pytest

import pdxbrowser
from text_form import text_of

CORPUS = pathlib.Path(os.environ.get("PDX_SHARED_DIR", "../shared")) / "corpus"


def expected_tables():
    if not CORPUS.is_dir():
        return []
    out = []
    for csv_path in sorted(CORPUS.rglob("*.expected.csv")) + sorted(CORPUS.rglob("*.with-password.csv")):
        stem = csv_path.name.rsplit(".", 2)[0]
        for table in sorted(csv_path.parent.iterdir()):
            if table.stem == stem and table.suffix.lower() == ".db":
                out.append((table, csv_path))
    return out


def read_csv_rows(path):
    csv.field_size_limit(sys.maxsize)  # blob values run to megabytes
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f))
    # A record of one blank value is an empty line, which the reader gives
    # as no value at all.
    return [r if r or len(rows[0]) != 1 else [""] for r in rows]


def password_of(table):
    p = table.parent / "password.txt"
    return p.read_text().splitlines()[0] if p.exists() and "encrypt" in table.parts else None


TABLES = expected_tables()


@pytest.mark.skipif(not TABLES, reason="the shared corpus is not there")
@pytest.mark.parametrize("table, expected", TABLES, ids=[str(t.relative_to(CORPUS)) for t, _ in TABLES])
def test_corpus_table_values(table, expected):
    rows = read_csv_rows(expected)
    with pdxbrowser.open(table, password=password_of(table)) as t:
        assert [f.name for f in t.fields] == rows[0]
        got = [[text_of(v) for v in record] for record in t]
        assert len(t) == len(rows) - 1
        df = t.to_pandas()
    for i, (g, w) in enumerate(zip(got, rows[1:])):
        assert g == w, "record %d" % (i + 1)
    assert len(got) == len(rows) - 1
    # The DataFrame holds the same values: NA where the CSV is blank.
    assert df.shape == (len(rows) - 1, len(rows[0]))
    for c, name in enumerate(rows[0]):
        blank = [r[c] == "" for r in rows[1:]]
        assert df.iloc[:, c].isna().tolist() == blank, name


# The keys, indexes, rules and links of the structure files, as the JDBC
# driver's own tests state them for these tables.
@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared corpus is not there")
def test_structure_of_corpus_tables():
    with pdxbrowser.open(CORPUS / "paradoxdriver" / "joins" / "fk1.db") as t:
        s = t.structure
    assert s["primary_key"] == ["ID"]
    assert [(i["name"], i["fields"], i["unique"]) for i in s["indexes"]] == [("FK", [("FK", False)], False)]
    assert [(r["fields"], r["table"], r["update"]) for r in s["references"]] == [
        (["FK"], {"stored": "primary.db", "table": "primary"}, "cascade")]
    assert s["findings"] == []
    with pdxbrowser.open(CORPUS / "paradoxdriver" / "joins" / "primary.db") as t:
        dependents = {(r["table"]["table"], r["update"]) for r in t.structure["dependents"]}
    assert ("fk1", "cascade") in dependents and ("fk2", "prohibit") in dependents
    with pdxbrowser.open(CORPUS / "paradoxdriver" / "areas" / "ZIPCODES.DB") as t:
        rules = t.structure["rules"]
    assert rules["Zip"]["picture"] == "#####" and rules["State"]["picture"] == "&&"
    assert rules["Zip"]["required"] is False and rules["Zip"]["minimum"] is None
