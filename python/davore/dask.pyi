# The types of davore.dask, for mypy and editors.
import os
from typing import Iterable, Optional, Sequence, Union

import dask.dataframe as dd
import pandas as pd

_Path = Union[str, os.PathLike]

def read(
    paths: Iterable[_Path],
    kind: str = ...,
    epsilon: float = ...,
    records: int = ...,
    *,
    density: float = ...,
    surface_bar: Optional[float] = ...,
    dive_threshold: float = ...,
    dive_min_seconds: float = ...,
    zoc_window: float = ...,
    euler: bool = ...,
    dba: bool = ...,
    dba_window: float = ...,
) -> dd.DataFrame: ...
def read_deployment(
    paths: Iterable[_Path],
    kind: str = ...,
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
) -> dd.DataFrame: ...
def summaries(
    paths: Iterable[_Path],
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
) -> pd.DataFrame: ...
def export(
    paths: Iterable[_Path],
    out_dir: _Path,
    formats: Sequence[str] = ...,
    names: str = ...,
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
) -> pd.DataFrame: ...
