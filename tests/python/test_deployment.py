"""davore.read_deployment: the files of a simulated deployment as one
timeline equal the CSV export of `davore --csv DIR --deployment`, and what is
no one deployment raises."""

import os
import subprocess

import numpy as np
import pandas as pd
import pytest

import davore

DAVORE = os.environ["DAVORE_EXE"]
ZARNSIM = os.environ["ZARNSIM_EXE"]


@pytest.fixture(scope="module")
def deployment(tmp_path_factory):
    folder = tmp_path_factory.mktemp("deployment")
    subprocess.run([ZARNSIM, "--deployment", str(folder), "--days", "3", "--files", "4", "-S", "5"], check=True)
    return sorted(folder.glob("DIVE*.ZRN"))


def test_equals_the_csv_export(deployment, tmp_path):
    given = list(reversed(deployment))  # out of order: taken in the order of their start
    dep = davore.read_deployment(given, dive_threshold=1.5)
    assert dep.files == [str(p) for p in deployment]
    subprocess.run([DAVORE, "--csv", str(tmp_path), "--deployment", "--dive-threshold", "1.5"] + [str(p) for p in given],
                   check=True)
    numbers = set()
    for path, rec in zip(deployment, dep.recordings):
        stem = path.name.split(".")[0]
        for kind in ("pressure", "system"):
            csv = pd.read_csv(tmp_path / f"{stem}.{kind}.csv", float_precision="round_trip")
            depth = [c for c in csv.columns if c.endswith("depth_m")][0]
            # The CSV writes each float's shortest text: read back as floats, the same.
            np.testing.assert_array_equal(getattr(rec, kind)[depth].to_numpy(), csv[depth].to_numpy(np.float32))
        dives = pd.read_csv(tmp_path / f"{stem}.dives.csv")
        assert list(rec.dives.number) == list(dives.number)
        assert list(rec.dives.max_depth_m) == pytest.approx(list(dives.max_depth_m), abs=1e-9)
        numbers.update(dives.number)
    # The deployment's dives: each file's, once, numbered from 1.
    assert sorted(numbers) == list(dep.dives.number) == list(range(1, len(dep.dives) + 1))
    across = dep.dives[dep.dives.first_file != dep.dives.last_file]
    assert len(across) == dep.summary["dives"]["across_files"] >= 1
    assert not across.cut.any()
    assert dep.summary["problems"] == []


def test_dask_equals_read_deployment(deployment):
    import davore.dask

    dep = davore.read_deployment(deployment)
    ddf = davore.dask.read_deployment(list(reversed(deployment)), kind="pressure")
    assert ddf.npartitions == len(deployment)
    got = ddf.compute(scheduler="synchronous").reset_index(drop=True)
    want = pd.concat([r.pressure for r in dep.recordings], ignore_index=True)
    assert list(got.file) == [f for f, r in zip(dep.files, dep.recordings) for _ in range(len(r.pressure))]
    pd.testing.assert_frame_equal(got.drop(columns=["file", "error"]), want)


def test_what_is_no_deployment_raises(deployment, tmp_path):
    other = tmp_path / "other.zrn"
    data = bytearray(deployment[0].read_bytes())
    data[4:6] = (int.from_bytes(data[4:6], "big") + 1).to_bytes(2, "big")  # another unit
    other.write_bytes(bytes(data))
    with pytest.raises(ValueError, match="units"):
        davore.read_deployment([deployment[0], other])
    with pytest.raises(ValueError, match="overlap"):
        davore.read_deployment([deployment[0], deployment[0]])
    empty = tmp_path / "empty.zrn"
    empty.write_bytes(b"")
    with pytest.raises(ValueError, match="file header"):
        davore.read_deployment([empty])
    with pytest.raises(FileNotFoundError):
        davore.read_deployment([tmp_path / "missing.zrn"])
