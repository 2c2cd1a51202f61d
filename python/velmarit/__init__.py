"""velmarit: thin planar point fields to the exact centroids of X intervals.

The X axis is cut into consecutive intervals of one width, stepped from the
smallest X, and every interval that holds points gives the centroid (mean
X, mean Y) of its points, bit for bit the bytes the velmarit program
writes for the same points in the same order.  The work runs in C++ with
the GIL released, on the program's worker threads; Ctrl-C stops it.

Functions: thin, bin, read, write, thin_file.
"""

import dataclasses
import numbers
import operator
import os

import numpy as np

from velmarit import _velmarit

__all__ = ["ThinReport", "bin", "read", "thin", "thin_file", "write"]

_FLOAT64 = np.dtype(np.float64)
_MOST_THREADS = 4096


def _column(values, name):
    """The column |values| as a 1-D float64 array of the host's byte order
    at a stride of zero or more bytes: a numpy array (or a pandas Series
    over one) that already is one as it is, anything else converted once."""
    column = np.asarray(values)
    if column.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not {column.ndim}-D")
    if column.dtype.kind not in "biuf":
        raise ValueError(f"{name} must hold real numbers, not {column.dtype}")
    if column.dtype != _FLOAT64 or column.strides[0] < 0:
        column = column.astype(_FLOAT64)
    return column


def _columns(x, y):
    x = _column(x, "x")
    y = _column(y, "y")
    if x.shape[0] != y.shape[0]:
        raise ValueError(
            f"x and y differ in length: {x.shape[0]} and {y.shape[0]}")
    return x, y


def _width(width):
    if isinstance(width, bool) or not isinstance(width, numbers.Real):
        raise TypeError(f"width must be a real number, not {type(width).__name__}")
    try:
        value = float(width)
    except OverflowError:
        value = float("inf")
    if not (value > 0 and value != float("inf")):
        raise ValueError(f"width must be positive and finite, not {width!r}")
    return value


def _threads(threads):
    """0 (the program's choice: VELMARIT_THREADS, else the CPUs) for None."""
    if threads is None:
        return 0
    if isinstance(threads, bool):
        raise TypeError("threads must be an int or None")
    count = operator.index(threads)
    if not 1 <= count <= _MOST_THREADS:
        raise ValueError(f"threads must be from 1 to {_MOST_THREADS}, not {count}")
    return count


def _statistics(stats):
    """bin's stats as the comma-separated text pointfield bin -s takes."""
    if isinstance(stats, str):
        return stats
    names = list(stats)
    if not all(isinstance(name, str) for name in names):
        raise TypeError("stats must be names of statistics")
    return ",".join(names)


def _origin(origin):
    """bin's origin as a float, or None; the module refuses one that is not
    finite."""
    if origin is None:
        return None
    if isinstance(origin, bool) or not isinstance(origin, numbers.Real):
        raise TypeError("origin must be a real number or None")
    return float(origin)


def _rule(name, rule):
    """The name of bin's rule |name|; the module refuses an unknown one."""
    if not isinstance(rule, str):
        raise TypeError(name + " must be the name of a rule")
    return rule


def _path(path, name):
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError(f"{name} holds a NUL character")
    return encoded


def thin(x, y, width, *, threads=None):
    """The centroids of the occupied intervals, as velmarit writes them.

    x, y: 1-D sequences of real numbers of one length, point i being
    (x[i], y[i]).  A C-contiguous or strided float64 numpy array of the
    host's byte order (such as a column of read()'s, a slice x[::3], or a
    pandas Series over one) is read in place, without a copy; anything
    else (float32, integers, lists, a reversed view) is converted to
    float64 once.  The caller's arrays are never written.
    width: the interval width, positive and finite.
    threads: the workers (1 to 4096); None takes VELMARIT_THREADS, else
    every CPU the process may use.  The result never depends on it.

    Returns (cx, cy), two float64 arrays: the centroid of every occupied
    interval in the order of the intervals, bit for bit the records the
    program writes for the same points in the same order.  The last
    stretch [L, max X] is left out, as by the program; where it stalls (a
    width too small to raise a lower bound), meets infinite X bounds or a
    NaN first X, the result is what the program writes, possibly nothing;
    thin_file's report says why.

    >>> import numpy as np, velmarit
    >>> velmarit.thin(np.array([0, 0.4, 1.2, 2]), np.array([0, 1, 3, 5.]), 0.5)
    (array([0.2, 1.2]), array([0.5, 3. ]))

    Raises ValueError for a width that is not positive and finite, columns
    of different lengths or that do not hold numbers; MemoryError when
    memory runs out; KeyboardInterrupt on Ctrl-C, which stops the call
    within a fraction of a second.
    """
    x, y = _columns(x, y)
    return _velmarit.thin(x, y, _width(width), _threads(threads))


def bin(x, y, width, *, stats=("count", "mean"), origin=None,
        keep_last=False, bounds="stepped", mean="extended", skip_nan=False,
        threads=None, as_frame=False):
    """Statistics of every occupied interval, as pointfield bin gives them.

    The intervals are velmarit's, stepped from the smallest X (or from
    origin, points below it in none) with the last stretch left out
    unless keep_last makes it an interval of its own.  stats names the
    statistics in the order wanted, a sequence or a comma-separated text:
    count, mean, sum, min, max, median, std, first, last, lower, upper,
    each defined to the bit in pointfield's man page; mean is velmarit's
    centroid bit for bit.  x, y, width and threads are as thin() takes
    them.

    bounds="multiplied" cuts X by the numpy and pandas idiom instead:
    interval floor((x - origin) / width) in float64, bounds origin +
    k * width rounded once.  mean="exact" gives the correctly rounded
    mean (the exact sum divided by the count, rounded once) instead of
    velmarit's extended one; skip_nan=True leaves NaN Y values out of
    mean and sum, as they are of min, max, median and std.

    Returns a dict of 1-D arrays keyed by column name (count, mean_x,
    mean_y, sum_x, sum_y, min_y, max_y, median_y, std_y, first_x, first_y,
    last_x, last_y, lower, upper), one element an occupied interval; count
    is int64, the others float64.  With as_frame=True, a pandas DataFrame
    of those columns.

    >>> velmarit.bin([0, 0.4, 1.2, 2], [0, 1, 3, 5], 0.5,
    ...              stats=("count", "mean", "lower"))   # doctest: +SKIP
    {'count': array([2, 1]), 'mean_x': array([0.2, 1.2]),
     'mean_y': array([0.5, 3. ]), 'lower': array([0., 1.])}

    Raises as thin() does, and ValueError for an unknown or repeated
    statistic, an unknown rule, an origin that is not finite, infinite X
    bounds and a largest X in multiplied interval 2^53 or beyond.
    """
    x, y = _columns(x, y)
    columns = _velmarit.bin(x, y, _width(width), _statistics(stats),
                            _origin(origin), bool(keep_last),
                            _rule("bounds", bounds), _rule("mean", mean),
                            bool(skip_nan), _threads(threads))
    if as_frame:
        import pandas
        return pandas.DataFrame(columns)
    return columns


def read(path):
    """(x, y): a point-field file as two read-only float64 views.

    The file is mapped read-only and not copied: x and y are views at a
    stride of 16 bytes into the mapping, which they keep open; a remainder
    of fewer than 16 bytes is never read.  The file must not be shortened
    while the views live: reading a page it no longer has ends the process
    with SIGBUS, as for any mapped file.

    >>> x, y = velmarit.read("measured.num")   # doctest: +SKIP

    Raises FileNotFoundError, PermissionError, IsADirectoryError or
    another OSError with errno and the file name; OSError (EINVAL) for
    something that is not a regular file, such as a FIFO.
    """
    return _velmarit.read(_path(path, "path"))


def write(path, x, y):
    """Writes the points (x[i], y[i]) to path as a point-field file.

    x and y are taken as thin() takes them.  A missing path or a regular
    file gets a temporary file beside it, written, synced and renamed into
    place, so that a failure or Ctrl-C leaves the old contents; a device
    or a FIFO is written through; symbolic links are followed.  Raises
    IsADirectoryError for a directory and the OSError of any other
    failure, with errno and the file name.

    >>> velmarit.write("points.num", [0, 0.4], [0, 1])   # doctest: +SKIP
    """
    path = _path(path, "path")
    x, y = _columns(x, y)
    _velmarit.write(path, x, y)


@dataclasses.dataclass(frozen=True)
class ThinReport:
    """What thin_file did, as the program reports it.

    points_read: the points of the input.
    min_x, max_x: the X bounds (the first of equal values; NaN when the
    first X is NaN).
    bounds_finite: False when a bound is infinite: nothing was stepped.
    left_out: (L, max_x), the stretch at the end that no interval took.
    stalled: True when the width did not raise the lower bound L: the
    stepping stopped there, the centroids before it are written.
    points_written: the centroids written.
    output_written: False only for an input without points, for which
    nothing is written, as by the program.
    """

    points_read: int
    min_x: float
    max_x: float
    bounds_finite: bool
    left_out: tuple
    stalled: bool
    points_written: int
    output_written: bool

    def __str__(self):
        if not self.output_written:
            return "no points: nothing written"
        lines = [f"{self.points_read} points, X bounds {self.min_x!r} .. {self.max_x!r}"]
        if self.min_x != self.min_x:
            lines.append("the first X is NaN, so are the bounds: nothing stepped")
        elif not self.bounds_finite:
            lines.append("the X bounds are not finite: nothing stepped")
        if self.stalled:
            lines.append(f"the width does not raise the lower bound "
                         f"{self.left_out[0]!r}: the stepping stalled there")
        lines.append(f"left out: {self.left_out[0]!r} .. {self.left_out[1]!r}")
        lines.append(f"{self.points_written} points written")
        return "\n".join(lines)


def thin_file(input, output, width, *, threads=None):
    """Thins the point-field file input into output, as velmarit does.

    Streams any size: the input is read twice in place, never held.  The
    output is written as write() writes (a temporary file renamed into
    place for a regular file, so that a failure or Ctrl-C leaves no part
    of it), and holds the bytes the program writes.  Returns a ThinReport
    instead of the program's report on standard output.

    >>> report = velmarit.thin_file("a.num", "b.num", 0.5)   # doctest: +SKIP
    >>> report.points_written                                # doctest: +SKIP
    2

    Raises as read() for the input, as write() for the output, ValueError
    for a width that is not positive and finite, OSError (EIO) when the
    input changed while it was read, MemoryError and KeyboardInterrupt.
    """
    told = _velmarit.thin_file(_path(input, "input"), _path(output, "output"),
                               _width(width), _threads(threads))
    return ThinReport(
        points_read=told["points_read"],
        min_x=told["min_x"],
        max_x=told["max_x"],
        bounds_finite=told["bounds_finite"],
        left_out=(told["final_lower"], told["max_x"]),
        stalled=told["stalled"],
        points_written=told["points_written"],
        output_written=told["output_written"],
    )
