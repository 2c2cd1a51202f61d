"""velmarit.dask on a LocalCluster of worker processes on the loopback
interface: the program's bytes for the generated fields whatever the
chunks, thin_files on files taken as one field, bin against pointfield
bin for every statistic, and a worker killed in the middle of a run."""

import logging
import os
import pathlib

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")
da = pytest.importorskip("dask.array")

import dask  # noqa: E402

import velmarit  # noqa: E402
import velmarit.dask as vd  # noqa: E402
from conftest import record_bytes, run_program, write_records  # noqa: E402
from generated_fields import generated_fields  # noqa: E402
from test_bin import EVERY_STATISTIC, OPTIONS, parse_cell, pointfield_bin  # noqa: E402

WORKERS = 3
# velmarit.dask.bin takes bin's default rules (stepped bounds, extended
# means, NaN kept) with an origin or the last stretch kept.
DASK_OPTIONS = {name: option for name, option in OPTIONS.items()
                if set(option) <= {"origin", "keep_last"}}
# Every wait on the cluster is bounded: a slow CI machine takes seconds
# where this one takes milliseconds, never minutes.
WAIT_SECONDS = 120

def order_sensitive(seed):
    """Sums whose bits change with the order of their terms: Y of
    magnitude 1e20 cancel, and the small ones survive only where they come
    after the cancellation; X likewise by 2^-70 beside 1."""
    rng = np.random.default_rng(seed)
    n = 20_000
    x = rng.integers(0, 200, n) * 0.5 + rng.choice([0.0, 2.0**-40], n)
    y = rng.choice([1e20, -1e20, 1.0, 0.25], n)
    return ("cancelling sums, any other order gives other bits", x, y, 0.5)


FIELDS = generated_fields(171717) + [order_sensitive(5)]
PREFIX = 600  # points of a field cut into chunks smaller than an interval


def uneven(n):
    """Seven chunks of very different sizes, one of them empty."""
    cuts = sorted({0, n} | {n * f // 100 for f in (1, 2, 30, 31, 90)})
    sizes = [b - a for a, b in zip(cuts, cuts[1:])]
    return tuple(sizes[:2] + [0] + sizes[2:])


# (name, points of the field used, chunks of them)
CHUNKINGS = [
    ("one chunk", None, lambda n: (n,)),
    ("uneven chunks, one empty", None, uneven),
    ("chunks of 37 points", PREFIX, lambda n: 37),
]


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(
        n_workers=WORKERS, threads_per_worker=1, processes=True,
        host="127.0.0.1", dashboard_address=None,
        silence_logs=logging.CRITICAL)
    client = distributed.Client(cluster, timeout=WAIT_SECONDS)
    try:
        client.wait_for_workers(WORKERS, timeout=WAIT_SECONDS)
        yield client
    finally:
        client.close(timeout=WAIT_SECONDS)
        cluster.close(timeout=WAIT_SECONDS)


def chunked(values, chunks):
    return da.from_array(np.asarray(values), chunks=(chunks,))


@pytest.mark.parametrize("chunking", CHUNKINGS, ids=[c[0] for c in CHUNKINGS])
@pytest.mark.parametrize("name, x, y, width", FIELDS, ids=[r[0] for r in FIELDS])
def test_thin_gives_the_programs_bytes(client, tmp_path, name, x, y, width,
                                       chunking):
    _, points, chunks = chunking
    x, y = x[:points], y[:points]
    expected = run_program(tmp_path, x, y, width).output
    cx, cy = vd.thin(chunked(x, chunks(len(x))), chunked(y, chunks(len(y))),
                     width)
    assert record_bytes(cx, cy) == expected


def test_sorted_chunks_share_only_their_edge_intervals(client, tmp_path):
    # X ascends over chunks of 37 points while an interval holds about
    # 100: each interval lies in up to four chunks.
    rng = np.random.default_rng(3)
    x = np.sort(rng.uniform(0, 10, 2000))
    y = rng.normal(0, 1, 2000)
    expected = run_program(tmp_path, x, y, 0.5).output
    cx, cy = vd.thin(chunked(x, 37), chunked(y, 37), 0.5)
    assert record_bytes(cx, cy) == expected


def test_compute_false_gives_dask_arrays_of_the_same_bytes(client, tmp_path):
    name, x, y, width = FIELDS[4]  # the specials
    expected = run_program(tmp_path, x, y, width).output
    lazy = vd.thin(chunked(x, uneven(len(x))), chunked(y, uneven(len(y))),
                   width, compute=False)
    assert all(isinstance(column, da.Array) for column in lazy)
    assert record_bytes(*dask.compute(*lazy)) == expected


def test_thin_files_takes_the_files_as_one_field(client, tmp_path):
    rng = np.random.default_rng(11)
    parts = [(rng.uniform(-3, 7, n), rng.normal(0, 1, n))
             for n in (5000, 0, 1, 3333)]
    paths = []
    for i, (x, y) in enumerate(parts):
        path = tmp_path / f"part{i}.num"
        write_records(path, x, y)
        if i == 0:
            with open(path, "ab") as tail:
                tail.write(b"\x01" * 15)  # a remainder is no point
        paths.append(path)
    x = np.concatenate([p[0] for p in parts])
    y = np.concatenate([p[1] for p in parts])
    expected = run_program(tmp_path, x, y, 0.01).output
    for chunk_bytes in (16 * 997, 1 << 30):
        cx, cy = vd.thin_files(paths, 0.01, chunk_bytes=chunk_bytes)
        assert record_bytes(cx, cy) == expected
    # Sorted, one file a chunk: only the intervals where files meet move.
    order = np.argsort(x, kind="stable")
    halves = [order[:4000], order[4000:]]
    for i, half in enumerate(halves):
        write_records(tmp_path / f"sorted{i}.num", x[half], y[half])
    expected = run_program(tmp_path, x[order], y[order], 0.01).output
    cx, cy = vd.thin_files([tmp_path / "sorted0.num", tmp_path / "sorted1.num"],
                           0.01, chunk_bytes=16 * 1000)
    assert record_bytes(cx, cy) == expected


def test_files_without_records_give_no_centroid(client, tmp_path):
    (tmp_path / "short.num").write_bytes(b"\0" * 15)
    for paths in ([], [tmp_path / "short.num"]):
        for compute in (True, False):
            cx, cy = dask.compute(*vd.thin_files(paths, 0.5, compute=compute))
            assert len(cx) == len(cy) == 0
            columns = dask.compute(vd.bin_files(paths, 0.5, compute=compute))[0]
            assert list(columns) == ["count", "mean_x", "mean_y"]
            assert all(len(column) == 0 for column in columns.values())


def test_thin_files_raises_the_workers_os_error(client, tmp_path):
    with pytest.raises(FileNotFoundError):
        vd.thin_files([tmp_path / "missing.num"], 0.5)


BIN_FIELDS = [row for row in FIELDS if row[0] != "infinite X bound"]


def bits(values):
    return np.asarray(values, np.float64).view(np.uint64).tolist()


@pytest.mark.parametrize("option", DASK_OPTIONS)
@pytest.mark.parametrize("name, x, y, width", BIN_FIELDS,
                         ids=[r[0] for r in BIN_FIELDS])
def test_bin_gives_pointfield_bins_statistics(client, tmp_path, name, x, y,
                                              width, option):
    expected = pointfield_bin(tmp_path, x, y, width, EVERY_STATISTIC,
                              OPTIONS[option])
    got = vd.bin(chunked(x, uneven(len(x))), chunked(y, uneven(len(y))), width,
                 stats=EVERY_STATISTIC, **OPTIONS[option])
    assert list(got) == list(expected)
    for column, cells in expected.items():
        if column == "count":
            assert got[column].dtype == np.int64
            assert got[column].tolist() == [int(c) for c in cells]
        else:
            assert bits(got[column]) == bits([parse_cell(c) for c in cells]), \
                column


def test_bin_of_small_sorted_chunks_and_files(client, tmp_path):
    rng = np.random.default_rng(8)
    x = np.sort(rng.uniform(0, 10, 1500))
    y = rng.normal(0, 1, 1500)
    expected = velmarit.bin(x, y, 0.5, stats=EVERY_STATISTIC, keep_last=True)
    got = vd.bin(chunked(x, 37), chunked(y, 37), 0.5, stats=EVERY_STATISTIC,
                 keep_last=True)
    assert {k: bits(v) for k, v in got.items()} == \
        {k: bits(v) for k, v in expected.items()}
    write_records(tmp_path / "a.num", x, y)
    got = vd.bin_files([tmp_path / "a.num"], 0.5, stats=EVERY_STATISTIC,
                       keep_last=True, chunk_bytes=16 * 100, as_frame=True)
    assert list(got.columns) == list(expected)
    assert bits(got["median_y"]) == bits(expected["median_y"])
    lazy = vd.bin(chunked(x, 100), chunked(y, 100), 0.5, stats="count,mean",
                  keep_last=True, compute=False)
    assert bits(lazy["mean_y"].compute()) == bits(expected["mean_y"])


def test_bin_refuses_what_velmarit_bin_refuses(client):
    x = chunked([0.0, np.inf, 1.0], 2)
    y = chunked([0.0, 0.0, 0.0], 2)
    with pytest.raises(ValueError, match="not finite"):
        vd.bin(x, y, 0.5)
    with pytest.raises(ValueError, match="unknown"):
        vd.bin(x, y, 0.5, stats="count,average")
    with pytest.raises(ValueError, match="same chunks"):
        vd.thin(chunked([0.0, 1.0, 2.0], 2), chunked([0.0, 1.0, 2.0], 1), 0.5)


def killed_once(marker, values):
    """|values|, but the first time the chunk is loaded again, for the
    intervals after the bounds, its worker process ends at once."""
    loads = pathlib.Path(marker)
    seen = loads.with_suffix(".seen")
    try:
        fd = os.open(seen, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        os.close(fd)
        return values  # the bounds pass
    except FileExistsError:
        pass
    try:
        fd = os.open(loads, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
    except FileExistsError:
        return values  # a rerun
    os.write(fd, distributed.get_worker().address.encode())
    os.close(fd)
    os._exit(1)


def test_a_worker_killed_in_the_middle_of_a_run_changes_no_byte(client,
                                                                 tmp_path):
    name, x, y, width = FIELDS[0]
    expected = run_program(tmp_path, x, y, width).output
    before = set(client.scheduler_info()["workers"])
    marker = tmp_path / "killed"
    chunks = 12
    size = len(x) // chunks
    pieces = [(x[i * size:(i + 1) * size] if i < chunks - 1 else x[i * size:])
              for i in range(chunks)]
    x_chunks = [da.from_delayed(
                    dask.delayed(killed_once, pure=False)(
                        str(marker), piece) if i == 7
                    else dask.delayed(piece),
                    shape=piece.shape, dtype=np.float64)
                for i, piece in enumerate(pieces)]
    cx, cy = vd.thin(da.concatenate(x_chunks),
                     da.from_array(y, chunks=(tuple(len(p) for p in pieces),)),
                     width)
    assert record_bytes(cx, cy) == expected
    # The worker did end, and another took its place.
    killed = marker.read_text()
    assert killed in before
    client.wait_for_workers(WORKERS, timeout=WAIT_SECONDS)
    assert killed not in client.scheduler_info()["workers"]


@pytest.mark.parametrize("name, x, y, width", BIN_FIELDS,
                         ids=[r[0] for r in BIN_FIELDS])
def test_a_chunk_splits_its_points_into_the_ranges_of_their_intervals(
        name, x, y, width):
    # The split finds a point's range by the ranges' lower bounds; it must
    # be the range of the interval the plan's lookup finds, for any cuts.
    from velmarit import _velmarit
    core = x[~np.isnan(x)]
    if len(core) == 0 or x[0] != x[0]:
        return
    for keep_last in (False, True):
        plan_numbers = (core.min(), core.max(), width, keep_last, False, 0.0,
                keep_last)
        intervals = _velmarit._plan_facts(plan_numbers)["intervals"]
        located = _velmarit._locate(plan_numbers, x)
        inside = located != 2**64 - 1
        rng = np.random.default_rng(len(x))
        for ranges in (1, 2, 7, 64):
            inner = np.sort(rng.integers(0, intervals + 1, ranges - 1,
                                         dtype=np.uint64, endpoint=False)
                            if intervals > 0 else
                            np.zeros(ranges - 1, np.uint64))
            if ranges > 2 and inside.any():
                inner[0] = located[inside][0]  # a cut on an occupied one
            inner = np.sort(inner)
            cuts = [0] + [int(c) for c in inner] + [intervals]
            pieces = _velmarit._split_ranges(plan_numbers, x, y, cuts)
            expected = np.searchsorted(np.array(cuts[1:-1], np.uint64),
                                       located[inside], side="right")
            for r, (px, py) in enumerate(pieces):
                assert bits(px) == bits(x[inside][expected == r])
                assert bits(py) == bits(y[inside][expected == r])


def test_thin_files_runs_where_it_is_pinned(client, tmp_path):
    rng = np.random.default_rng(2)
    x, y = rng.uniform(0, 10, 3000), rng.normal(0, 1, 3000)
    write_records(tmp_path / "a.num", x, y)
    expected = run_program(tmp_path, x, y, 0.25).output
    pinned = sorted(client.scheduler_info()["workers"])[1]
    with distributed.get_task_stream(client) as stream:
        with dask.annotate(workers=[pinned], allow_other_workers=False):
            cx, cy = vd.thin_files([tmp_path / "a.num"], 0.25,
                                   chunk_bytes=16 * 500)
    assert record_bytes(cx, cy) == expected
    ran_on = {task["worker"] for task in stream.data}
    assert ran_on == {pinned}


def test_without_a_cluster_dasks_own_schedulers_give_the_same_bytes(tmp_path):
    name, x, y, width = FIELDS[4]  # the specials
    expected = run_program(tmp_path, x, y, width).output
    for scheduler in ("synchronous", "threads"):
        with dask.config.set(scheduler=scheduler):
            cx, cy = vd.thin(chunked(x, uneven(len(x))),
                             chunked(y, uneven(len(y))), width)
        assert record_bytes(cx, cy) == expected
