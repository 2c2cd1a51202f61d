"""bin against pointfield bin: every statistic, bit for bit, on the
generated fields, from the smallest X or an origin, with the last stretch
left out or kept; and the shapes bin gives its columns in."""

import os
import pathlib
import subprocess
import struct
from fractions import Fraction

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
    "multiplied bounds": {"bounds": "multiplied", "keep_last": True},
    "exact means, NaN left out": {"mean": "exact", "skip_nan": True},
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
    for name in ("bounds", "mean"):
        if name in options:
            command += ["--" + name, options[name]]
    if options.get("skip_nan"):
        command.append("--skip-nan")
    done = subprocess.run(command + ["in.num", "out.csv"], cwd=folder,
                          capture_output=True, text=True, timeout=600)
    if done.returncode == 1 and "2^53" in done.stderr:
        return None  # more multiplied intervals than the rule counts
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
        if expected is None:
            with pytest.raises(ValueError, match="2\\^53"):
                velmarit.bin(x, y, width, stats=statistics.split(","),
                             threads=2, **OPTIONS[option])
            continue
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
    ("unknown bounds", {"bounds": "added"}, ValueError, "multiplied"),
    ("unknown mean", {"mean": "fast"}, ValueError, "exact"),
    ("bounds not named", {"bounds": 1}, TypeError, "bounds"),
    ("too many multiplied intervals",
     {"bounds": "multiplied", "origin": -1e300}, ValueError, "2\\^53"),
]


@pytest.mark.parametrize("name, options, exception, words", BAD,
                         ids=[row[0] for row in BAD])
def test_bad_bin_arguments_raise(name, options, exception, words):
    with pytest.raises(exception, match=words):
        velmarit.bin([0.0, 1.0, 2.0], [0.0, 1.0, 2.0], 0.5, **options)


def test_infinite_bounds_are_refused_as_by_pointfield():
    with pytest.raises(ValueError, match="not finite"):
        velmarit.bin([0.0, np.inf], [0.0, 1.0], 0.5)



def fraction_bound(k, width, origin):
    """origin + k * width, exactly, rounded once."""
    return float(Fraction(origin) + int(k) * Fraction(width))


def test_multiplied_bounds_are_the_numpy_idiom():
    """bounds="multiplied" is np.floor((x - x.min()) / width) bit for bit:
    the same members, hence the same counts, and the bounds x.min() +
    k * width rounded once; np.histogram over those bounds agrees
    wherever no point lies near one, and differs on the idiom's own grid,
    where its edges decide instead."""
    rng = np.random.default_rng(20261229)
    differences = 0
    for case in range(40):
        width = [0.1, 0.3, 1 / 3, 2.5, 1e-3][case % 5]
        x = rng.uniform(-50, 50, 2000)
        if case % 2:
            x = np.round(x / width) * width
        y = rng.normal(0, 1, x.size)
        origin = x.min()
        k = np.floor((x - origin) / width)
        last = k[np.argmax(x)]
        occupied, counts = np.unique(k[k < last], return_counts=True)
        got = velmarit.bin(x, y, width, bounds="multiplied",
                           stats="count,lower")
        assert got["count"].tolist() == counts.tolist()
        assert bits(got["lower"]) == bits(
            [fraction_bound(q, width, origin) for q in occupied])
        edges = [fraction_bound(q, width, origin) for q in range(int(last) + 1)]
        histogram, _ = np.histogram(x, bins=edges)
        histogram = histogram[histogram > 0].tolist()
        if case % 2 == 0:
            assert histogram == counts.tolist()
        differences += histogram != counts.tolist()
    assert differences > 0


def test_exact_means_are_correctly_rounded():
    """mean="exact" is the exact sum over the count rounded once, as
    Fraction gives it; the extended mean misses it where values cancel."""
    rng = np.random.default_rng(20261230)
    missed = 0
    for case in range(200):
        n = int(rng.integers(1, 300))
        x = rng.uniform(0, 10, n)
        y = rng.normal(0, 1, n) * 10.0 ** rng.integers(-320, 300, n)
        y[: n // 3] = -y[n // 3: 2 * (n // 3)]
        # One interval holds every point: the last stretch, kept.
        got = velmarit.bin(x, y, 100.0, stats="mean", mean="exact",
                           keep_last=True)
        extended = velmarit.bin(x, y, 100.0, stats="mean", keep_last=True)
        exact = float(sum(Fraction(float(v)) for v in y) / n)
        assert bits(got["mean_y"]) == bits([exact]), case
        missed += bits(extended["mean_y"]) != bits([exact])
    assert missed > 0


def test_skip_nan_leaves_nan_out_of_mean_and_sum():
    x = [0.0, 0.25, 0.5, 0.75]
    y = [1.0, np.nan, 3.0, np.nan]
    kept = velmarit.bin(x, y, 1.0, stats="count,mean,sum", keep_last=True,
                        skip_nan=True)
    assert kept["count"].tolist() == [4]
    assert kept["mean_y"].tolist() == [2.0]
    assert kept["sum_y"].tolist() == [4.0]
    assert np.isnan(velmarit.bin(x, y, 1.0, keep_last=True)["mean_y"][0])
