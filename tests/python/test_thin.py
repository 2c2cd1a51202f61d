"""thin and thin_file against the velmarit program: the same points in the
same order give the same bytes, and thin_file's report tells what the
program's report says."""

import threading
import time

import numpy as np
import pytest

import velmarit
from conftest import fixed, record_bytes
from generated_fields import generated_fields

SEED = 20261224
FIELDS = generated_fields(SEED)


@pytest.mark.parametrize("name, x, y, width", FIELDS, ids=[r[0] for r in FIELDS])
def test_thin_writes_the_programs_bytes(program, name, x, y, width):
    expected = program(x, y, width).output
    for threads in (1, 3, None):
        cx, cy = velmarit.thin(x, y, width, threads=threads)
        assert cx.dtype == np.float64 and cy.dtype == np.float64
        assert record_bytes(cx, cy) == expected, (name, threads)


@pytest.mark.parametrize("name, x, y, width", FIELDS, ids=[r[0] for r in FIELDS])
def test_thin_file_writes_and_reports_as_the_program(program, tmp_path, name, x,
                                                     y, width):
    run = program(x, y, width)
    report = velmarit.thin_file(tmp_path / "in.num", tmp_path / "thinned.num",
                                width)
    assert (tmp_path / "thinned.num").read_bytes() == run.output
    assert report.points_read == len(x)
    assert run.line(r"^X-meze bodoveho pole: (.*),(.*)$") == (
        fixed(report.min_x), fixed(report.max_x))
    assert run.line(r"^Interval (.*),(.*) nebyl zohlednen$") == tuple(
        fixed(v) for v in report.left_out)
    assert run.line(r"^Zapsano (\d+) bodu$") == (str(report.points_written),)
    assert report.stalled == (run.line(r"nezvetsi dolni mez (.*)$") is not None)
    assert report.bounds_finite == ("nejsou konecne" not in run.stdout)
    assert report.output_written


def test_the_same_points_seen_any_way_give_the_same_centroids(tmp_path):
    rng = np.random.default_rng(SEED + 1)
    x = rng.uniform(0, 100, 50_000)
    y = rng.uniform(0, 1, 50_000)
    expected = velmarit.thin(x, y, 0.3)
    interleaved = np.column_stack([x, y])
    velmarit.write(tmp_path / "f.num", x, y)
    mapped_x, mapped_y = velmarit.read(tmp_path / "f.num")
    views = {
        "interleaved columns": (interleaved[:, 0], interleaved[:, 1]),
        "read()'s views": (mapped_x, mapped_y),
        "lists": (x.tolist(), y.tolist()),
        "big-endian": (x.astype(">f8"), y.astype(">f8")),
        "every other of a doubled array": (np.repeat(x, 2)[::2], np.repeat(y, 2)[::2]),
        "reversed twice": (x[::-1][::-1], y[::-1][::-1]),
    }
    for name, (vx, vy) in views.items():
        got = velmarit.thin(vx, vy, 0.3)
        assert record_bytes(*got) == record_bytes(*expected), name


def test_an_empty_field_has_no_centroids(tmp_path):
    cx, cy = velmarit.thin([], [], 1.0)
    assert cx.shape == (0,) and cy.shape == (0,)
    (tmp_path / "empty.num").write_bytes(b"\x01" * 15)  # no whole record
    (tmp_path / "out.num").write_bytes(b"kept")
    report = velmarit.thin_file(tmp_path / "empty.num", tmp_path / "out.num", 1.0)
    assert report.points_read == 0 and not report.output_written
    # As the program, which creates no output for a field without points.
    assert (tmp_path / "out.num").read_bytes() == b"kept"


def test_the_caller_s_arrays_are_not_written():
    rng = np.random.default_rng(SEED + 2)
    x = rng.uniform(0, 10, 10_000)
    y = rng.uniform(0, 1, 10_000)
    x_before, y_before = x.tobytes(), y.tobytes()
    x.setflags(write=False)  # a write would raise, not pass unseen
    velmarit.thin(x, y, 0.1)
    assert x.tobytes() == x_before and y.tobytes() == y_before


def test_other_python_threads_run_during_a_long_thin():
    """With the GIL held for the whole call, the other thread could not
    run in its middle half (it can just before the call and just after
    it, at a switch of the interpreter); released, it does."""
    rng = np.random.default_rng(SEED + 3)
    n = 1_000_000
    x = rng.uniform(0, 1e6, n)
    y = rng.uniform(0, 1, n)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    ticker.start()
    try:
        seen = False
        deadline = time.monotonic() + 120
        while not seen and time.monotonic() < deadline:
            began = time.monotonic()
            velmarit.thin(x, y, 1e-9, threads=1)
            ended = time.monotonic()
            quarter = (ended - began) / 4
            seen = any(began + quarter < t < ended - quarter for t in ticks)
    finally:
        stop.set()
        ticker.join(timeout=60)
    assert seen
