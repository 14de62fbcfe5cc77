# SPDX-License-Identifier: MIT
# Every input of the fuzzers (the seed corpus and every input that ever made
# a fuzzer fail) read through the module, plainly and with salvage: each
# ends in a pdxbrowser.Error or reads whole, never in another exception or a
# crash of the interpreter.
import os
import pathlib
import struct

import pytest

import pdxbrowser

FUZZ = pathlib.Path(os.environ.get("PDX_FUZZ_DIR", pathlib.Path(__file__).resolve().parents[2] / "fuzz"))
INPUTS = sorted(p for d in ("corpus", "regressions") for p in (FUZZ / d).rglob("*") if p.is_file())


def split_input(data):
    """The .DB and .MB bytes of an input: a u32 (little-endian) length of
    the .DB bytes, the .DB bytes, then the .MB bytes (none: no .MB)."""
    if len(data) < 4:
        return b"", None
    (n,) = struct.unpack_from("<I", data)
    db = data[4:4 + n]
    mb = data[4 + n:]
    return db, (mb or None)


def read_everything(t):
    n = 0
    for record in t:
        n += 1
    t.to_pandas()
    list(t.records(start=-5))
    t.findings
    t.structure
    return n


@pytest.mark.skipif(not INPUTS, reason="no fuzz inputs")
@pytest.mark.parametrize("path", INPUTS, ids=[str(p.relative_to(FUZZ)) for p in INPUTS])
def test_fuzz_input(path):
    db, mb = split_input(path.read_bytes())
    for salvage in (False, True):
        for password in (None, "x"):
            try:
                with pdxbrowser.open_bytes(db, mb, name="FUZZ.DB", password=password, salvage=salvage) as t:
                    read_everything(t)
            except pdxbrowser.Error as e:
                assert e.kind == type(e).__name__
                assert str(e)
