"""What thin takes: the arrays it reads in place, those it converts once,
and the arguments it refuses, each with its exception."""

import os
import subprocess
import sys
import tracemalloc

import numpy as np
import pandas as pd
import pytest

import velmarit
from conftest import record_bytes

N = 1_000_000
COLUMN_BYTES = 8 * N
rng = np.random.default_rng(7)
X = rng.uniform(0, 1000, N)
Y = rng.uniform(-1, 1, N)
EXPECTED = record_bytes(*velmarit.thin(X, Y, 0.5))


def traced_peak(call):
    """The most memory numpy and Python held at once during |call|, beyond
    what they held before: numpy reports its array buffers to tracemalloc,
    so a copy of a column shows as its size."""
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before, _ = tracemalloc.get_traced_memory()
        result = call()
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    return result, peak - before


interleaved = np.column_stack([X, Y])
IN_PLACE = {
    "C-contiguous arrays": (X, Y),
    "pandas Series": (pd.Series(X), pd.Series(Y)),
    "a DataFrame's columns": tuple(pd.DataFrame({"x": X, "y": Y})[c] for c in "xy"),
    "strided views into one interleaved buffer": (interleaved[:, 0], interleaved[:, 1]),
    "read-only arrays": tuple(np.frombuffer(a.tobytes(), np.float64) for a in (X, Y)),
}


@pytest.mark.parametrize("name", IN_PLACE)
def test_float64_columns_are_read_in_place(name):
    x, y = IN_PLACE[name]
    centroids, extra = traced_peak(lambda: velmarit.thin(x, y, 0.5))
    assert record_bytes(*centroids) == EXPECTED
    # The centroids come from C++ and are not traced; a copy of either
    # column would be COLUMN_BYTES.
    assert extra < COLUMN_BYTES // 8, extra


CONVERTED = {
    "float32": (X.astype(np.float32), Y.astype(np.float32)),
    "reversed views": (X[::-1], Y[::-1]),
    "float32 Series": (pd.Series(X.astype(np.float32)), pd.Series(Y.astype(np.float32))),
}


@pytest.mark.parametrize("name", CONVERTED)
def test_other_columns_are_converted_once(name):
    x, y = CONVERTED[name]
    expected = record_bytes(*velmarit.thin(np.array(x, np.float64),
                                           np.array(y, np.float64), 0.5))
    centroids, extra = traced_peak(lambda: velmarit.thin(x, y, 0.5))
    assert record_bytes(*centroids) == expected
    assert COLUMN_BYTES <= extra < 3 * COLUMN_BYTES, extra


def test_integers_and_booleans_are_numbers():
    got = velmarit.thin(np.array([0, 1, 2, 3]), [True, False, True, True], 1)
    assert [list(a) for a in got] == [[0.0, 1.0, 2.0], [1.0, 0.0, 1.0]]


BAD_INPUTS = [
    # (name, thunk, exception, words in its message)
    ("zero width", lambda: velmarit.thin([1.0], [1.0], 0), ValueError, "width"),
    ("negative width", lambda: velmarit.thin([1.0], [1.0], -1.0), ValueError, "width"),
    ("NaN width", lambda: velmarit.thin([1.0], [1.0], float("nan")), ValueError, "width"),
    ("infinite width", lambda: velmarit.thin([1.0], [1.0], np.inf), ValueError, "width"),
    ("width beyond any double", lambda: velmarit.thin([1.0], [1.0], 10**400),
     ValueError, "width"),
    ("width as text", lambda: velmarit.thin([1.0], [1.0], "1"), TypeError, "width"),
    ("lengths differ", lambda: velmarit.thin([1.0, 2.0], [1.0], 1.0), ValueError,
     "length"),
    ("text data", lambda: velmarit.thin(["a", "b"], [1.0, 2.0], 1.0), ValueError,
     "real numbers"),
    ("None in the data", lambda: velmarit.thin([1.0, None], [1.0, 2.0], 1.0),
     ValueError, "real numbers"),
    ("complex data", lambda: velmarit.thin([1j], [1.0], 1.0), ValueError,
     "real numbers"),
    ("dates", lambda: velmarit.thin(np.array(["2024-01-01"], "M8[D]"), [1.0], 1.0),
     ValueError, "real numbers"),
    ("two-dimensional x", lambda: velmarit.thin(np.zeros((2, 2)), [1.0, 2.0], 1.0),
     ValueError, "one-dimensional"),
    ("a scalar x", lambda: velmarit.thin(1.0, [1.0], 1.0), ValueError,
     "one-dimensional"),
    ("zero threads", lambda: velmarit.thin([1.0], [1.0], 1.0, threads=0),
     ValueError, "threads"),
    ("too many threads", lambda: velmarit.thin([1.0], [1.0], 1.0, threads=5000),
     ValueError, "threads"),
    ("fractional threads", lambda: velmarit.thin([1.0], [1.0], 1.0, threads=1.5),
     TypeError, ""),
    ("threads as a boolean", lambda: velmarit.thin([1.0], [1.0], 1.0, threads=True),
     TypeError, "threads"),
    ("width positional only as named",
     lambda: velmarit.thin([1.0], [1.0], 1.0, 2), TypeError, ""),
    ("a NUL in a file name", lambda: velmarit.read("a\0b"), ValueError, "NUL"),
    ("the core given a float32 column",
     lambda: velmarit._velmarit.thin(np.zeros(2, np.float32), np.zeros(2), 1.0, 0),
     ValueError, "float64"),
    ("the core given a backward view",
     lambda: velmarit._velmarit.thin(np.zeros(2)[::-1], np.zeros(2), 1.0, 0),
     ValueError, "backwards"),
    ("the core given a zero width",
     lambda: velmarit._velmarit.thin(np.zeros(2), np.zeros(2), 0.0, 0),
     ValueError, "width"),
]


@pytest.mark.parametrize("name, thunk, exception, words", BAD_INPUTS,
                         ids=[row[0] for row in BAD_INPUTS])
def test_bad_inputs_raise_their_exception(name, thunk, exception, words):
    with pytest.raises(exception, match=words):
        thunk()


OUT_OF_MEMORY = r"""
import resource, numpy as np, velmarit
# Ten million points, one an interval: the passes fit any budget, but their
# result, 80 MB a column, cannot fit 4 MiB more address space, nor the free
# memory the process already has (the arrays were had whole, no temporaries).
x, y = np.arange(0.0, 10_000_000), np.zeros(10_000_000)
velmarit.thin(x[:10], y[:10], 0.5)  # the module's own first pages
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
said = []
for call in (velmarit.thin, velmarit.bin):
    size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (size + (4 << 20), hard))
    try:
        call(x, y, 0.5)
        said.append("finished")
    except MemoryError:
        said.append("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(" ".join(said))
"""


def test_running_out_of_memory_is_a_memory_error():
    done = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY],
                          capture_output=True, text=True, timeout=300,
                          env=dict(os.environ))
    assert (done.returncode, done.stdout) == (0, "MemoryError MemoryError\n"), \
        done.stderr
