"""The analyses' options, the same in every reading function as on the
command line; what import davore costs and shows; to_xarray() against the
NetCDF export, group by group; the pure-Python decoder of the benchmark
against davore.read."""

import inspect
import json
import os
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import davore

from test_davore import DAVORE, HAVE_NETCDF, SAMPLE, ZARNSIM, assert_dives_equal_the_csv, csv_frame

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench"

# Options as read() takes them, and as the command line does.
CASES = {
    "defaults": ({}, []),
    "density": ({"density": 1030}, ["--density", "1030"]),
    "surface_bar": ({"surface_bar": 1.02}, ["--surface-bar", "1.02"]),
    "dives": ({"dive_threshold": 2, "dive_min_seconds": 30}, ["--dive-threshold", "2", "--dive-min-seconds", "30"]),
    "euler": ({"euler": True}, ["--euler"]),
    # A window much shorter than the recording: the surface level moves
    # through it, and each reading's depth is against the level of its time.
    "zoc_window": ({"zoc_window": 0.02}, ["--zoc-window", "0.02"]),
}


@pytest.fixture(scope="module")
def diving(tmp_path_factory):
    path = tmp_path_factory.mktemp("diving") / "dive.zrn"
    subprocess.run([ZARNSIM, "-s", "600", "-r", "10", "-S", "12", "-g", "3", "-o", str(path)], check=True)
    return path


def test_the_options_are_the_command_lines():
    """Every option of the command's analyses is a keyword of every reading
    function, with the command's default, and its help says what it is."""
    import davore.dask

    names = [name for name, *_ in davore._ANALYSIS_OPTIONS]
    assert names == davore._davore.analysis_options()
    usage = subprocess.run([DAVORE, "--help"], capture_output=True, text=True).stdout
    for name in names:
        assert f"--{name.replace('_', '-')}" in usage, name
    for func in (davore.read, davore.read_many, davore.iter_read, davore.dask.read, davore.dask.summaries,
                 davore.dask.export):
        params = inspect.signature(func).parameters
        for name, default, *_ in davore._ANALYSIS_OPTIONS:
            assert params[name].kind == inspect.Parameter.KEYWORD_ONLY and params[name].default == default
        for name in params:  # help() documents every argument
            assert name in func.__doc__, (func.__name__, name)


@pytest.mark.parametrize("case", CASES)
def test_tables_equal_the_csv_export_with_the_same_option(diving, tmp_path, case):
    options, args = CASES[case]
    subprocess.run([DAVORE, "--csv", str(tmp_path), *args, str(diving)], check=True)
    rec = davore.read(diving, **options)
    for kind in davore.KINDS:
        expected = csv_frame(tmp_path / f"dive.{kind}.csv", kind)
        pd.testing.assert_frame_equal(getattr(rec, kind), expected, check_exact=True, obj=f"{case} {kind}")
    assert_dives_equal_the_csv(tmp_path / "dive.dives.csv", rec)
    assert rec.options == {**davore._OPTION_DEFAULTS, **{k: type(davore._OPTION_DEFAULTS[k] or 0.0)(v)
                                                        for k, v in options.items()}}
    summary = subprocess.run([DAVORE, "--summary", "--json", *[a for a in args if a != "--euler"], str(diving)],
                             check=True, capture_output=True).stdout
    assert rec.summary == json.loads(summary)
    # read_many and iter_read with the same options give the same.
    many = davore.read_many([diving, diving], threads=2, **options)
    for kind in davore.KINDS:
        for other in many:
            pd.testing.assert_frame_equal(getattr(other, kind), getattr(rec, kind), check_exact=True)
        pieces = [getattr(p, kind) for p in davore.iter_read(diving, records=999, **options)]
        pd.testing.assert_frame_equal(pd.concat(pieces, ignore_index=True), getattr(rec, kind), check_exact=True)
    pd.testing.assert_frame_equal(many[0].dives, rec.dives)


@pytest.mark.parametrize("options, error", [
    ({"density": 0}, ValueError),
    ({"density": float("inf")}, ValueError),
    ({"dive_threshold": -1}, ValueError),
    ({"dive_min_seconds": "10"}, TypeError),
    ({"surface_bar": float("nan")}, ValueError),
    ({"surface_bar": True}, TypeError),
    ({"euler": "yes"}, TypeError),
    ({"eulers": True}, TypeError),
])
def test_options_out_of_range_or_of_the_wrong_type_raise(options, error):
    import davore.dask

    for call in (lambda: davore.read(b"", **options), lambda: davore.read_many([b""], **options),
                 lambda: list(davore.iter_read(b"", **options)), lambda: davore.dask.summaries([], **options)):
        with pytest.raises(error):
            call()


def test_import_shows_the_api_and_loads_pandas_only_when_asked():
    code = ("import sys, davore, davore.dask\n"
            "print(sorted(m for m in ('numpy', 'pandas', 'xarray', 'dask.dataframe') if m in sys.modules))\n"
            "print(dir(davore)); print(dir(davore.dask))\n"
            "davore.read(b'')\n"
            "print(sorted(m for m in ('numpy', 'pandas', 'xarray') if m in sys.modules))\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=dict(os.environ)).stdout.splitlines()
    assert out[0] == "[]"  # dask itself is imported by davore.dask; its dataframes are not
    assert eval(out[1]) == ["Deployment", "KINDS", "Recording", "__version__", "dask", "iter_read", "read",
                            "read_deployment", "read_many", "time_indexed"]
    assert eval(out[2]) == ["export", "read", "read_deployment", "summaries"]
    assert out[3] == "['numpy', 'pandas']"


@pytest.mark.skipif(not HAVE_NETCDF, reason="the NetCDF export is not in this build")
@pytest.mark.parametrize("case", ["defaults", "dives", "euler", "surface_bar"])
def test_to_xarray_is_the_netcdf_export_group_by_group(diving, tmp_path, case):
    import xarray as xr

    options, args = CASES[case]
    rec = davore.read(diving, **options)
    subprocess.run([DAVORE, "--netcdf", str(tmp_path), *args, str(diving)], check=True)
    nc = tmp_path / "dive.nc"
    groups = rec.to_xarray(time_index=False)
    import netCDF4

    with netCDF4.Dataset(nc) as f:
        in_file = ["/"] + list(f.groups)
    assert {g for g in groups if g in ("/", "dives") or groups[g].sizes.get("record", 0) > 0} == set(in_file)
    for group in in_file:
        with xr.open_dataset(nc, group=group) as expected:
            ours = groups[group]
            if group == "/":
                assert ours.attrs.pop("history").endswith(f"davore.Recording.to_xarray (davore {davore.__version__})")
                expected = expected.copy()
                expected.attrs.pop("history")
            xr.testing.assert_identical(ours, expected.load())
            assert list(ours.attrs) == list(expected.attrs), group
    # Written back group by group: no warning, and read back identical.
    out = tmp_path / "again.nc"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for i, (group, ds) in enumerate(groups.items()):
            ds.to_netcdf(out, group=None if group == "/" else group, mode="w" if i == 0 else "a")
    for group, ds in groups.items():
        with xr.open_dataset(out, group=None if group == "/" else group) as back:
            xr.testing.assert_identical(back.load(), ds)


def test_to_xarray_of_bytes_and_of_a_piece():
    whole = davore.read(SAMPLE.read_bytes()).to_xarray()
    assert list(whole)[0] == "/" and "dives" in whole
    assert whole["/"].attrs["title"] == "Records of the recording <bytes>"
    piece = next(davore.iter_read(SAMPLE, records=1000)).to_xarray()
    assert list(piece) == list(davore.KINDS)
    assert piece["inertial"].sizes["time"] == 1000


def test_the_pure_python_decoder_decodes_what_davore_read_does():
    sys.path.insert(0, str(BENCH))
    try:
        import pureDecoder
    finally:
        sys.path.remove(str(BENCH))
    data = SAMPLE.read_bytes() + bytes([9, 3, 0]) + SAMPLE.read_bytes()[:1000]  # junk, and an input cut short
    rec = davore.read(data)
    kinds = pureDecoder.decode(data)
    for t, kind in enumerate(davore.KINDS):
        ours = getattr(rec, kind)
        columns = pureDecoder.COLUMNS[t]
        assert set(ours.columns) - set(columns) <= {"utc", "depth_m", "ext_depth_m"}, kind
        pure = pd.DataFrame(kinds[t], columns=list(columns)) if kinds[t] else pd.DataFrame(columns=list(columns))
        assert len(pure) == len(ours) > 0, kind
        for column in columns:
            expected = ours[column].to_numpy()
            got = np.array(pure[column].tolist(), dtype=expected.dtype)
            np.testing.assert_array_equal(got, expected, err_msg=f"{kind}.{column}")
