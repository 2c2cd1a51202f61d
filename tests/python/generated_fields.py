"""Fields generated from a fixed seed for the comparisons with the
programs: every path of the engine and the edges where arithmetic goes
wrong."""

import numpy as np

from conftest import words


def specials(rng, count):
    """X and Y drawn from the values where double arithmetic would go
    wrong: NaN (quiet, signaling, with payloads), infinities in Y, -0,
    subnormals, the largest doubles, ties."""
    pool = np.array([0.0, -0.0, 5e-324, -5e-324, 2.2250738585072009e-308,
                     1e-310, 0.1, 0.2, 0.3, 1.0, 2.0**-53, 1.7976931348623157e308,
                     0.5, 0.25, 0.75])
    nans = np.array([0x7FF8000000000000, 0xFFF8000000000001,
                     0x7FF0000000000001, 0x7FF4000000000000],
                    dtype=np.uint64).view(np.float64)
    x = rng.choice(pool[pool < 1e300], count) + rng.integers(0, 8, count) * 0.25
    y = rng.choice(pool, count)
    # A few intervals get a NaN or an infinite Y; most keep finite means.
    y[rng.integers(0, count, 12)] = rng.choice(
        np.concatenate([nans, [np.inf, -np.inf]]), 12)
    x[rng.integers(1, count, 5)] = rng.choice(nans, 5)  # never the first
    return x, y


def clustered(rng, count):
    centres = rng.uniform(0, 100, 6)
    x = rng.choice(centres, count) + rng.normal(0, 1e-3, count)
    return x, rng.normal(0, 1, count)


def generated_fields(seed):
    """(name, x, y, width) rows, each for the path or edge it reaches."""
    rng = np.random.default_rng(seed)
    n = 20_000
    rows = []
    x = rng.uniform(0, 1000, n)
    rows.append(("uniform, routed", x, rng.uniform(-1, 1, n), 0.37))
    rows.append(("sorted, the sorted pass", np.sort(x), rng.uniform(-1, 1, n), 0.37))
    # One interval's sums over many points, and widths that land bounds
    # on ties of the decimal steps.
    rows.append(("clustered", *clustered(rng, n), 0.01))
    rows.append(("decimal steps", np.round(rng.uniform(0, 1, n), 1),
                 rng.uniform(0, 1, n), 0.1))
    rows.append(("specials: NaN, inf, -0, subnormals", *specials(rng, n), 0.01))
    sub = words(rng, n).view(np.uint64) % np.uint64(1 << 40)
    rows.append(("subnormal X", sub.view(np.float64), rng.uniform(0, 1, n), 1e-315))
    # About 10^15 intervals, nearly all empty.
    rows.append(("sparse, 10^15 intervals", rng.uniform(0, 1e6, n),
                 rng.uniform(0, 1, n), 1e-9))
    rows.append(("one point", np.array([2.0]), np.array([5.0]), 1.0))
    rows.append(("all X equal", np.full(n, 3.5), rng.uniform(0, 1, n), 0.5))
    first_nan = rng.uniform(0, 10, n)
    first_nan[0] = np.nan
    rows.append(("NaN first X", first_nan, rng.uniform(0, 1, n), 0.5))
    infinite = rng.uniform(0, 10, n)
    infinite[n // 2] = np.inf
    rows.append(("infinite X bound", infinite, rng.uniform(0, 1, n), 0.5))
    # 1e-17 raises a lower bound only below about 0.09: the stepping
    # stalls there, after some 10^16 intervals.
    rows.append(("stall after many intervals", rng.uniform(0, 1, n),
                 rng.uniform(0, 1, n), 1e-17))
    signed = rng.choice(np.array([-0.0, 0.0, 1.0, 2.0]), n)
    rows.append(("-0 and +0 as bounds", signed, rng.uniform(0, 1, n), 0.5))
    rows.append(("width wider than the range", rng.uniform(0, 1, n),
                 rng.uniform(0, 1, n), 3.0))
    return rows
