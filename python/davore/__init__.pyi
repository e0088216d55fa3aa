# The types of the davore package, for mypy and editors. The analyses'
# keyword options of each reading function follow its own parameters, as
# in the package (its table _ANALYSIS_OPTIONS).
import os
from typing import Any, BinaryIO, Dict, Iterable, Iterator, List, Optional, Tuple, Union

import pandas as pd
import xarray as xr

__version__: str
KINDS: Tuple[str, ...]

_Source = Union[str, bytes, os.PathLike, bytearray, memoryview, BinaryIO]

class Recording:
    header: pd.DataFrame
    marker: pd.DataFrame
    inertial: pd.DataFrame
    pressure: pd.DataFrame
    index: pd.DataFrame
    system: pd.DataFrame
    # None in a piece from iter_read only: typed as read() gives them.
    summary: Dict[str, Any]
    dives: pd.DataFrame
    surface_bar: Optional[float]
    surface_estimated: bool
    dive_count: int
    options: Dict[str, Any]
    dba: Optional[Dict[str, Any]]
    # Made by read, read_many and iter_read, not by the caller.
    def __init__(self, kinds: Any, summary: Any, dives: Any = ..., depth: Any = ..., options: Any = ...,
                 netcdf: Any = ...) -> None: ...
    def euler(self) -> pd.DataFrame: ...
    def to_xarray(self, time_index: bool = ...) -> Dict[str, xr.Dataset]: ...

def read(
    source: _Source,
    epsilon: float = ...,
    *,
    density: float = ...,
    surface_bar: Optional[float] = ...,
    dive_threshold: float = ...,
    dive_min_seconds: float = ...,
    zoc_window: float = ...,
    euler: bool = ...,
    dba: bool = ...,
    dba_window: float = ...,
) -> Recording: ...
class Deployment:
    files: List[str]
    recordings: List[Recording]
    dives: pd.DataFrame
    summary: Dict[str, Any]
    gaps: List[Dict[str, Any]]
    # Made by read_deployment, not by the caller.
    def __init__(self, files: Any, recordings: Any, dives: Any, summary: Any) -> None: ...

def read_deployment(
    paths: Iterable[Union[str, os.PathLike]],
    epsilon: float = ...,
    *,
    density: float = ...,
    surface_bar: Optional[float] = ...,
    dive_threshold: float = ...,
    dive_min_seconds: float = ...,
    zoc_window: float = ...,
    euler: bool = ...,
    dba: bool = ...,
    dba_window: float = ...,
) -> Deployment: ...
def read_many(
    sources: Iterable[_Source],
    epsilon: float = ...,
    threads: Optional[int] = ...,
    *,
    density: float = ...,
    surface_bar: Optional[float] = ...,
    dive_threshold: float = ...,
    dive_min_seconds: float = ...,
    zoc_window: float = ...,
    euler: bool = ...,
    dba: bool = ...,
    dba_window: float = ...,
) -> List[Recording]: ...
def iter_read(
    source: _Source,
    records: int = ...,
    epsilon: float = ...,
    *,
    density: float = ...,
    surface_bar: Optional[float] = ...,
    dive_threshold: float = ...,
    dive_min_seconds: float = ...,
    zoc_window: float = ...,
    euler: bool = ...,
    dba: bool = ...,
    dba_window: float = ...,
) -> Iterator[Recording]: ...
def time_indexed(ds: xr.Dataset) -> xr.Dataset: ...
