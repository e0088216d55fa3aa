"""davore.dask on a local cluster of two worker processes and on a scheduler
and two workers started as programs on 127.0.0.1: a fleet of simulated
recordings (some damaged, one empty, one missing) read, summarised and
exported, against davore.read and the command itself."""

import json
import os
import pathlib
import socket
import subprocess
import sys
import time

import pandas as pd
import pytest

import davore
import davore.dask

distributed = pytest.importorskip("distributed")

DAVORE = os.environ["DAVORE_EXE"]
ZARNSIM = os.environ["ZARNSIM_EXE"]
HAVE_NETCDF = os.environ.get("DAVORE_NETCDF") == "1"


@pytest.fixture(scope="module")
def fleet(tmp_path_factory):
    """12 recordings of 4 units, each unit starting again at DIVE0000.ZRN."""
    root = tmp_path_factory.mktemp("fleet")
    paths = []
    for i in range(12):
        unit = root / f"unit{240 + i % 4}"
        unit.mkdir(exist_ok=True)
        path = unit / f"DIVE{i // 4:04d}.ZRN"
        damage = ["-g", "3", "-j", "4"] if i % 3 == 0 else []
        subprocess.run([ZARNSIM, "-s", str(20 + 7 * i), "-r", "25", "-S", str(i), *damage, "-o", str(path)], check=True)
        paths.append(str(path))
    empty = root / "unit299" / "EMPTY.ZRN"
    empty.parent.mkdir()
    empty.write_bytes(b"")
    missing = root / "unit300" / "MISSING.ZRN"
    return {"root": root, "files": paths + [str(empty)], "missing": str(missing)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="module", params=["LocalCluster", "programs"])
def client(request, tmp_path_factory):
    if request.param == "LocalCluster":
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           dashboard_address=None)
        with distributed.Client(cluster) as c:
            yield c
        cluster.close()
        return
    port = free_port()
    work = tmp_path_factory.mktemp("scheduler")
    address = f"tcp://127.0.0.1:{port}"
    procs = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                               "--port", str(port), "--dashboard-address", ":0"], cwd=work,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for _ in range(2):
            procs.append(subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address,
                                           "--nthreads", "1", "--no-dashboard", "--host", "127.0.0.1"], cwd=work,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(address, timeout=60) as c:
            c.wait_for_workers(2, timeout=60)
            yield c
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            p.wait(timeout=30)


def expected_rows(files, kind, **options):
    """What dask.read gives: davore.read's rows of each file, in order."""
    expected = []
    for f in files:
        rec = davore.read(f, **options)
        frame = rec.dives if kind == "dives" else getattr(rec, kind)
        frame.insert(0, "path" if kind == "index" else "file", f)
        frame["error"] = None
        expected.append(frame)
    return pd.concat(expected, ignore_index=True)


@pytest.mark.parametrize("kind, options", [
    ("inertial", {}),
    ("inertial", {"euler": True}),
    ("pressure", {"density": 1030, "surface_bar": 1.0}),
    ("system", {}),
    ("index", {}),
    ("dives", {"dive_threshold": 0.5, "dive_min_seconds": 2}),
])
def test_read_equals_davore_read_per_file(client, fleet, kind, options):
    files = fleet["files"]
    got = davore.dask.read(files, kind=kind, records=2000, **options).compute().reset_index(drop=True)
    pd.testing.assert_frame_equal(got, expected_rows(files, kind, **options), check_exact=True)
    if kind == "inertial":
        assert davore.dask.read(files, kind="inertial", records=2000).npartitions > len(files)


def test_a_file_that_cannot_be_read_is_a_row_with_its_error(client, fleet):
    files = fleet["files"][:2] + [fleet["missing"]]
    for kind in ("pressure", "dives"):
        got = davore.dask.read(files, kind=kind).compute().reset_index(drop=True)
        good = expected_rows(files[:2], kind)
        pd.testing.assert_frame_equal(got.iloc[:len(good)].astype(good.dtypes), good, check_exact=True)
        last = got.iloc[len(good):]
        assert len(last) == 1 and last["file"].iloc[0] == fleet["missing"]
        assert "No such file" in last["error"].iloc[0]
        assert last.drop(columns=["file", "error"]).isna().all(axis=None)
    table = davore.dask.summaries(files, density=1030)
    assert list(table["status"]) == ["ok", "ok", "open error"]


@pytest.mark.parametrize("options, args", [({}, []), ({"density": 1000, "dive_threshold": 0.5},
                                                       ["--density", "1000", "--dive-threshold", "0.5"])])
def test_summaries_equal_the_json_per_file(client, fleet, options, args):
    files = fleet["files"] + [fleet["missing"]]
    table = davore.dask.summaries(files, **options)
    assert list(table["file"]) == files
    for f, (_, row) in zip(files, table.iterrows()):
        out = subprocess.run([DAVORE, "--summary", "--json", *args, f], capture_output=True, text=True).stdout
        expected = pd.json_normalize(json.loads(out), sep=".").iloc[0]
        for key, value in expected.items():
            assert row[key] == value or (pd.isna(value) and pd.isna(row[key])), (f, key)
    assert table.set_index("file").loc[fleet["missing"], "status"] == "open error"


@pytest.mark.parametrize("options, args", [({}, []), ({"euler": True, "dive_min_seconds": 5},
                                                       ["--euler", "--dive-min-seconds", "5"])])
def test_export_writes_what_the_command_writes(client, fleet, tmp_path, options, args):
    files = fleet["files"] + [fleet["missing"]]
    formats = ("csv", "report") + (("netcdf",) if HAVE_NETCDF else ())
    status = davore.dask.export(files, tmp_path / "dask", formats=formats, names="path", **options)
    assert status.attrs["overview"] == "ok"
    assert list(status["file"]) == files
    bad = status.set_index("file").loc[fleet["missing"], "status"]
    assert bad.startswith("cannot open ") and "No such file" in bad
    assert (status["status"][:-1] == "ok").all()
    names = davore._davore.export_names(files, "path")
    assert names[0] == "unit240+DIVE0000"
    for f, name, (_, row) in zip(files[:-1], names, status.iterrows()):
        cli = tmp_path / "cli" / name
        folders = [a for fmt in formats for a in (f"--{fmt}", str(cli))]
        subprocess.run([DAVORE, *folders, *args, f], check=True)
        base = pathlib.Path(f).stem
        for produced in sorted(cli.iterdir()):
            ours = tmp_path / "dask" / produced.name.replace(base, name, 1)
            assert ours.name in row["outputs"], (f, ours.name)
            if produced.suffix == ".nc":
                dump = lambda p: [l for l in subprocess.run(["ncdump", str(p)], capture_output=True,  # noqa: E731
                                                             text=True).stdout.splitlines()
                                  if ":history" not in l and not l.startswith("netcdf ")]
                assert dump(ours) == dump(produced), ours.name
            else:
                assert ours.read_bytes() == produced.read_bytes(), ours.name
    # The overview page of them all, as the command writes it.
    subprocess.run([DAVORE, "--report", str(tmp_path / "all"), "--names", "path", *args, *files])
    assert (tmp_path / "dask" / "index.html").read_bytes() == (tmp_path / "all" / "index.html").read_bytes()


def test_an_input_named_like_the_overview_page_is_refused(client, fleet, tmp_path):
    index = tmp_path / "index.zrn"
    index.write_bytes(pathlib.Path(fleet["files"][0]).read_bytes())
    with pytest.raises(ValueError, match="is the overview page's name"):
        davore.dask.export([str(index), fleet["files"][1]], tmp_path / "out", formats=("report",))
    assert not (tmp_path / "out").exists()
    status = davore.dask.export([str(index)], tmp_path / "out", formats=("report",))
    assert list(status["status"]) == ["ok"] and status.attrs["overview"] is None


def test_names_that_would_collide_are_refused():
    with pytest.raises(ValueError, match="would both be exported as DIVE0000; --names path"):
        davore._davore.export_names(["a/DIVE0000.ZRN", "b/DIVE0000.ZRN"], "base")
    with pytest.raises(ValueError, match="export them separately"):
        davore._davore.export_names(["x/a+b.zrn", "x/a/b.zrn"], "path")


CSV_KINDS = davore.KINDS + ("dives",)


@pytest.mark.parametrize("fmt, inputs", [
    pytest.param("netcdf", ["a.nc"], marks=pytest.mark.skipif(not HAVE_NETCDF, reason="built without NetCDF")),
    ("report", ["a.html"]),
    ("csv", ["a.zrn", "a.inertial.csv"]),  # the first one's export would replace the second
], ids=["its own NetCDF file", "its own page", "another input"])
def test_an_input_an_export_would_replace_is_refused_as_the_command_refuses_it(client, fleet, tmp_path, fmt, inputs):
    recording = pathlib.Path(fleet["files"][1]).read_bytes()
    runs = {}
    for who in ("dask", "cli"):
        (tmp_path / who / "o").mkdir(parents=True)
        runs[who] = [tmp_path / who / "o" / name for name in inputs]
        for path in runs[who]:
            path.write_bytes(recording)
    cli = subprocess.run([DAVORE, f"--{fmt}", str(tmp_path / "cli" / "o"), *map(str, runs["cli"])],
                         capture_output=True, text=True)
    refusals = [line.removeprefix("davore: ").replace(str(tmp_path / "cli"), str(tmp_path / "dask"))
                for line in cli.stderr.splitlines()]
    assert refusals and cli.returncode == 1, cli.stderr
    status = davore.dask.export(runs["dask"], tmp_path / "dask" / "o", formats=(fmt,))
    for path, (_, row) in zip(runs["dask"], status.iterrows()):
        said = [line for line in refusals if line.startswith(f"cannot export {path}: ")]
        assert row["status"] == (said[0] if said else "ok"), path
        if said:
            assert row["outputs"] == []
        assert path.read_bytes() == recording
    listing = lambda who: sorted(p.name for p in (tmp_path / who / "o").iterdir())  # noqa: E731
    assert listing("dask") == listing("cli")


@pytest.mark.parametrize("folder, error", [
    ("afile", "Not a directory"),      # a file where the folder would be
    ("afile/sub", "Not a directory"),  # a file where a parent folder would be
    ("", "Invalid argument"),          # no name: refused, never taken for no export
])
def test_a_folder_that_cannot_be_made_is_an_error_row_per_file(client, fleet, tmp_path, folder, error):
    (tmp_path / "afile").write_text("not a folder")
    folder = str(tmp_path / folder) if folder else folder  # the workers' own working folders differ
    files = fleet["files"][:3] + [fleet["missing"]]
    status = davore.dask.export(files, folder, formats=("csv", "report"), names="path")
    assert list(status["file"]) == files
    assert (status["status"] == f"cannot create folder {folder}: {error}").all()
    assert status["outputs"].map(len).eq(0).all()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["afile"]


def _export_then_lose_the_input(out, source):
    """An export of `source` into `out`, then a re-export whose input is gone."""
    gone = out.parent / "gone" / "DIVE0000.ZRN"
    gone.parent.mkdir()
    gone.write_bytes(source.read_bytes())
    assert (davore.dask.export([str(gone)], out, formats=("csv", "report"))["status"] == "ok").all()
    gone.unlink()
    return gone


def _folder_at(name):
    def setup(out, source):
        (out / name).mkdir(parents=True)
        return source
    return setup


@pytest.mark.parametrize("setup, written, error", [
    (_export_then_lose_the_input, [], "cannot open {input}: No such file or directory"),
    (_folder_at("DIVE0000.html"), [f"DIVE0000.{k}.csv" for k in CSV_KINDS], "cannot write {out}/DIVE0000.html: "),
    (_folder_at("DIVE0000.inertial.csv"), ["DIVE0000.html"], "cannot write {out}/DIVE0000.inertial.csv: "),
], ids=["stale files of an earlier run", "a folder in the way of the page", "a folder in the way of a CSV file"])
def test_outputs_are_only_the_files_this_run_wrote(client, fleet, tmp_path, setup, written, error):
    out = tmp_path / "out"
    source = pathlib.Path(fleet["files"][1])
    path = setup(out, source)
    row = davore.dask.export([str(path)], out, formats=("csv", "report")).iloc[0]
    assert row["status"].startswith(error.format(input=path, out=out)), row["status"]
    assert sorted(row["outputs"]) == sorted(written)
    for name in written:
        assert (out / name).is_file()
