"""velmarit.dask on a LocalCluster of worker processes on the loopback
interface: the program's bytes for the generated fields whatever the
chunks, thin_files on files taken as one field, bin against pointfield
bin for every statistic and rule, its keywords refused as velmarit.bin
refuses them, and a worker killed in the middle of a run."""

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
from test_bin import BAD, EVERY_STATISTIC, OPTIONS, parse_cell, pointfield_bin  # noqa: E402

WORKERS = 3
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


def assert_pointfield_columns(got, expected):
    assert list(got) == list(expected)
    for column, cells in expected.items():
        if column == "count":
            assert got[column].dtype == np.int64
            assert got[column].tolist() == [int(c) for c in cells]
        else:
            assert bits(got[column]) == bits([parse_cell(c) for c in cells]), \
                column


@pytest.mark.parametrize("option", OPTIONS)
@pytest.mark.parametrize("name, x, y, width", BIN_FIELDS,
                         ids=[r[0] for r in BIN_FIELDS])
def test_bin_gives_pointfield_bins_statistics(client, tmp_path, name, x, y,
                                              width, option):
    expected = pointfield_bin(tmp_path, x, y, width, EVERY_STATISTIC,
                              OPTIONS[option])
    arguments = (chunked(x, uneven(len(x))), chunked(y, uneven(len(y))), width)
    if expected is None:
        with pytest.raises(ValueError, match="2\\^53"):
            vd.bin(*arguments, stats=EVERY_STATISTIC, **OPTIONS[option])
        return
    got = vd.bin(*arguments, stats=EVERY_STATISTIC, **OPTIONS[option])
    assert_pointfield_columns(got, expected)


def cut_field(seed, ascending):
    """600 points, X in [0, 20) with a few NaN X, for width 1.7: some 50
    points an interval, more than a chunk of 37 holds.  A quarter of the
    Y are 1e20, each followed by a point of the same X and Y -1e20: they
    cancel, taking low bits of the extended sums but not of the exact
    ones, so that the two means differ in bits.  Y below X 10 holds NaN."""
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 20, 480)
    y = rng.normal(0, 1, 480)
    big = rng.random(480) < 0.25
    y[big] = 1e20
    where = np.arange(480) + np.cumsum(big) - big  # after the partners before
    x_all = np.empty(480 + big.sum())
    y_all = np.empty_like(x_all)
    x_all[where], y_all[where] = x, y
    x_all[where[big] + 1], y_all[where[big] + 1] = x[big], -1e20
    x, y = x_all[:600], y_all[:600]
    if ascending:
        order = np.argsort(x, kind="stable")
        x, y = x[order], y[order]
    low = np.flatnonzero((x < 10) & (np.abs(y) < 1e20))
    y[rng.choice(low, 15, replace=False)] = np.nan
    x[rng.integers(1, len(x), 4)] = np.nan
    return x, y


CUT_WIDTH = 1.7
CUT_FIELDS = [("random order", *cut_field(12, False)),
              ("X ascending", *cut_field(13, True))]
# An origin inside the field with the last stretch left out cuts points
# off below and above; each rule is checked against the rows it must
# change, so that one a dask bin ignored would fail.
CUT_CASES = [
    # (name, options, options whose rows differ from these)
    ("stepped from an origin, cut on both sides", {"origin": 3.1},
     {"origin": 0.0, "keep_last": True}),
    ("multiplied bounds", {"bounds": "multiplied"}, {}),
    ("multiplied from an origin, cut on both sides",
     {"bounds": "multiplied", "origin": 3.1},
     {"bounds": "multiplied", "origin": 0.0, "keep_last": True}),
    ("multiplied, last stretch kept", {"bounds": "multiplied",
                                       "keep_last": True},
     {"bounds": "multiplied"}),
    ("exact means", {"mean": "exact"}, {}),
    ("NaN Y left out", {"skip_nan": True}, {}),
    ("exact means, NaN Y left out", {"mean": "exact", "skip_nan": True},
     {"mean": "exact"}),
    ("every rule at once", {"bounds": "multiplied", "origin": 3.1,
                            "keep_last": True, "mean": "exact",
                            "skip_nan": True},
     {"bounds": "multiplied", "origin": 3.1, "keep_last": True}),
]


@pytest.mark.parametrize("chunking", CHUNKINGS, ids=[c[0] for c in CHUNKINGS])
@pytest.mark.parametrize("case", CUT_CASES, ids=[c[0] for c in CUT_CASES])
@pytest.mark.parametrize("field", CUT_FIELDS, ids=[f[0] for f in CUT_FIELDS])
def test_bins_rules_give_pointfield_bins_bytes_in_any_chunks(
        client, tmp_path, field, case, chunking):
    _, x, y = field
    _, options, other = case
    _, points, chunks = chunking
    x, y = x[:points], y[:points]
    # count, mean and sum alone take pointfield's lighter state, the rest
    # its full one.
    for statistics in ("count,mean,sum", EVERY_STATISTIC):
        expected = pointfield_bin(tmp_path, x, y, CUT_WIDTH, statistics,
                                  options)
        if statistics == EVERY_STATISTIC:
            assert expected != pointfield_bin(tmp_path, x, y, CUT_WIDTH,
                                              statistics, other)
        got = vd.bin(chunked(x, chunks(len(x))), chunked(y, chunks(len(y))),
                     CUT_WIDTH, stats=statistics, **options)
        assert_pointfield_columns(got, expected)
    if "origin" in options and not options.get("keep_last"):
        counted = int(np.sum(got["count"]))
        finite = x[~np.isnan(x)]
        below = int(np.sum(finite < options["origin"]))
        assert 0 < below and 0 < counted < len(finite) - below


def test_bin_files_takes_bins_rules(client, tmp_path):
    _, x, y = CUT_FIELDS[0]
    write_records(tmp_path / "a.num", x[:400], y[:400])
    write_records(tmp_path / "b.num", x[400:], y[400:])
    options = {"bounds": "multiplied", "origin": 3.1, "mean": "exact",
               "skip_nan": True}
    expected = pointfield_bin(tmp_path, x, y, CUT_WIDTH, EVERY_STATISTIC,
                              options)
    got = vd.bin_files([tmp_path / "a.num", tmp_path / "b.num"], CUT_WIDTH,
                       stats=EVERY_STATISTIC, chunk_bytes=16 * 70, **options)
    assert_pointfield_columns(got, expected)
    lazy = vd.bin_files([tmp_path / "a.num", tmp_path / "b.num"], CUT_WIDTH,
                        stats=EVERY_STATISTIC, chunk_bytes=16 * 70,
                        compute=False, as_frame=True, **options)
    assert_pointfield_columns(
        {k: v.to_numpy() for k, v in lazy.compute().items()}, expected)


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


# velmarit.bin's refusals, each with the same exception and message, and
# the keyword a dask bin refuses that velmarit.bin takes.
REFUSALS = [row + (True,) for row in BAD] + [
    ("threads", {"threads": 2}, TypeError, "takes no threads", False),
]


@pytest.mark.parametrize("name, options, exception, words, as_velmarit_bin",
                         REFUSALS, ids=[row[0] for row in REFUSALS])
def test_bin_refuses_what_velmarit_bin_refuses(client, tmp_path, name,
                                               options, exception, words,
                                               as_velmarit_bin):
    x, y = [0.0, 1.0, 2.0], [0.0, 1.0, 2.0]
    with pytest.raises(exception, match=words) as on_the_cluster:
        vd.bin(chunked(x, 2), chunked(y, 2), 0.5, **options)
    if as_velmarit_bin:
        with pytest.raises(exception) as on_one_machine:
            velmarit.bin(x, y, 0.5, **options)
        assert str(on_the_cluster.value) == str(on_one_machine.value)
    # Refused before a file is looked at, but for the count of multiplied
    # intervals, which only the points tell.
    write_records(tmp_path / "a.num", x, y)
    needs_points = name == "too many multiplied intervals"
    paths = [tmp_path / ("a.num" if needs_points else "missing.num")]
    with pytest.raises(exception, match=words):
        vd.bin_files(paths, 0.5, **options)


# (X of a field with an infinite bound, the bounds as bin names them)
INFINITE_BOUNDS = [
    ([0.0, np.inf, 1.0], "0 .. inf"),
    ([-np.inf, 2.5, 1.0], "-inf .. 2.5"),
    ([-np.inf, -3.0], "-inf .. -3"),
    ([np.inf, 3.0, -np.inf], "-inf .. inf"),
]


@pytest.mark.parametrize("xs, bounds", INFINITE_BOUNDS,
                         ids=[row[1] for row in INFINITE_BOUNDS])
def test_bin_refuses_infinite_bounds_in_velmarit_bins_words(client, tmp_path,
                                                           xs, bounds):
    ys = [0.0] * len(xs)
    with pytest.raises(ValueError) as on_one_machine:
        velmarit.bin(np.asarray(xs), np.asarray(ys), 0.5)
    assert str(on_one_machine.value) == f"the X bounds {bounds} are not finite"
    write_records(tmp_path / "a.num", np.asarray(xs), np.asarray(ys))
    for clustered in (lambda: vd.bin(chunked(xs, 2), chunked(ys, 2), 0.5),
                      lambda: vd.bin_files([tmp_path / "a.num"], 0.5)):
        with pytest.raises(ValueError) as on_the_cluster:
            clustered()
        assert str(on_the_cluster.value) == str(on_one_machine.value)


def test_bin_refuses_unmatched_chunks(client):
    with pytest.raises(ValueError, match="same chunks"):
        vd.thin(chunked([0.0, 1.0, 2.0], 2), chunked([0.0, 1.0, 2.0], 1), 0.5)


def test_the_dask_functions_take_or_refuse_every_keyword_of_velmarit():
    import inspect
    for single, clustered in ((velmarit.bin, vd.bin),
                              (velmarit.bin, vd.bin_files),
                              (velmarit.thin, vd.thin),
                              (velmarit.thin, vd.thin_files)):
        taken = inspect.signature(clustered).parameters
        for name, parameter in inspect.signature(single).parameters.items():
            if parameter.kind is inspect.Parameter.KEYWORD_ONLY:
                assert taken[name].default == parameter.default, name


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
    # (binning, keep last, multiplied bounds): thin's plan and bin's
    for binning, keep_last, multiplied in ((False, False, False),
                                           (True, True, False),
                                           (True, False, True),
                                           (True, True, True)):
        plan_numbers = (core.min(), core.max(), width, binning, False, 0.0,
                        keep_last, multiplied)
        try:
            intervals = _velmarit._plan_facts(plan_numbers)["intervals"]
        except ValueError as refused:
            assert multiplied and "2^53" in str(refused)
            continue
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


def misaligned(values):
    """|values| as float64 one byte off the alignment of a double, as a
    chunk or a piece can arrive from another worker inside a frame."""
    block = np.frombuffer(bytearray(8 * len(values) + 1), np.uint8)[1:]
    view = block.view(np.float64)
    view[:] = values
    assert not view.flags.aligned
    return view


def test_the_kernels_read_only_aligned_doubles(monkeypatch, tmp_path):
    from velmarit import _velmarit
    seen = []

    def watched(kernel):
        def call(*arguments):
            for argument in arguments:
                for value in (argument if isinstance(argument, list)
                              else [argument]):
                    if isinstance(value, np.ndarray):
                        seen.append(value.flags.aligned)
            return kernel(*arguments)
        return call

    for name in ("_chunk_bounds", "_split_ranges", "_range_centroids",
                 "_range_bins"):
        monkeypatch.setattr(_velmarit, name, watched(getattr(_velmarit, name)))
    name, x, y, width = FIELDS[0]
    x, y = x[:3000], y[:3000]
    expected = velmarit.bin(x, y, width, stats=EVERY_STATISTIC, mean="exact")
    with dask.config.set(scheduler="synchronous"):
        got = vd.bin(chunked(misaligned(x), 700), chunked(misaligned(y), 700),
                     width, stats=EVERY_STATISTIC, mean="exact")
        cx, cy = vd.thin(chunked(misaligned(x), 700),
                         chunked(misaligned(y), 700), width)
    assert {k: bits(v) for k, v in got.items()} == \
        {k: bits(v) for k, v in expected.items()}
    assert record_bytes(cx, cy) == run_program(tmp_path, x, y, width).output
    # Pieces that came from another worker.
    plan = vd._make_plan(_velmarit._chunk_bounds(x), [vd._array_summary(x)],
                         width, True, None, False, False, 1)
    rules = vd._bin_rules(EVERY_STATISTIC, None, False, "stepped", "exact",
                          False)
    (px, py), = vd._split_array(plan, x, y)
    rows = vd._range_bins(plan, 0, rules, (misaligned(px), misaligned(py)))
    assert {k: bits(v) for k, v in rows.items()} == \
        {k: bits(v) for k, v in expected.items()}
    vd._range_centroids(plan, 0, (misaligned(px), misaligned(py)))
    assert seen and all(seen)
