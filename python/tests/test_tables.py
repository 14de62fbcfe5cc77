# SPDX-License-Identifier: MIT
# The module over tables written for the tests (see make_fixtures.cpp): the
# Python values and DataFrame columns of every field type, blanks, exact
# decimals, passwords, code pages, damage with and without salvage, column
# and record selection, closing.
import datetime
import threading
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import pdxbrowser

D = datetime.date
T = datetime.time
DT = datetime.datetime

# The records of TYPES, as the module must give them.
TYPES_RECORDS = [
    (1, "Anna", 12, 1, 19.99, 0.1, Decimal("1234.50"), D(1996, 5, 4), T(13, 14, 15, 678000),
     DT(2001, 2, 3, 4, 5, 6, 789000), True, b"\x00\x01\xfe\xff",
     "a memo longer than its leader, kept in the blob file", b"binary\x01", b"GIF89a", "rich text"),
    (2,) + (None,) * 15,
    (3, 'Zo\u00eb "quoted", comma', -32767, 2147483647, -0.5, 1e300,
     Decimal("-123456789012345678901234567890.12"), D(1970, 1, 1), T(0, 0), DT(1969, 12, 31, 23, 59, 59, 999000),
     False, b"abcd", "short", None, None, None),
]


def test_fields_and_structure(tables):
    with pdxbrowser.open(tables / "TYPES.DB") as t:
        assert [tuple(f) for f in t.fields] == [
            ("Id", "Long", 0, 0), ("Name", "Alpha", 20, 0), ("Small", "Short", 0, 0),
            ("Auto", "Autoincrement", 0, 0), ("Price", "Currency", 0, 0), ("Ratio", "Number", 0, 0),
            ("Amount", "BCD", 2, 2), ("Born", "Date", 0, 0), ("At", "Time", 0, 0), ("Stamp", "Timestamp", 0, 0),
            ("Flag", "Logical", 0, 0), ("Raw", "Bytes", 4, 0), ("Notes", "Memo", 5, 0), ("Blob", "Binary", 0, 0),
            ("Pic", "Graphic", 0, 0), ("Rich", "Formatted memo", 0, 0)]
        assert t.fields[6].decimals == 2
        assert t.structure["primary_key"] == ["Id"]
        assert len(t) == 3
        assert t.findings == []
        assert t.name == "TYPES.DB" and t.path == str(tables / "TYPES.DB")


def test_every_type_as_python_values(tables):
    with pdxbrowser.open(tables / "TYPES.DB") as t:
        got = list(t)
    assert got == TYPES_RECORDS
    # Equal is not enough: the types and a decimal's own digits count too.
    for row, want in zip(got, TYPES_RECORDS):
        assert [type(v) for v in row] == [type(v) for v in want]
    assert str(got[0][6]) == "1234.50"
    assert str(got[2][6]) == "-123456789012345678901234567890.12"


def test_to_pandas_dtypes_and_values(tables):
    with pdxbrowser.open(tables / "TYPES.DB") as t:
        df = t.to_pandas()
    assert list(df.columns) == [f[0] for f in pdxbrowser.open(tables / "TYPES.DB").fields]
    assert {c: str(df[c].dtype) for c in df.columns} == {
        "Id": "Int32", "Name": "string", "Small": "Int16", "Auto": "Int32", "Price": "float64",
        "Ratio": "float64", "Amount": "object", "Born": "datetime64[ns]", "At": "timedelta64[ns]",
        "Stamp": "datetime64[ns]", "Flag": "boolean", "Raw": "object", "Notes": "string", "Blob": "object",
        "Pic": "object", "Rich": "string"}
    first, blank, last = (df.iloc[i] for i in range(3))
    assert first["Name"] == "Anna" and first["Small"] == 12 and first["Price"] == 19.99
    assert first["Born"] == pd.Timestamp("1996-05-04")
    assert first["At"] == pd.Timedelta(hours=13, minutes=14, seconds=15, milliseconds=678)
    assert first["Stamp"] == pd.Timestamp("2001-02-03 04:05:06.789")
    assert first["Flag"] is np.True_ or first["Flag"] == True  # noqa: E712
    assert first["Raw"] == b"\x00\x01\xfe\xff" and first["Pic"] == b"GIF89a"
    assert last["Small"] == -32767 and last["Auto"] == 2147483647 and last["Ratio"] == 1e300
    assert last["Stamp"] == pd.Timestamp("1969-12-31 23:59:59.999")
    assert last["Flag"] == False  # noqa: E712
    # BCD: the exact decimal, with the field's decimals.
    assert [str(v) if v is not None else None for v in df["Amount"]] == [
        "1234.50", None, "-123456789012345678901234567890.12"]
    # A blank value is NA (NaN, NaT, None) in every column, and only there.
    assert blank.drop("Id").isna().all()
    assert not first.isna().any()
    assert df["Blob"][1] is None and df["Name"][1] is pd.NA


def test_dates_outside_datetime64(tables):
    with pdxbrowser.open(tables / "OLD.DB") as t:
        records = list(t)
        df = t.to_pandas()
    want = [(D(1, 1, 1), DT(9999, 12, 31, 23, 59, 59, 999000)), (D(1600, 2, 29), None),
            (D(2000, 1, 1), DT(2000, 1, 1)), (None, DT(1, 1, 1))]
    assert records == want
    # datetime64[ns] cannot hold them: the columns keep Python's values.
    assert df["Day"].dtype == object and df["Stamp"].dtype == object
    assert list(df.itertuples(index=False, name=None)) == want


@pytest.mark.parametrize("password, error", [
    (None, pdxbrowser.NeedsPassword),
    ("", pdxbrowser.NeedsPassword),
    ("geheim2", pdxbrowser.WrongPassword),
    ("Geheim", pdxbrowser.WrongPassword),
    ("geheim", None),
    (b"geheim", None),
])
def test_passwords(tables, password, error):
    if error is None:
        with pdxbrowser.open(tables / "SECRET.DB", password=password) as t:
            assert list(t) == [("hidden", "s" * 300), ("second", None)]
            assert t.to_pandas()["Notes"][0] == "s" * 300
        return
    with pytest.raises(error) as caught:
        pdxbrowser.open(tables / "SECRET.DB", password=password)
    e = caught.value
    assert isinstance(e, pdxbrowser.Error) and not isinstance(e, pdxbrowser.Damaged)
    assert e.kind == error.__name__ and e.file == "SECRET.DB"
    assert "SECRET.DB" in str(e) and "geheim" not in str(e)


def test_code_page_override(tables):
    with pdxbrowser.open(tables / "JAPAN.DB") as t:
        assert t.code_page == 932
        assert list(t) == [("日本語",), ("ｶﾅ",)]
    for cp in (1252, "cp1252", "windows-1252"):
        with pdxbrowser.open(tables / "JAPAN.DB", codepage=cp) as t:
            assert t.code_page == 1252
            assert list(t) == [("\u201c\u00fa\u2013{\u0152\u00ea",), ("\u00b6\u00c5",)]
            assert t.to_pandas()["Text"].tolist() == ["\u201c\u00fa\u2013{\u0152\u00ea", "\u00b6\u00c5"]
    with pytest.raises(ValueError):
        pdxbrowser.open(tables / "JAPAN.DB", codepage="no such page")


MEMO = "a memo longer than its leader"
FORTY = [(i, MEMO if i == 7 else "short") for i in range(1, 41)]

# name, the error of a plain read, records salvage keeps, the first finding.
DAMAGED = [
    ("CUT", pdxbrowser.Truncated, FORTY[:37], ("records-cut", 8, 38, 3, None)),
    ("LOOP", pdxbrowser.DamagedBlocks, FORTY, ("chain-loop", 3, 16, 0, None)),
    ("NOMB", pdxbrowser.BlobMissing, [(7, MEMO[:10]) if r[0] == 7 else r for r in FORTY],
     ("blob-file-missing", None, None, 0, "Notes")),
]


@pytest.mark.parametrize("name, error, kept, finding", DAMAGED, ids=[c[0] for c in DAMAGED])
def test_damaged_tables(tables, name, error, kept, finding):
    # Without salvage: the damage is an error of its kind, at the open or
    # at the record it reaches, after the records before it.
    got = []
    with pytest.raises(error) as caught:
        with pdxbrowser.open(tables / (name + ".DB")) as t:
            got.extend(t)
    assert got == FORTY[:len(got)]
    assert caught.value.file == name + ".DB"
    assert isinstance(caught.value, pdxbrowser.Damaged) == (error is not pdxbrowser.BlobMissing)
    with pytest.raises(error):
        pdxbrowser.open(tables / (name + ".DB")).to_pandas()

    with pdxbrowser.open(tables / (name + ".DB"), salvage=True) as t:
        assert list(t) == kept
        assert len(t) == len(kept)
        df = t.to_pandas()
        findings = t.findings
    assert list(df.itertuples(index=False, name=None)) == kept
    f = findings[0]
    assert (f.kind, f.block, f.first_record, f.records_lost, f.field) == finding
    assert f.table == name + ".DB" and f.detail


def test_columns_and_ranges(tables):
    with pdxbrowser.open(tables / "MANY.DB") as t:
        assert len(t) == 2500
        every = list(t)
        assert [r[0] for r in every] == list(range(1, 2501))
        assert every[9] == (10, 5.0, None) and every[10] == (11, 5.5, "t11")

        cases = [
            (dict(), every),
            (dict(columns=["Tag", "Id"], start=10, stop=13), [("t11", 11), ("t12", 12), ("t13", 13)]),
            (dict(columns=[0], start=-3), [(2498,), (2499,), (2500,)]),
            (dict(columns="Half", start=2, stop=4), [(1.5,), (2.0,)]),
            (dict(columns=[-1, 0], stop=2), [("t1", 1), ("t2", 2)]),
            (dict(start=600, stop=500), []),
            (dict(start=5000), []),
            (dict(start=500, stop=1100), every[500:1100]),
        ]
        for kwargs, want in cases:
            assert list(t.records(**kwargs)) == want, kwargs
            df = t.to_pandas(**kwargs)
            assert len(df) == len(want), kwargs
            assert [tuple(None if pd.isna(v) else v for v in row) for row in df.itertuples(index=False, name=None)] \
                == want, kwargs
        with pytest.raises(KeyError):
            t.records(columns=["Nope"])
        with pytest.raises(IndexError):
            t.to_pandas(columns=[3])
        assert list(t.to_pandas(columns=["Tag", "Tag"]).columns) == ["Tag", "Tag"]


def test_stepping_through_batches(tables):
    # Records come in batches of 512: those of a batch read from the
    # iterator's slot, the end of a batch through __next__. Every way of
    # stepping, mixed across batch ends, gives the same records and the
    # same end; an iterator the module did not make raises, never crashes.
    with pdxbrowser.open(tables / "MANY.DB") as t:
        every = list(t)
        it = t.records()
        got = [it.__next__() if k % 3 == 0 else next(it) for k in range(len(every))]
        assert got == every
        for step in (next, lambda i: i.__next__()):
            with pytest.raises(StopIteration):
                step(it)
        assert [r for r in t.records(start=500, stop=1030)] == every[500:1030]
    for step in (next, lambda i: i.__next__()):
        with pytest.raises(TypeError):
            step(pdxbrowser.RecordIterator.__new__(pdxbrowser.RecordIterator))


def test_closing(tables):
    with pdxbrowser.open(tables / "MANY.DB") as t:
        it = iter(t)
        assert next(it) == (1, 0.5, "t1")
    assert t.closed
    for use in (len, list, lambda t: t.to_pandas(), lambda t: t.fields):
        with pytest.raises(ValueError):
            use(t)
    # An iterator over a closed table stops with an error, never reads.
    with pytest.raises(ValueError):
        list(it)


def test_threads_read_one_table_at_once(tables):
    with pdxbrowser.open(tables / "MANY.DB") as t:
        want = t.to_pandas()
        results = [None] * 4

        def work(i):
            results[i] = t.to_pandas() if i % 2 else list(t)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
    for i, r in enumerate(results):
        if i % 2:
            pd.testing.assert_frame_equal(r, want)
        else:
            assert [x[0] for x in r] == list(range(1, 2501))


def test_folders_and_names(tables, tmp_path):
    assert pdxbrowser.list_tables(tables) == ["CUT", "JAPAN", "LOOP", "MANY", "NOMB", "OLD", "SECRET", "TYPES"]
    # A table by its name in its folder, as list_tables names it.
    with pdxbrowser.open(tables / "types") as t:
        assert t.name == "TYPES.DB"
    with pytest.raises(pdxbrowser.FolderMissing) as caught:
        pdxbrowser.list_tables(tmp_path / "nowhere")
    assert caught.value.path and caught.value.kind == "FolderMissing"
    (tmp_path / "NOTE.DB").write_bytes(b"hello, this is no table" * 10)
    with pytest.raises(pdxbrowser.NotParadox):
        pdxbrowser.open(tmp_path / "NOTE.DB")
    with pytest.raises(pdxbrowser.Io):
        pdxbrowser.open(tmp_path / "MISSING.DB")
    with pytest.raises(pdxbrowser.NotParadox):
        pdxbrowser.open_bytes(b"")
