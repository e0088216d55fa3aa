"""Checks a NetCDF export against the CSV export of the same input, as the
people who load these files would read them: with the netCDF4 module and
with xarray.

    netcdfCheck.py FILE.nc CSV_DIR NAME

Every kind has its CSV file CSV_DIR/NAME.<kind>.csv; each one with rows must
have its group <kind> in the NetCDF file and the other way round (and the
dives file its group dives); every column but utc and time_s must be
a variable of the same name holding the same values exactly, time must equal
time_s exactly (and be missing where the CSV has no time), and xarray must
decode time to the CSV's utc to the microsecond. The global attributes that
describe the latest header must match the CSV's last header row. Prints one
line per group checked and exits 1 at the first difference.
"""
import csv
import ctypes
import os
import sys

import netCDF4
import numpy as np
import xarray as xr

KINDS = ["header", "marker", "inertial", "pressure", "system", "index"]
libc = ctypes.CDLL(None)
libc.strtof.restype = ctypes.c_float
libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]


def fail(msg):
    print("netcdfCheck: " + msg)
    sys.exit(1)


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def parse_utc_us(text):
    # "YYYY-MM-DDThh:mm:ss.ffffffZ" to microseconds since 1970.
    return np.datetime64(text[:-1], "us").astype(np.int64)


def check_column(kind, name, var, texts):
    values = var[:]
    mask = np.ma.getmaskarray(values)
    data = np.ma.getdata(values)
    if len(data) != len(texts):
        fail(f"{kind}.{name}: {len(data)} values, CSV has {len(texts)} rows")
    # An empty field (heading, pitch and roll of an invalid quaternion) is
    # missing in NetCDF: masked, or NaN.
    empty = np.array([t == "" for t in texts], dtype=bool)
    if empty.any():
        missing = mask | (np.isnan(data) if data.dtype.kind == "f" else False)
        if not np.array_equal(missing, empty):
            fail(f"{kind}.{name}: missing values where the CSV has none, or the other way round")
        texts = [t for t, e in zip(texts, empty) if not e]
        data = data[~empty]
        mask = mask[~empty]
    if mask.any():
        fail(f"{kind}.{name}: masked values where the CSV has values")
    kind_char = data.dtype.kind
    if var.dtype == str:
        expected = texts
        got = list(data)
    elif kind_char in "iu":
        expected = [int(t) for t in texts]
        got = [int(v) for v in data]
    elif data.dtype == np.float32 and name not in ("acc0", "acc1", "acc2", "quat0", "quat1", "quat2", "quat3"):
        # Written by the CSV export as floats: read back as C reads a float.
        expected = [libc.strtof(t.encode(), None) for t in texts]
        got = [float(v) for v in data]
    else:
        expected = [float(t) for t in texts]
        got = [float(v) for v in data]
    for i, (g, e) in enumerate(zip(got, expected)):
        if g != e:
            fail(f"{kind}.{name} row {i}: NetCDF {g!r}, CSV {texts[i]!r}")


def check_group(path, csv_dir, name, kind, ds):
    header, rows = read_csv(os.path.join(csv_dir, f"{name}.{kind}.csv"))
    grp = ds.groups[kind]
    cols = {h: [r[i] for r in rows] for i, h in enumerate(header)}
    if len(grp.dimensions["record"]) != len(rows):
        fail(f"{kind}: {len(grp.dimensions['record'])} records, CSV has {len(rows)}")
    for h in header:
        if h in ("utc", "time_s"):
            continue
        if h not in grp.variables:
            fail(f"{kind}: no variable {h}")
        check_column(kind, h, grp.variables[h], cols[h])
    extra = set(grp.variables) - set(header) - {"time"}
    if extra:
        fail(f"{kind}: variables not in the CSV: {sorted(extra)}")

    # time: exact seconds where the CSV has them, missing where it has none.
    t = grp.variables["time"][:]
    tmask = np.ma.getmaskarray(t)
    tdata = np.ma.getdata(t)
    for i, s in enumerate(cols["time_s"]):
        if s == "":
            if not tmask[i]:
                fail(f"{kind}.time row {i}: {tdata[i]!r}, CSV has no time")
        elif tmask[i] or float(tdata[i]) != float(s):
            fail(f"{kind}.time row {i}: {tdata[i]!r}, CSV {s}")

    # xarray: time decoded to datetimes equal to the CSV's utc.
    with xr.open_dataset(path, group=kind) as xd:
        decoded = xd["time"].values
        if decoded.dtype.kind != "M":
            fail(f"{kind}: xarray decoded time as {decoded.dtype}")
        ns = decoded.astype("datetime64[ns]").astype(np.int64)
        nat = np.isnat(decoded)
        for i, u in enumerate(cols["utc"]):
            if u == "":
                if not nat[i]:
                    fail(f"{kind}.time row {i}: xarray {decoded[i]}, CSV has no time")
                continue
            if nat[i]:
                fail(f"{kind}.time row {i}: xarray NaT, CSV {u}")
            us = (int(ns[i]) + 500) // 1000
            if us != parse_utc_us(u):
                fail(f"{kind}.time row {i}: xarray {decoded[i]}, CSV {u}")
        # xarray gives the values as stored: no unpacking changes them.
        for h in header:
            if h in ("utc", "time_s", "offset"):
                continue
            a = xd[h].values
            b = np.ma.getdata(grp.variables[h][:])
            if a.dtype.kind in "OU":
                same = list(a) == list(b)
            else:
                same = np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
            if not same:
                fail(f"{kind}.{h}: xarray's values differ from netCDF4's")
    return header, rows


def check_dives(ds, csv_dir, name):
    """The dives group against the dives CSV of the same pass: the same
    dives, numbers and offsets equal, times to the microsecond the CSV
    shows, every other value exactly."""
    csv_path = os.path.join(csv_dir, f"{name}.dives.csv")
    if not os.path.exists(csv_path):
        if "dives" in ds.groups:
            fail("dives: a group but no CSV file")
        return
    header, rows = read_csv(csv_path)
    if "dives" not in ds.groups:
        if rows:
            fail("dives: CSV rows but no group")
        return
    grp = ds.groups["dives"]
    if len(grp.dimensions["record"]) != len(rows):
        fail(f"dives: {len(grp.dimensions['record'])} dives, CSV has {len(rows)}")
    for i, h in enumerate(header):
        values = np.ma.getdata(grp.variables[h][:])
        for r, row in enumerate(rows):
            text = row[i]
            if h.endswith("_utc"):
                us = int(round(float(values[r]) * 1e6))
                if us != parse_utc_us(text):
                    fail(f"dives.{h} row {r}: NetCDF {values[r]!r}, CSV {text}")
            elif h in ("number", "first_offset", "last_offset", "wiggles", "cut"):
                if int(values[r]) != int(text):
                    fail(f"dives.{h} row {r}: NetCDF {values[r]!r}, CSV {text}")
            elif text == "":
                # Missing: NaN in NetCDF.
                if not np.isnan(float(values[r])):
                    fail(f"dives.{h} row {r}: NetCDF {values[r]!r}, CSV empty")
            elif float(values[r]) != float(text):
                fail(f"dives.{h} row {r}: NetCDF {values[r]!r}, CSV {text}")
    print(f"dives: {len(rows)} dives equal")


def main():
    path, csv_dir, name = sys.argv[1:4]
    with netCDF4.Dataset(path) as ds:
        if ds.getncattr("Conventions") != "CF-1.8":
            fail("Conventions")
        for kind in KINDS:
            csv_path = os.path.join(csv_dir, f"{name}.{kind}.csv")
            if not os.path.exists(csv_path):
                fail(f"{kind}: no CSV file")
            has_rows = len(read_csv(csv_path)[1]) > 0
            if has_rows != (kind in ds.groups):
                fail(f"{kind}: CSV file {'with' if has_rows else 'without'} rows, group the other way")
            if not has_rows:
                continue
            header, rows = check_group(path, csv_dir, name, kind, ds)
            print(f"{kind}: {len(rows)} records equal")
            if kind == "header":
                last = dict(zip(header, rows[-1]))
                for col, att in (("ver", "header_ver"), ("id", "header_id"), ("rate", "header_rate")):
                    if int(ds.getncattr(att)) != int(last[col]):
                        fail(f"{att}: {ds.getncattr(att)}, CSV {last[col]}")
                if float(ds.getncattr("header_duration_s")) != float(last["duration_s"]):
                    fail("header_duration_s")
                if ds.getncattr("header_start") != last["utc"]:
                    fail(f"header_start: {ds.getncattr('header_start')}, CSV {last['utc']}")
        extra = set(ds.groups) - set(KINDS) - {"dives"}
        if extra:
            fail(f"unexpected groups {sorted(extra)}")
        check_dives(ds, csv_dir, name)
        # The summary's figures in the root group, as xarray shows it.
        with xr.open_dataset(path) as root:
            for kind in KINDS:
                rows = len(read_csv(os.path.join(csv_dir, f"{name}.{kind}.csv"))[1])
                if int(root.attrs.get(f"records_{kind}", -1)) != rows:
                    fail(f"records_{kind}: {root.attrs.get(f'records_{kind}')}, CSV has {rows} rows")
            for key in ("clean", "verdict", "comment"):
                if key not in root.attrs:
                    fail(f"no global attribute {key}")


main()
