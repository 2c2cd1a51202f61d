import os
from dataclasses import dataclass
from typing import Any, Literal, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Column = Union[npt.ArrayLike, Sequence[float]]
_Floats = npt.NDArray[np.float64]
_Statistic = Literal["count", "mean", "sum", "min", "max", "median", "std",
                     "first", "last", "lower", "upper"]

def thin(x: _Column, y: _Column, width: float, *,
         threads: int | None = ...) -> tuple[_Floats, _Floats]: ...

@overload
def bin(x: _Column, y: _Column, width: float, *,
        stats: Sequence[_Statistic] | str = ..., origin: float | None = ...,
        keep_last: bool = ...,
        bounds: Literal["stepped", "multiplied"] = ...,
        mean: Literal["extended", "exact"] = ..., skip_nan: bool = ...,
        threads: int | None = ...,
        as_frame: Literal[False] = ...) -> dict[str, npt.NDArray[Any]]: ...
@overload
def bin(x: _Column, y: _Column, width: float, *,
        stats: Sequence[_Statistic] | str = ..., origin: float | None = ...,
        keep_last: bool = ...,
        bounds: Literal["stepped", "multiplied"] = ...,
        mean: Literal["extended", "exact"] = ..., skip_nan: bool = ...,
        threads: int | None = ...,
        as_frame: Literal[True]) -> Any: ...

def read(path: _Path) -> tuple[_Floats, _Floats]: ...

def write(path: _Path, x: _Column, y: _Column) -> None: ...

@dataclass(frozen=True)
class ThinReport:
    points_read: int
    min_x: float
    max_x: float
    bounds_finite: bool
    left_out: tuple[float, float]
    stalled: bool
    points_written: int
    output_written: bool

def thin_file(input: _Path, output: _Path, width: float, *,
              threads: int | None = ...) -> ThinReport: ...
