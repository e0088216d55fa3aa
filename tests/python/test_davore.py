"""The Python module against the command's own exports: every DataFrame
equals the CSV export read back, to_xarray() the NetCDF export opened with
xarray, summary the JSON summary; the same for every kind of source, on
several threads and in pieces; and the errors a Python user expects."""

import io
import json
import os
import pathlib
import subprocess
import threading
import time

import numpy as np
import pandas as pd
import pytest

import davore

DAVORE = os.environ["DAVORE_EXE"]
ZARNSIM = os.environ["ZARNSIM_EXE"]
SAMPLE = pathlib.Path(os.environ["SAMPLE_DIR"]) / "dive.zrn"
HAVE_NETCDF = os.environ.get("DAVORE_NETCDF") == "1"

# The dtypes of the columns that are not float64, by kind.
DTYPES = {
    "header": {"offset": "uint64", "ver": "uint16", "id": "uint16", "rate": "uint16"},
    "marker": {"offset": "uint64"},
    "inertial": {"offset": "uint64", "sample": "uint64", "valid": "bool"},
    "pressure": {"offset": "uint64", "counts": "uint16", "bar": "float32", "depth_m": "float32"},
    "index": {"offset": "uint64", "file": "object"},
    "system": {"offset": "uint64", "ext_bar": "float32", "int_psia": "float32", "temp_degc": "float32",
               "hum_pct": "float32", "ext_depth_m": "float32"},
}


@pytest.fixture(scope="module")
def recordings(tmp_path_factory):
    """The sample and a simulated deployment with seconds left out and junk."""
    work = tmp_path_factory.mktemp("recordings")
    damaged = work / "damaged.zrn"
    subprocess.run([ZARNSIM, "-s", "400", "-r", "50", "-S", "5", "-g", "6", "-j", "9", "-o", str(damaged)], check=True)
    # ... and cut off in the middle of a record.
    damaged.write_bytes(damaged.read_bytes()[:-5])
    return [SAMPLE, damaged]


def csv_frame(path, kind):
    """The CSV export's file of a kind, read back with the module's dtypes."""
    if not path.exists():
        return None
    frame = pd.read_csv(path, keep_default_na=False, na_values={c: [""] for c in ("utc", "time_s", "depth_m", "ext_depth_m", "heading", "pitch", "roll")}, float_precision="round_trip",
                        dtype={"file": str})
    frame["utc"] = pd.to_datetime(frame["utc"], utc=True)
    for column in frame.columns:
        dtype = DTYPES[kind].get(column, "float64")
        if column == "utc":
            continue
        if dtype == "bool":
            frame[column] = frame[column].astype(bool)
        elif dtype != "object":
            frame[column] = frame[column].astype(dtype)
    return frame


def assert_dives_equal_the_csv(path, rec):
    """The dives file of the CSV export holds rec.dives: the same columns,
    the same values (the times to the microsecond, as the file writes them)."""
    dives = pd.read_csv(path, float_precision="round_trip")
    assert list(dives.columns) == list(rec.dives.columns)
    assert len(dives) == len(rec.dives)
    for column in dives.columns:
        if column.endswith("_utc"):
            ours = rec.dives[column].dt.round("us")
            assert (pd.to_datetime(dives[column], utc=True) == ours).all(), column
        else:
            # Missing values (the interval after the last dive) are NaN in both.
            assert np.array_equal(dives[column].to_numpy(), rec.dives[column].to_numpy(),
                                  equal_nan=dives[column].dtype.kind == "f"), column


def test_frames_equal_the_csv_export_and_summary_the_json(recordings, tmp_path):
    for path in recordings:
        out = tmp_path / path.stem
        subprocess.run([DAVORE, "--csv", str(out), "-e", "0.03", str(path)], check=True)
        rec = davore.read(path, epsilon=0.03)
        for kind in davore.KINDS:
            frame = getattr(rec, kind)
            expected = csv_frame(out / f"{path.stem}.{kind}.csv", kind)
            if expected is None:
                assert len(frame) == 0, kind
                continue
            assert list(frame.columns) == list(expected.columns), kind
            pd.testing.assert_frame_equal(frame, expected, check_exact=True, obj=f"{path.name} {kind}")
        assert_dives_equal_the_csv(out / f"{path.stem}.dives.csv", rec)
        summary = subprocess.run([DAVORE, "--summary", "--json", "-e", "0.03", str(path)], check=True,
                                 capture_output=True).stdout
        assert rec.summary == json.loads(summary)
        assert rec.summary["dives"]["count"] == rec.dive_count
        if path == SAMPLE:
            assert rec.dive_count >= 1  # the summary's dives list is compared too


# The dtype of a DataFrame column of each type of field in the schema.
FIELD_DTYPES = {"u16": "uint16", "u64": "uint64", "flag": "bool", "fixed": "float64", "f32": "float32",
                "f64": "float64", "text": "object", "instant": "datetime64[ns, UTC]", "angle": "float64"}


@pytest.mark.parametrize("kind", davore.KINDS + ("dives",))
def test_frames_carry_the_schemas_fields_with_its_dtypes(kind):
    """Every field of the decoder's schema that the columns carry is a column
    of the decoder's output with the schema's dtype, and a column of the
    DataFrame of the kind (under the CSV's name) with the dtype of its type;
    also when there are no rows."""
    fields = davore._davore.schema()[kind]
    assert fields and len({f["name"] for f in fields}) == len(fields)
    for source in (SAMPLE, b""):
        if isinstance(source, bytes):
            columns, _, dives, _ = davore._davore.read_buffer(source, 0.02, "<bytes>", {})
        else:
            columns, _, dives, _ = davore._davore.read_path(str(source), 0.02, str(source), {})
        made = dives[3] if kind == "dives" else columns[kind]
        # The depths too: the decoder measures them as the exports do.
        assert list(made) == [f["column"] for f in fields]
        for f in fields:
            if f["type"] == "text" or kind == "dives":
                assert isinstance(made[f["column"]], list)
            else:
                assert made[f["column"]].dtype == f["dtype"], f["column"]
        rec = davore.read(source)
        frame = rec.dives if kind == "dives" else getattr(rec, kind)
        assert list(frame.columns) == [f["name"] for f in fields]
        for f in fields:
            assert str(frame[f["name"]].dtype) == FIELD_DTYPES[f["type"]], (source, f["name"])
        assert (len(frame) > 0) == (source == SAMPLE), kind  # the sample has records of every kind, and a dive


@pytest.mark.skipif(not HAVE_NETCDF, reason="the NetCDF export is not in this build")
def test_to_xarray_equals_the_netcdf_export(recordings, tmp_path):
    import xarray as xr

    # Also a recording whose times step back: the sample twice over.
    twice = tmp_path / "twice.zrn"
    twice.write_bytes(SAMPLE.read_bytes() * 2)
    for path in recordings + [twice]:
        subprocess.run([DAVORE, "--netcdf", str(tmp_path), str(path)], check=True)
        rec = davore.read(path)
        for time_index in (False, True):
            for kind, ds in rec.to_xarray(time_index=time_index).items():
                if kind in ("/", "dives") or len(ds["time"]) == 0:  # test_options compares these
                    continue
                with xr.open_dataset(tmp_path / f"{path.stem}.nc", group=kind) as nc:
                    expected = davore.time_indexed(nc.load()) if time_index else nc.load()
                    xr.testing.assert_identical(ds, expected)
        # By default, indexed by time where the times only increase.
        inertial = rec.to_xarray()["inertial"]
        times = rec.inertial["utc"]
        if times.is_monotonic_increasing and times.is_unique and not times.isna().any():
            assert inertial.sizes == {"time": len(rec.inertial)}
            assert int(inertial.sel(time=inertial["time"][5]).offset) == rec.inertial.offset[5]
        else:
            assert path == twice
            assert inertial.sizes == {"record": len(rec.inertial)}


def same(a, b):
    for kind in davore.KINDS:
        pd.testing.assert_frame_equal(getattr(a, kind), getattr(b, kind), check_exact=True)
    assert {k: v for k, v in a.summary.items() if k != "file"} == {k: v for k, v in b.summary.items() if k != "file"}


def test_every_kind_of_source_gives_the_same(recordings):
    path = recordings[1]
    data = path.read_bytes()
    whole = davore.read(str(path))
    with open(path, "rb") as f:
        from_file = davore.read(f)
    reader, writer = os.pipe()
    feeder = threading.Thread(target=lambda: (os.write(writer, data), os.close(writer)))
    feeder.start()
    with os.fdopen(reader, "rb", buffering=0) as pipe:
        from_pipe = davore.read(pipe)
    feeder.join()
    for other in [davore.read(path), davore.read(data), davore.read(bytearray(data)), davore.read(memoryview(data)),
                  davore.read(io.BytesIO(data)), from_file, from_pipe]:
        same(other, whole)
    assert from_file.summary["file"] == str(path)


def test_read_many_on_threads_equals_one_at_a_time(recordings, tmp_path):
    files = []
    for i in range(8):
        f = tmp_path / f"r{i}.zrn"
        subprocess.run([ZARNSIM, "-s", str(30 + 10 * i), "-r", "40", "-S", str(i), "-j", str(i), "-o", str(f)],
                       check=True)
        files.append(f)
    for got, f in zip(davore.read_many(files, threads=4), files):
        same(got, davore.read(f))
        assert got.summary["file"] == str(f)


def test_decoding_lets_other_threads_run(tmp_path):
    big = tmp_path / "big.zrn"
    subprocess.run([ZARNSIM, "-M", "60", "-S", "3", "-o", str(big)], check=True)
    ticks = 0
    done = threading.Event()

    def count():
        nonlocal ticks
        while not done.is_set():
            ticks += 1

    counter = threading.Thread(target=count)
    counter.start()
    start = time.perf_counter()
    davore.read(big)
    took = time.perf_counter() - start
    done.set()
    counter.join()
    # With the interpreter's lock held throughout, the counter would barely
    # have run; it runs freely while the decoder works.
    assert ticks > 1000, (ticks, took)


def test_pieces_joined_equal_the_whole(recordings, tmp_path):
    path = tmp_path / "joined.zrn"
    path.write_bytes(b"".join(p.read_bytes() for p in recordings))
    whole = davore.read(path)
    for records in [997, 100_000]:
        pieces = list(davore.iter_read(path, records=records))
        assert all(p.summary is None for p in pieces)
        for kind in davore.KINDS:
            assert all(len(getattr(p, kind)) <= records for p in pieces)
            joined = pd.concat([getattr(p, kind) for p in pieces], ignore_index=True)
            pd.testing.assert_frame_equal(joined, getattr(whole, kind), check_exact=True)
    assert len(list(davore.iter_read(io.BytesIO(b"")))) == 1
    # Bytes give the whole recording's depths too; a file object, read once,
    # only those from the surface pressure given, and NaN without it.
    data = path.read_bytes()
    for pieces in [davore.iter_read(data, records=997),
                   davore.iter_read(io.BytesIO(data), records=997, surface_bar=whole.surface_bar)]:
        joined = pd.concat([p.pressure for p in pieces], ignore_index=True)
        pd.testing.assert_frame_equal(joined, whole.pressure, check_exact=True)
    unknown = pd.concat([p.system for p in davore.iter_read(io.BytesIO(data), records=997)], ignore_index=True)
    assert len(unknown) > 0 and unknown.ext_depth_m.isna().all()


@pytest.mark.parametrize("call, error", [
    (lambda d: davore.read(d / "missing.zrn"), FileNotFoundError),
    (lambda d: davore.read(d), IsADirectoryError),
    (lambda d: davore.read(42), TypeError),
    (lambda d: davore.read(io.StringIO("text")), TypeError),
    (lambda d: davore.read(b"", epsilon="0.02"), TypeError),
    (lambda d: davore.read(b"", epsilon=-1), ValueError),
    (lambda d: davore.read(b"", epsilon=float("nan")), ValueError),
    (lambda d: davore.read_many([b""], threads=0), ValueError),
    (lambda d: list(davore.iter_read(b"", records=0)), ValueError),
    (lambda d: list(davore.iter_read(d / "missing.zrn")), FileNotFoundError),
])
def test_errors(tmp_path, call, error):
    with pytest.raises(error):
        call(tmp_path)


def test_empty_and_random_input_decode_without_raising():
    empty = davore.read(b"")
    assert all(len(getattr(empty, k)) == 0 for k in davore.KINDS)
    assert empty.summary["bytes"] == 0
    noise = davore.read(np.random.default_rng(1).bytes(100_000))
    assert noise.summary["bytes"] == 100_000
    assert noise.summary["unknown_bytes"] > 0


def test_version():
    assert davore.__version__ == subprocess.run([DAVORE, "--version"], capture_output=True, text=True).stdout.split()[1]


def test_dives_and_euler(tmp_path):
    path = tmp_path / "dive.zrn"
    manifest = tmp_path / "dive.txt"
    subprocess.run([ZARNSIM, "-s", "300", "-S", "9", "-m", str(manifest), "-o", str(path)], check=True)
    facts = dict(line.split(" ", 1) for line in manifest.read_text().splitlines())
    surface = float(facts["surface_bar"])
    bottom = float(facts["dive"].split()[-1])
    rec = davore.read(path, surface_bar=surface)
    assert rec.surface_bar == surface and not rec.surface_estimated
    summary = subprocess.run([DAVORE, "--summary", "--json", "--surface-bar", facts["surface_bar"], str(path)],
                             check=True, capture_output=True).stdout
    assert rec.summary == json.loads(summary)
    assert rec.summary["dives"]["surface_bar"] == surface and not rec.summary["dives"]["surface_bar_estimated"]
    assert len(rec.dives) == 1 == rec.dive_count
    assert list(rec.dives.columns) == ["number", "start_utc", "end_utc", "duration_s", "max_depth_m", "max_depth_utc",
                                       "bottom_time_s", "descent_rate_m_s", "ascent_rate_m_s", "first_offset",
                                       "last_offset", "descent_time_s", "ascent_time_s", "surface_after_s", "wiggles",
                                       "cut"]
    assert abs(rec.dives.max_depth_m[0] - bottom) < 0.05
    assert str(rec.dives.start_utc.dtype) == "datetime64[ns, UTC]"
    estimated = davore.read(path)
    assert estimated.surface_estimated and abs(estimated.surface_bar - surface) < 0.006
    angles = rec.euler()
    assert list(angles.columns) == ["heading", "pitch", "roll"] and len(angles) == len(rec.inertial)
    assert angles[~rec.inertial.valid].isna().all().all()
    valid = angles[rec.inertial.valid]
    assert valid.notna().all().all()
    assert ((valid.heading >= 0) & (valid.heading < 360)).all() and (valid.pitch.abs() <= 90).all()
    with pytest.raises(ValueError):
        davore.read(path, density=0)
    with pytest.raises(TypeError):
        davore.read(path, dive_threshold="1")


def test_command_dives_and_euler_equal_the_module(tmp_path):
    """The command's dives file and --euler columns hold what the module
    computes: the same dives with the same options, the same angles."""
    path = tmp_path / "dive.zrn"
    subprocess.run([ZARNSIM, "-s", "900", "-r", "10", "-S", "12", "-o", str(path)], check=True)
    subprocess.run([DAVORE, "--csv", str(tmp_path / "out"), "--euler", "--density", "1030", "--dive-threshold", "2",
                    "--dive-min-seconds", "30", str(path)], check=True)
    rec = davore.read(path, density=1030, dive_threshold=2, dive_min_seconds=30)
    assert_dives_equal_the_csv(tmp_path / "out" / "dive.dives.csv", rec)
    dives = pd.read_csv(tmp_path / "out" / "dive.dives.csv", float_precision="round_trip")
    assert len(dives) == rec.dive_count >= 1
    # The summary, with the same options, lists the same dives: the times as
    # the dives file writes them, the same numbers.
    summary = subprocess.run([DAVORE, "--summary", "--json", "--density", "1030", "--dive-threshold", "2",
                              "--dive-min-seconds", "30", str(path)], check=True, capture_output=True).stdout
    assert rec.summary == json.loads(summary)
    found = rec.summary["dives"]
    assert (found["density_kg_m3"], found["threshold_m"], found["min_seconds"]) == (1030, 2, 30)
    assert found["count"] == len(dives)
    listed = pd.DataFrame(found["list"])
    assert list(listed.columns) == list(dives.columns)
    as_text = pd.read_csv(tmp_path / "out" / "dive.dives.csv", dtype=str)
    for column in dives.columns:
        if column.endswith("_utc"):
            assert list(listed[column]) == list(as_text[column]), column
        else:
            # JSON's null is the frame's NaN (the interval after the last dive).
            ours = listed[column].astype(dives[column].dtype).to_numpy()
            assert np.array_equal(ours, dives[column].to_numpy(), equal_nan=dives[column].dtype.kind == "f"), column
    inertial = pd.read_csv(tmp_path / "out" / "dive.inertial.csv", float_precision="round_trip")
    assert list(inertial.columns[-3:]) == ["heading", "pitch", "roll"]
    # To the millionth of a degree.
    pd.testing.assert_frame_equal(inertial[["heading", "pitch", "roll"]], rec.euler().round(6), check_exact=True)


def test_every_dive_past_the_first_thousand(tmp_path):
    """rec.dives lists every dive, as the dives file does: those past the
    first thousand are kept in a temporary file while reading."""
    import struct

    blocks = [struct.pack(">BBHHHIHI", 0, 0, 1, 7, 100, 1_600_000_000, 0, 0)]
    t = 1_600_000_000
    for dive in range(1200):
        for s in range(30):  # 10 s at about 1 bar, 20 s at 0.3 bar more
            blocks.append(struct.pack(">BBI", 1, 0, t) + struct.pack(">BBH", 3, 0, 7078 if s < 10 else 7238))
            t += 1
    path = tmp_path / "many.zrn"
    path.write_bytes(b"".join(blocks))
    subprocess.run([DAVORE, "--csv", str(tmp_path / "out"), str(path)], check=True)
    for rec in (davore.read(path), davore.read(path.read_bytes())):
        assert rec.dive_count == len(rec.dives) == 1200
        assert_dives_equal_the_csv(tmp_path / "out" / "many.dives.csv", rec)
