"""velmarit.dask: the exact thinning and binning of a field spread over a
Dask cluster, the bytes velmarit gives for the whole field on one machine.

The field is a pair of 1-D dask arrays with the same chunks, or point-field
files taken in turn as one field.  Two passes run on the cluster:

1. every chunk's X bounds (the program's rules: of equal values the first
   in file order stays, a NaN is never a bound after the first X, a NaN
   first X makes both bounds NaN) and a small sample of its X, merged in
   chunk order by a tree reduction;
2. the stepping plan, made once from those bounds on the client, cuts the
   intervals into consecutive ranges; every chunk locates its points'
   intervals and hands each range its points in file order; each range's
   pieces, in chunk order, are summed by one task in file order, so that
   the extended sums of an interval never split across workers; the
   ranges' results are joined in interval order.

When X never decreases the ranges start where the chunks do, so only the
points of the intervals that neighbouring chunks share move.  See
docs/distributed.md for the design and its cost.

Functions: thin, thin_files, bin, bin_files.
"""

import collections
import numbers
import operator
import os

import dask
import dask.array as da
import numpy as np

import velmarit
from velmarit import _velmarit

__all__ = ["WorkerModuleError", "bin", "bin_files", "thin", "thin_files"]

_MOST_RANGES = 64
# The split tasks hand every range a piece: chunks times ranges of them.
_MOST_PIECES = 4096
_SAMPLE_PER_CHUNK = 256
_MERGE_FAN_IN = 8
_RECORD_BYTES = 16
_NO_INTERVAL = 2**64 - 1


class WorkerModuleError(RuntimeError):
    """A worker of the cluster cannot run velmarit's tasks: it has no
    velmarit module, or another version of it than the client's."""


def _check_workers():
    """Raises WorkerModuleError, naming the workers, when a worker of the
    current distributed client cannot import this version of velmarit.
    Without a distributed client the work runs here, with this module."""
    try:
        from distributed import default_client
    except ImportError:
        return
    try:
        client = default_client()
    except ValueError:
        return
    expected = _velmarit._version()

    # A function of this call's own travels by value, so that a worker
    # without velmarit can run it.
    def probe():
        try:
            import importlib
            core = importlib.import_module("velmarit._velmarit")
            return ("found", core._version())
        except Exception as error:  # noqa: BLE001 - any failure is the answer
            return ("missing", f"{type(error).__name__}: {error}")

    found = client.run(probe)
    if not found:
        raise WorkerModuleError(
            f"the cluster at {client.scheduler.address} has no workers")
    refused = []
    for address, (state, detail) in sorted(found.items()):
        if state != "found":
            refused.append(f"{address} cannot import velmarit ({detail})")
        elif detail != expected:
            refused.append(
                f"{address} has velmarit {detail}, the client {expected}")
    if refused:
        raise WorkerModuleError(
            "velmarit cannot run on every worker: " + "; ".join(refused)
            + " (install python3-velmarit of the client's version on them, "
              "or put its build on their PYTHONPATH)")


# -- The tasks ---------------------------------------------------------------

def _sample(x):
    stride = max(1, len(x) // _SAMPLE_PER_CHUNK)
    return np.array(x[::stride], dtype=np.float64)


def _aligned(values):
    """|values| as float64 at addresses the kernels may read a double from.
    A chunk or a piece that came from another worker may lie at any byte
    of the frame it arrived in, and a misaligned double is undefined in
    C++ (a bus error on some processors): such a one is copied."""
    return np.require(values, np.float64, ["ALIGNED"])


def _array_summary(x):
    x = _aligned(x)
    return (_velmarit._chunk_bounds(x), _sample(x))


def _file_columns(path, first, end):
    x, y = velmarit.read(path)
    return x[first:end], y[first:end]


def _file_summary(path, first, end):
    x, _ = _file_columns(path, first, end)
    return (_velmarit._chunk_bounds(x), _sample(x))


def _bounds_of(summary):
    return summary[0]


def _merge_bounds(*parts):
    merged = parts[0]
    for part in parts[1:]:
        merged = _velmarit._merge_bounds(merged, part)
    return merged


def _tree_reduce(parts):
    """The bounds of all parts, merged in their order, by a tree."""
    while len(parts) > 1:
        parts = [dask.delayed(_merge_bounds, pure=True)(
                     *parts[at:at + _MERGE_FAN_IN])
                 for at in range(0, len(parts), _MERGE_FAN_IN)]
    return parts[0]


def _located(plan_numbers, x, facts):
    """The interval of x, or where it lies when it is in none: "below" the
    first interval, "above" the last (NaN is neither)."""
    k = int(_velmarit._locate(plan_numbers, np.array([x]))[0])
    if k != _NO_INTERVAL:
        return k
    if x != x:
        return None
    return "above" if x >= facts["final_lower"] else "below"


def _make_plan(root, summaries, width, binning, origin, keep_last, multiplied,
               ranges):
    """(plan_numbers, cuts, spans): the plan's numbers (None when no interval can
    hold a point), the ranges' first intervals with the end, and each
    chunk's span of intervals (first, last), None for a chunk that holds
    no interval's point.  Raises ValueError as bin does for infinite X
    bounds and for more multiplied intervals than the rule counts."""
    count, has_number, first_x, _, min_x, max_x, ascending = root
    empty = (None, [0] * (ranges + 1), [None] * len(summaries))
    if count == 0 or first_x != first_x:
        return empty  # the program steps nothing from a NaN first X
    if not binning and float("inf") in (abs(min_x), abs(max_x)):
        return empty  # nor from an infinite bound
    plan_numbers = (min_x, max_x, width, binning, origin is not None,
                    0.0 if origin is None else origin, bool(keep_last),
                    bool(multiplied))
    # An infinite bound is refused here with velmarit.bin's own words.
    facts = _velmarit._plan_facts(plan_numbers)
    intervals = facts["intervals"]
    if intervals == 0:
        return empty
    spans = []
    for (bounds, _) in summaries:
        if not bounds[1]:
            spans.append(None)
            continue
        low = _located(plan_numbers, bounds[4], facts)
        high = _located(plan_numbers, bounds[5], facts)
        if low == "above" or high == "below":
            spans.append(None)
            continue
        spans.append((0 if low == "below" else low,
                      intervals - 1 if high == "above" else high))
    cuts = [0]
    if ascending:
        # Each range starts with the first interval of a group of
        # consecutive chunks: a chunk's points stay where it is, but for
        # the interval it shares with the chunk before.
        chunks = len(summaries)
        for r in range(1, ranges):
            head = next((spans[j][0] for j in range(r * chunks // ranges,
                                                    chunks)
                         if spans[j] is not None), intervals)
            cuts.append(min(max(cuts[-1], head), intervals))
    else:
        located = _velmarit._locate(
            plan_numbers, np.concatenate([sample for (_, sample) in summaries]))
        located = np.sort(located[located != _NO_INTERVAL])
        for r in range(1, ranges):
            cuts.append(int(located[r * len(located) // ranges])
                        if len(located) else 0)
    cuts.append(intervals)
    return (plan_numbers, cuts, spans)


def _split_array(plan, x, y):
    plan_numbers, cuts, _ = plan
    if plan_numbers is None:
        return [(np.empty(0), np.empty(0))] * (len(cuts) - 1)
    return _velmarit._split_ranges(plan_numbers, _aligned(x), _aligned(y),
                                   cuts)


def _split_file(plan, path, first, end):
    x, y = _file_columns(path, first, end)
    return _split_array(plan, x, y)


def _range_centroids(plan, r, *pieces):
    plan_numbers, cuts, _ = plan
    if plan_numbers is None or cuts[r] == cuts[r + 1]:
        return (np.empty(0), np.empty(0))
    return _velmarit._range_centroids(plan_numbers,
                                      [_aligned(p[0]) for p in pieces],
                                      [_aligned(p[1]) for p in pieces], cuts[r],
                                      cuts[r + 1])


def _range_bins(plan, r, rows, *pieces):
    plan_numbers, cuts, _ = plan
    if plan_numbers is None or cuts[r] == cuts[r + 1]:
        return _no_rows(rows.stats)
    return _velmarit._range_bins(plan_numbers,
                                 [_aligned(p[0]) for p in pieces],
                                 [_aligned(p[1]) for p in pieces], cuts[r],
                                 cuts[r + 1],
                                 rows.stats, rows.exact_mean, rows.skip_nan)


def _no_rows(stats):
    """The columns of |stats| without rows, or the ValueError bin raises
    for a list it refuses."""
    return _velmarit._range_bins(
        (0.0, 1.0, 1.0, True, False, 0.0, False, False), [], [], 0, 0, stats,
        False, False)


# What bin's keywords make of the intervals and of their rows.
_BinRules = collections.namedtuple(
    "_BinRules",
    ["stats", "origin", "keep_last", "multiplied", "exact_mean", "skip_nan"])


def _bin_rules(stats, origin, keep_last, bounds, mean, skip_nan):
    """bin's keywords checked, and refused, as velmarit.bin checks and
    refuses them."""
    stats = velmarit._statistics(stats)
    _no_rows(stats)  # refuses a list bin refuses
    multiplied, exact_mean = _velmarit._bin_rules(
        velmarit._rule("bounds", bounds), velmarit._rule("mean", mean))
    return _BinRules(stats, _origin(origin), bool(keep_last), multiplied,
                     exact_mean, bool(skip_nan))


# -- The graph ----------------------------------------------------------------

class _Field:
    """A field in chunks: for each chunk the task that summarises it and
    the one that splits it into ranges by a plan."""

    def __init__(self, summaries, split):
        self.summaries = summaries
        self.split = split  # split(plan, j, ranges) -> delayed, nout ranges


def _array_field(x, y):
    x = _dask_column(x, "x")
    y = _dask_column(y, "y")
    if x.chunks != y.chunks:
        raise ValueError(
            f"x and y must have the same chunks, not {x.chunks[0]} and "
            f"{y.chunks[0]}")
    xs = x.to_delayed().ravel().tolist()
    ys = y.to_delayed().ravel().tolist()
    summaries = [dask.delayed(_array_summary, pure=True)(c) for c in xs]

    def split(plan, j, ranges):
        return dask.delayed(_split_array, nout=ranges, pure=True)(
            plan, xs[j], ys[j])

    return _Field(summaries, split)


def _dask_column(values, name):
    column = values if isinstance(values, da.Array) else da.asarray(values)
    if column.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not {column.ndim}-D")
    if column.dtype.kind not in "biuf":
        raise ValueError(f"{name} must hold real numbers, not {column.dtype}")
    if column.dtype != np.float64:
        column = column.astype(np.float64)
    return column


def _records_in(path):
    return os.stat(path).st_size // _RECORD_BYTES


def _file_field(paths, chunk_bytes):
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    paths = [os.fsdecode(velmarit._path(p, "path")) for p in paths]
    if isinstance(chunk_bytes, bool) or not isinstance(chunk_bytes,
                                                       numbers.Integral):
        raise TypeError("chunk_bytes must be an int")
    chunk_records = max(1, operator.index(chunk_bytes) // _RECORD_BYTES)
    # The sizes as the workers see the files, which the client may not.
    sizes = dask.compute(*[dask.delayed(_records_in, pure=False)(p)
                           for p in paths])
    pieces = [(path, first, min(first + chunk_records, records))
              for path, records in zip(paths, sizes)
              for first in range(0, records, chunk_records)]
    summaries = [dask.delayed(_file_summary, pure=True)(*piece)
                 for piece in pieces]

    def split(plan, j, ranges):
        return dask.delayed(_split_file, nout=ranges, pure=True)(
            plan, *pieces[j])

    return _Field(summaries, split)


def _ranges_for(chunks):
    return max(1, min(chunks, _MOST_RANGES, _MOST_PIECES // max(1, chunks)))


def _run(field, width, binning, origin, keep_last, multiplied, range_task,
         compute):
    """The range results in interval order: computed (a list), or delayed
    objects with the plan made in a task when not |compute|."""
    chunks = len(field.summaries)
    if chunks == 0:
        return [], None  # no file, or files without a record
    ranges = _ranges_for(chunks)
    root = _tree_reduce([dask.delayed(_bounds_of, pure=True)(s)
                         for s in field.summaries])
    if compute:
        root, summaries = dask.compute(root, field.summaries)
        plan = _make_plan(root, summaries, width, binning, origin, keep_last,
                          multiplied, ranges)
        spans = plan[2]
        if plan[0] is None:
            return [], plan
    else:
        plan = dask.delayed(_make_plan, pure=True)(
            root, field.summaries, width, binning, origin, keep_last,
            multiplied, ranges)
        spans = None
    splits = [field.split(plan, j, ranges) for j in range(chunks)]
    results = []
    for r in range(ranges):
        if spans is not None:
            first, end = plan[1][r], plan[1][r + 1]
            if first == end:
                continue
            # A chunk that holds no interval of the range sends nothing.
            pieces = [splits[j][r] for j in range(chunks)
                      if spans[j] is not None and spans[j][0] < end
                      and spans[j][1] >= first]
        else:
            pieces = [splits[j][r] for j in range(chunks)]
        results.append(range_task(plan, r, pieces))
    if compute:
        return list(dask.compute(*results)), plan
    return results, plan


def _centroid_columns(field, width, compute):
    results, _ = _run(
        field, width, False, None, False, False,
        lambda plan, r, pieces: dask.delayed(_range_centroids, nout=2,
                                             pure=True)(plan, r, *pieces),
        compute)
    if compute:
        if not results:
            return np.empty(0), np.empty(0)
        return (np.concatenate([cx for cx, _ in results]),
                np.concatenate([cy for _, cy in results]))
    if not results:
        return da.from_array(np.empty(0)), da.from_array(np.empty(0))
    return tuple(
        da.concatenate([da.from_delayed(result[i], shape=(np.nan,),
                                        dtype=np.float64)
                        for result in results])
        for i in range(2))


def _origin(origin):
    """velmarit.bin's origin, refused here when it is not finite, as the
    module refuses it, since the plan may be made in a task."""
    value = velmarit._origin(origin)
    if value is not None and (value != value or value in (float("inf"),
                                                           float("-inf"))):
        raise ValueError("origin must be finite")
    return value


def _no_threads(threads, function):
    """Refuses velmarit.bin's threads, which a cluster does not take."""
    if threads is not None:
        raise TypeError(
            f"velmarit.dask.{function} takes no threads: each of its tasks "
            f"runs on one thread of a worker, and the cluster's workers and "
            f"their threads are its parallelism (threads={threads!r})")


def _bin_columns(field, width, rules, compute, as_frame):
    stats = rules.stats
    names = list(_no_rows(stats))
    results, _ = _run(
        field, width, True, rules.origin, rules.keep_last, rules.multiplied,
        lambda plan, r, pieces: dask.delayed(_range_bins, pure=True)(
            plan, r, rules, *pieces),
        compute)
    if compute:
        if not results:
            columns = _no_rows(stats)
        else:
            columns = {name: np.concatenate([rows[name] for rows in results])
                       for name in names}
        if as_frame:
            import pandas
            return pandas.DataFrame(columns)
        return columns
    if as_frame:
        import dask.dataframe as dd
        import pandas
        meta = pandas.DataFrame(_no_rows(stats))
        if not results:
            return dd.from_pandas(meta, npartitions=1)
        return dd.from_delayed(
            [dask.delayed(pandas.DataFrame, pure=True)(rows)
             for rows in results], meta=meta)
    dtypes = _no_rows(stats)
    if not results:
        return {name: da.from_array(column) for name, column in dtypes.items()}
    return {name: da.concatenate(
                [da.from_delayed(dask.delayed(operator.getitem, pure=True)(
                                     rows, name),
                                 shape=(np.nan,), dtype=dtypes[name].dtype)
                 for rows in results])
            for name in names}


# -- The functions ------------------------------------------------------------

def thin(x, y, width, *, threads=None, compute=True):
    """The centroids of the occupied intervals of the field (x[i], y[i]),
    computed on the Dask cluster, bit for bit what velmarit.thin and the
    program give for the same points in the same order.

    x, y: 1-D dask arrays of real numbers with the same chunks (of any
    sizes), or anything dask.array.asarray takes.
    width: the interval width, positive and finite.
    threads: only None; another value is refused with a TypeError, since
    the cluster's workers are the parallelism.
    compute: False returns (cx, cy) as dask arrays of unknown length
    instead of numpy arrays; the whole run is then in their graph.

    With a distributed client, every worker is first checked for the
    client's velmarit version: WorkerModuleError names those without.
    Raises ValueError and TypeError as velmarit.thin does.
    """
    _no_threads(threads, "thin")
    width = velmarit._width(width)
    field = _array_field(x, y)
    _check_workers()
    return _centroid_columns(field, width, compute)


def thin_files(paths, width, *, threads=None, chunk_bytes=128 << 20,
               compute=True):
    """thin() over point-field files taken in the given order as one field,
    each file's whole records in turn (a remainder of 1 to 15 bytes after
    a file's last record is no point).  A file is read in byte ranges of
    about chunk_bytes on record boundaries, one task each, twice: once
    for the bounds, once for the intervals.  The paths must be readable
    by every worker, or the work pinned to those that can read them
    (dask.annotate(workers=...)).  Raises OSError as velmarit.read does,
    from the worker that met it."""
    _no_threads(threads, "thin_files")
    width = velmarit._width(width)
    _check_workers()
    field = _file_field(paths, chunk_bytes)
    return _centroid_columns(field, width, compute)


def bin(x, y, width, *, stats=("count", "mean"), origin=None,
        keep_last=False, bounds="stepped", mean="extended", skip_nan=False,
        threads=None, compute=True, as_frame=False):
    """velmarit.bin on the Dask cluster: the statistics of every occupied
    interval, each interval's points summed by one task in file order, bit
    for bit what velmarit.bin and pointfield bin give.  stats, origin,
    keep_last, bounds ("stepped" or "multiplied"), mean ("extended" or
    "exact") and skip_nan are as velmarit.bin takes them, with its
    defaults, and refused as it refuses them; x, y, threads and compute
    as thin() takes them.  Returns a dict of numpy arrays keyed by column
    name (a pandas DataFrame with as_frame=True), or with compute=False
    the same as dask arrays of unknown length (a dask DataFrame).  Raises
    ValueError as velmarit.bin does for infinite X bounds and for a
    largest X in multiplied interval 2^53 or beyond (with compute=False,
    when computed)."""
    _no_threads(threads, "bin")
    rules = _bin_rules(stats, origin, keep_last, bounds, mean, skip_nan)
    width = velmarit._width(width)
    field = _array_field(x, y)
    _check_workers()
    return _bin_columns(field, width, rules, compute, as_frame)


def bin_files(paths, width, *, stats=("count", "mean"), origin=None,
              keep_last=False, bounds="stepped", mean="extended",
              skip_nan=False, threads=None, chunk_bytes=128 << 20,
              compute=True, as_frame=False):
    """bin() over point-field files, read as thin_files() reads them."""
    _no_threads(threads, "bin_files")
    rules = _bin_rules(stats, origin, keep_last, bounds, mean, skip_nan)
    width = velmarit._width(width)
    _check_workers()
    field = _file_field(paths, chunk_bytes)
    return _bin_columns(field, width, rules, compute, as_frame)
