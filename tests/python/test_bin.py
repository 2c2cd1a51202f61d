"""bin against pointfield bin: every statistic, bit for bit, on the
generated fields, from the smallest X or an origin, with the last stretch
left out or kept; and the shapes bin gives its columns in."""

import os
import pathlib
import subprocess
import struct

import numpy as np
import pandas as pd
import pytest

import velmarit
from conftest import write_records
from generated_fields import generated_fields

FIELDS = [row for row in generated_fields(424242)
          if row[0] != "infinite X bound"]
EVERY_STATISTIC = "count,mean,sum,min,max,median,std,first,last,lower,upper"
OPTIONS = {
    "from the smallest X": {},
    "last stretch kept": {"keep_last": True},
    "from an origin": {"origin": -0.75},
}


def parse_cell(text):
    """A cell of bin's csv as the double it stands for, bit for bit: the
    shortest decimal, inf, nan (the canonical NaN) or nan:0x and its bits."""
    if text.startswith("nan:0x"):
        return struct.unpack("<d", int(text[6:], 16).to_bytes(8, "little"))[0]
    if text == "nan":
        return struct.unpack("<d", (0x7FF8000000000000).to_bytes(8, "little"))[0]
    return float(text)


def pointfield_bin(folder, x, y, width, statistics, options):
    folder = pathlib.Path(folder)
    write_records(folder / "in.num", x, y)
    command = [os.environ["POINTFIELD_BINARY"], "bin", "-w", repr(width),
               "-s", statistics]
    if options.get("keep_last"):
        command.append("--keep-last")
    if "origin" in options:
        command += ["--origin", repr(options["origin"])]
    done = subprocess.run(command + ["in.num", "out.csv"], cwd=folder,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    lines = (folder / "out.csv").read_text().splitlines()
    names = lines[0].split(",")
    rows = [line.split(",") for line in lines[1:]]
    return {name: [row[i] for row in rows] for i, name in enumerate(names)}


def bits(values):
    return np.asarray(values, np.float64).view(np.uint64).tolist()


@pytest.mark.parametrize("option", OPTIONS)
@pytest.mark.parametrize("name, x, y, width", FIELDS, ids=[r[0] for r in FIELDS])
def test_bin_gives_pointfield_bins_statistics(tmp_path, name, x, y, width,
                                              option):
    for statistics in ("count,mean", EVERY_STATISTIC):
        expected = pointfield_bin(tmp_path, x, y, width, statistics,
                                  OPTIONS[option])
        got = velmarit.bin(x, y, width, stats=statistics.split(","),
                           threads=2, **OPTIONS[option])
        assert list(got) == list(expected)
        for column, cells in expected.items():
            if column == "count":
                assert got[column].dtype == np.int64
                assert got[column].tolist() == [int(c) for c in cells], column
            else:
                assert got[column].dtype == np.float64
                assert bits(got[column]) == bits([parse_cell(c) for c in cells]), \
                    column


def test_bin_s_means_are_thin_s_centroids():
    rng = np.random.default_rng(5)
    x, y = rng.uniform(0, 100, 100_000), rng.normal(0, 1, 100_000)
    columns = velmarit.bin(x, y, 0.1)
    cx, cy = velmarit.thin(x, y, 0.1)
    assert bits(columns["mean_x"]) == bits(cx)
    assert bits(columns["mean_y"]) == bits(cy)


def test_as_frame_gives_a_data_frame_of_the_columns():
    x = pd.Series([0, 0.4, 1.2, 2])
    y = pd.Series([0, 1, 3, 5.0])
    frame = velmarit.bin(x, y, 0.5, stats="count,mean,lower,upper",
                         as_frame=True)
    assert isinstance(frame, pd.DataFrame)
    assert list(frame.columns) == ["count", "mean_x", "mean_y", "lower", "upper"]
    assert frame.to_dict("list") == {"count": [2, 1], "mean_x": [0.2, 1.2],
                                     "mean_y": [0.5, 3.0], "lower": [0.0, 1.0],
                                     "upper": [0.5, 1.5]}


def test_a_field_without_intervals_gives_empty_columns():
    for x in ([], [np.nan, 1.0, 2.0]):
        columns = velmarit.bin(x, np.zeros(len(x)), 1.0, stats="count,median")
        assert [(k, v.shape, v.dtype) for k, v in columns.items()] == [
            ("count", (0,), np.int64), ("median_y", (0,), np.float64)]


BAD = [
    ("unknown statistic", {"stats": "count,mode"}, ValueError, "mode"),
    ("repeated statistic", {"stats": ["mean", "mean"]}, ValueError, "mean"),
    ("no statistic", {"stats": ""}, ValueError, "stats: a statistic is missing"),
    ("an empty name", {"stats": ["count", ""]}, ValueError, "missing"),
    ("statistics not named", {"stats": [1, 2]}, TypeError, "names"),
    ("infinite origin", {"origin": float("inf")}, ValueError, "origin"),
    ("origin as text", {"origin": "0"}, TypeError, "origin"),
]


@pytest.mark.parametrize("name, options, exception, words", BAD,
                         ids=[row[0] for row in BAD])
def test_bad_bin_arguments_raise(name, options, exception, words):
    with pytest.raises(exception, match=words):
        velmarit.bin([0.0, 1.0, 2.0], [0.0, 1.0, 2.0], 0.5, **options)


def test_infinite_bounds_are_refused_as_by_pointfield():
    with pytest.raises(ValueError, match="not finite"):
        velmarit.bin([0.0, np.inf], [0.0, 1.0], 0.5)
