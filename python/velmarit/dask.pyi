from collections.abc import Iterable, Sequence
from os import PathLike
from typing import Any, Union

import numpy as np

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]

class WorkerModuleError(RuntimeError): ...

def thin(x: Any, y: Any, width: float, *, compute: bool = ...) -> tuple[Any, Any]: ...
def thin_files(paths: Union[_Path, Iterable[_Path]], width: float, *,
               chunk_bytes: int = ..., compute: bool = ...) -> tuple[Any, Any]: ...
def bin(x: Any, y: Any, width: float, *, stats: Union[str, Sequence[str]] = ...,
        origin: float | None = ..., keep_last: bool = ..., compute: bool = ...,
        as_frame: bool = ...) -> Any: ...
def bin_files(paths: Union[_Path, Iterable[_Path]], width: float, *,
              stats: Union[str, Sequence[str]] = ..., origin: float | None = ...,
              keep_last: bool = ..., chunk_bytes: int = ..., compute: bool = ...,
              as_frame: bool = ...) -> Any: ...
