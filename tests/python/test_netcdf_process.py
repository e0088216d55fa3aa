"""The NetCDF export in an interpreter that other users of HDF5 share. After
davore has written a NetCDF file there, netCDF4 (and h5py, where it is
installed) write compressed variables byte for byte as they do in an
interpreter that never loaded davore, and read them back: davore leaves
HDF5's filters as they are. davore's file itself, compressed there by
HDF5's own deflate, holds the same values as the command's."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import davore

DAVORE = os.environ["DAVORE_EXE"]
SAMPLE = pathlib.Path(os.environ["SAMPLE_DIR"]) / "dive.zrn"
HAVE_NETCDF = os.environ.get("DAVORE_NETCDF") == "1"

pytestmark = pytest.mark.skipif(not HAVE_NETCDF, reason="the NetCDF export is not in this build")

# Values that compress, in several chunks, with the shuffle filter.
VALUES = "np.sin(np.arange(100000) / 50.0).round(3)"

# Each writes the file `path` with the library's own compression, in this
# interpreter or in a fresh one.
WRITERS = {
    "netCDF4": f"""
import numpy as np
import netCDF4
with netCDF4.Dataset(path, "w") as ds:
    ds.createDimension("n", None)
    v = ds.createVariable("v", "f8", ("n",), zlib=True, complevel=1, shuffle=True, chunksizes=(4096,))
    v[:] = {VALUES}
""",
    "h5py": f"""
import numpy as np
import h5py
with h5py.File(path, "w") as f:
    f.create_dataset("v", data={VALUES}, chunks=(4096,), compression="gzip", compression_opts=1, shuffle=True,
                     track_times=False)
""",
}

READERS = {
    "netCDF4": lambda path: __import__("netCDF4").Dataset(path)["v"][:].data,
    "h5py": lambda path: __import__("h5py").File(path, "r")["v"][:],
}


def write_here(library, path):
    exec(compile(WRITERS[library], f"<{library} writer>", "exec"), {"path": str(path)})


def write_fresh(library, path):
    code = "import sys\npath = sys.argv[1]\n" + WRITERS[library]
    subprocess.run([sys.executable, "-c", code, str(path)], check=True)


@pytest.fixture(scope="module")
def exported(tmp_path_factory):
    """The sample exported to NetCDF by the module in this interpreter, and by the command."""
    work = tmp_path_factory.mktemp("netcdf-process")
    (work / "module").mkdir()
    ok, messages, _ = davore._davore.export_file(str(SAMPLE), "dive", "", str(work / "module"), "", 0.02, "test")
    assert ok, messages
    subprocess.run([DAVORE, "--netcdf", str(work / "command"), str(SAMPLE)], check=True)
    return work


@pytest.mark.parametrize("library", ["netCDF4", "h5py"])
def test_other_hdf5_users_compress_as_without_davore(exported, tmp_path, library):
    pytest.importorskip(library)
    here = tmp_path / "here.h5"
    fresh = tmp_path / "fresh.h5"
    write_here(library, here)
    write_fresh(library, fresh)
    expected = eval(VALUES, {"np": np})
    np.testing.assert_array_equal(READERS[library](here), expected)
    assert here.read_bytes() == fresh.read_bytes()


def test_the_modules_file_holds_the_commands_values(exported):
    import netCDF4

    with netCDF4.Dataset(exported / "module" / "dive.nc") as ours, \
            netCDF4.Dataset(exported / "command" / "dive.nc") as theirs:
        assert set(ours.groups) == set(theirs.groups)
        assert len(ours.groups) >= 4
        for name, group in theirs.groups.items():
            other = ours.groups[name]
            assert set(other.variables) == set(group.variables), name
            for var, values in group.variables.items():
                a, b = other.variables[var][:], values[:]
                assert a.dtype == b.dtype, (name, var)
                assert np.array_equal(np.ma.getdata(a), np.ma.getdata(b), equal_nan=a.dtype.kind == "f"), (name, var)
                assert np.array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(b)), (name, var)
