# SPDX-License-Identifier: MIT
"""Velmiro's red-cyan two-colour conversion, bit for bit as velmiro-convert converts."""
import os
from typing import Callable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

__version__: str
METHODS: tuple[str, str, str, str, str, str]

Method = Union[int, Literal["average", "max", "min", "green", "two-colour-average",
                            "two-colour-green"]]
FileName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Pixels = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]

class Error(Exception):
    """A conversion failed; str() is velmiro-convert's message, .code the C library's code."""
    code: int

class InvalidArgument(Error, ValueError): ...
class Cancelled(Error): ...
class CannotRead(Error, OSError): ...
class NotAPicture(Error): ...
class TooLarge(Error): ...
class FormatNotBuilt(Error): ...
class WriteFailed(Error, OSError): ...
class OutOfMemory(Error, MemoryError): ...

def convert(array: object, method: Method = 4, percent: int = 50, times: int = 1,
            out: Optional[object] = None, threads: int = 0) -> Pixels:
    """Converts (height, width, 3 or 4) uint8 or uint16 pixels; returns them (or `out`)."""

def convert_file(source: FileName, target: FileName, *, method: Method = 4, percent: int = 50,
                 times: int = 1, format: Optional[str] = None, quality: Optional[int] = None,
                 lossless: bool = False, sampling: Optional[Union[int, str]] = None,
                 depth: Optional[int] = None, keep_metadata: bool = True, threads: int = 0,
                 progress: Optional[Callable[[float], object]] = None) -> None:
    """Converts the picture file `source` into `target`, as velmiro-convert does."""

def convert_bytes(data: Union[bytes, bytearray, memoryview], format: Optional[str] = None, *,
                  method: Method = 4, percent: int = 50, times: int = 1,
                  quality: Optional[int] = None, lossless: bool = False,
                  sampling: Optional[Union[int, str]] = None, depth: Optional[int] = None,
                  keep_metadata: bool = True, threads: int = 0,
                  progress: Optional[Callable[[float], object]] = None) -> bytes:
    """Converts a picture file in memory into a new one, in `format` or the input's."""

def formats() -> list[str]:
    """The formats this installation reads and writes."""
