# SPDX-License-Identifier: MIT
# The tables the tests read: written once per run by make_fixtures (its
# path in PDX_MAKE_FIXTURES, set by CTest) into a temporary folder.
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def tables(tmp_path_factory):
    program = os.environ.get("PDX_MAKE_FIXTURES")
    if not program:
        pytest.skip("PDX_MAKE_FIXTURES is not set (run the tests through CTest)")
    folder = tmp_path_factory.mktemp("tables")
    subprocess.run([program, str(folder)], check=True)
    return folder
