"""Dynamic body acceleration: davore.read(..., dba=True) equals the CSV and
NetCDF exports' columns made with --dba, and its bad windows raise."""

import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

import davore

DAVORE = os.environ["DAVORE_EXE"]
ZARNSIM = os.environ["ZARNSIM_EXE"]
HAVE_NETCDF = os.environ.get("DAVORE_NETCDF") == "1"
COLUMNS = ["static_acc0", "static_acc1", "static_acc2", "dynamic_acc0", "dynamic_acc1", "dynamic_acc2", "odba",
           "vedba"]


@pytest.fixture(scope="module")
def damaged(tmp_path_factory):
    """A deployment with seconds left out (gaps) and junk bytes."""
    path = tmp_path_factory.mktemp("dba") / "damaged.zrn"
    subprocess.run([ZARNSIM, "-s", "120", "-r", "20", "-S", "7", "-g", "4", "-j", "5", "-o", str(path)], check=True)
    return path


@pytest.mark.parametrize("window", [2.0, 0.3, 7.5])
def test_columns_equal_the_csv_and_netcdf_exports(damaged, tmp_path, window):
    rec = davore.read(damaged, dba=True, dba_window=window)
    assert list(rec.inertial.columns[-8:]) == COLUMNS
    assert rec.dba == {"window_s": window, "units": "1"}
    args = [DAVORE, "--csv", str(tmp_path), "--dba", "--dba-window", str(window)]
    if HAVE_NETCDF:
        args += ["--netcdf", str(tmp_path)]
    subprocess.run(args + [str(damaged)], check=True)
    csv = pd.read_csv(tmp_path / "damaged.inertial.csv", float_precision="round_trip")
    assert list(csv.columns) == list(rec.inertial.columns)
    for column in COLUMNS:
        assert np.array_equal(csv[column].to_numpy(), rec.inertial[column].to_numpy(), equal_nan=True), column
    if HAVE_NETCDF:
        import xarray as xr

        with xr.open_dataset(tmp_path / "damaged.nc", group="inertial") as ds:
            for column in COLUMNS:
                assert np.array_equal(ds[column].values, rec.inertial[column].to_numpy(), equal_nan=True), column
                assert ds[column].attrs["units"] == "1"


def test_without_dba_the_columns_are_as_before(damaged):
    rec = davore.read(damaged)
    assert rec.dba is None
    assert not set(COLUMNS) & set(rec.inertial.columns)


@pytest.mark.parametrize("window, error", [(0, ValueError), (-1, ValueError), (600.5, ValueError),
                                           (float("nan"), ValueError), ("2", TypeError), (True, TypeError)])
def test_bad_windows_raise(damaged, window, error):
    with pytest.raises(error, match="dba_window"):
        davore.read(damaged, dba=True, dba_window=window)
