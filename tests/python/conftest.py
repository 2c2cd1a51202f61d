"""What the module's tests share: the velmarit program built beside the
module, run on the same points, and generated fields."""

import os
import pathlib
import re
import subprocess

import numpy as np
import pytest


def program_path():
    return os.environ["VELMARIT_BINARY"]


def write_records(path, x, y):
    """The points as a point-field file, written by numpy alone."""
    np.column_stack([np.asarray(x, "<f8"), np.asarray(y, "<f8")]).tofile(path)


def record_bytes(cx, cy):
    """The bytes of a point-field file of the points (cx[i], cy[i])."""
    return np.column_stack([np.asarray(cx, "<f8"),
                            np.asarray(cy, "<f8")]).astype("<f8").tobytes()


class ProgramRun:
    """velmarit's output file and report for one field and width."""

    def __init__(self, output, stdout):
        self.output = output
        self.stdout = stdout

    def line(self, pattern):
        found = re.search(pattern, self.stdout, re.MULTILINE)
        return found.groups() if found else None


def run_program(folder, x, y, width):
    """Runs velmarit on (x, y) in |folder| (short names: the program takes
    at most 127 characters) and returns its output bytes (b"" when it
    made no file) and its standard output."""
    folder = pathlib.Path(folder)
    write_records(folder / "in.num", x, y)
    out = folder / "out.num"
    if out.exists():
        out.unlink()
    done = subprocess.run(
        [program_path(), "-fic", "in.num", "-foc", "out.num", "-dud",
         repr(float(width))],
        cwd=folder, capture_output=True, text=True, timeout=600, check=True)
    output = out.read_bytes() if out.exists() else b""
    return ProgramRun(output, done.stdout)


@pytest.fixture
def program(tmp_path):
    return lambda x, y, width: run_program(tmp_path, x, y, width)


def fixed(value):
    """A number as the program's reports print it: %f, with Inf, -Inf and
    an unsigned NaN."""
    if value != value:
        return "NaN"
    if value in (float("inf"), float("-inf")):
        return "Inf" if value > 0 else "-Inf"
    return "%f" % value


def words(rng, count):
    """|count| raw 64-bit words as doubles: every pattern, NaNs included."""
    return rng.integers(0, 2**64, size=count, dtype=np.uint64,
                        endpoint=False).view(np.float64)
