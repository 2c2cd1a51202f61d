from collections.abc import Iterable, Sequence
from os import PathLike
from typing import Any, Literal, Union

import numpy as np

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

class WorkerModuleError(RuntimeError): ...

def thin(x: Any, y: Any, width: float, *, threads: None = ...,
         compute: bool = ...) -> tuple[Any, Any]: ...
def thin_files(paths: Union[_Path, Iterable[_Path]], width: float, *,
               threads: None = ..., chunk_bytes: int = ...,
               compute: bool = ...) -> tuple[Any, Any]: ...
def bin(x: Any, y: Any, width: float, *, stats: Union[str, Sequence[str]] = ...,
        origin: float | None = ..., keep_last: bool = ...,
        bounds: Literal["stepped", "multiplied"] = ...,
        mean: Literal["extended", "exact"] = ..., skip_nan: bool = ...,
        threads: None = ..., compute: bool = ...,
        as_frame: bool = ...) -> Any: ...
def bin_files(paths: Union[_Path, Iterable[_Path]], width: float, *,
              stats: Union[str, Sequence[str]] = ..., origin: float | None = ...,
              keep_last: bool = ...,
              bounds: Literal["stepped", "multiplied"] = ...,
              mean: Literal["extended", "exact"] = ..., skip_nan: bool = ...,
              threads: None = ..., chunk_bytes: int = ..., compute: bool = ...,
              as_frame: bool = ...) -> Any: ...
