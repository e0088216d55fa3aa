"""Decode ZARN recordings into pandas, numpy and xarray data.

    import davore
    rec = davore.read("DIVE0000.ZRN")           # a path, bytes, or a binary file object
    rec.inertial                                 # pandas.DataFrame, one row per inertial record
    rec.pressure.plot(x="utc", y="bar")
    rec.inertial[rec.inertial.valid]             # the records whose quaternion is valid
    rec.summary["clean"]                         # the summary, as `davore --summary --json`
    rec.dives                                    # one row per dive
    rec.euler()                                  # heading, pitch, roll of each inertial record

Every kind of record is a DataFrame with exactly the columns of the CSV
export's file of that kind, in its order and with the same values: `offset`
(of the record's type byte in the input), `utc` (datetime64[ns, UTC], NaT for
a record with no time), `time_s` (seconds since 1970, NaN without a time), and
the record's own values; the pressure records end with `depth_m` and the
system records with `ext_depth_m`, the depth of their external pressure in
metres (NaN where the surface pressure is not known). Damage in a recording never raises: it is described
in `summary`, as the command's summary describes it.
"""

import errno
import io
import json
import math
import numbers
import os
import select
import stat
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

from . import _davore

__version__ = _davore.version
__all__ = ["read", "read_many", "iter_read", "time_indexed", "Recording", "KINDS"]

KINDS = tuple(_davore.kinds)
_BLOCK = 1 << 20


def _check_epsilon(epsilon):
    if isinstance(epsilon, bool) or not isinstance(epsilon, numbers.Real):
        raise TypeError(f"epsilon must be a number, not {type(epsilon).__name__}")
    epsilon = float(epsilon)
    if not math.isfinite(epsilon) or epsilon < 0:
        raise ValueError(f"epsilon must be a finite number of at least 0, not {epsilon!r}")
    return epsilon


# The fields of each kind's columns and of the dives', in order, from the
# decoder's schema: {"column": the decoder's column, "name": the DataFrame's
# (the CSV's), "dtype", "type", "standard_name", "derived"}.
_SCHEMA = _davore.schema()


def _frame(kind, columns):
    """A DataFrame of one kind's columns, as the decoder made them."""
    data = {}
    for field in _SCHEMA[kind]:
        values = columns[field["column"]]
        if field["type"] == "instant":
            values = pd.arrays.DatetimeArray(values.view("M8[ns]"), dtype=pd.DatetimeTZDtype(tz="UTC"))
        elif isinstance(values, list):
            values = pd.array(values, dtype=object) if values else np.array([], dtype=object)
        data[field["name"]] = values
    return pd.DataFrame(data, copy=False)


def _dives_frame(columns):
    data = {}
    for field in _SCHEMA["dives"]:
        values = np.array(columns[field["column"]], dtype=field["dtype"])
        data[field["name"]] = pd.to_datetime(values, utc=True) if field["type"] == "instant" else values
    return pd.DataFrame(data)


def _add_depths(kinds, surface, density):
    """The depth of each external pressure (the kind's sea_water_pressure),
    after the records' other columns."""
    for kind in KINDS:
        fields = _SCHEMA[kind]
        pressure = [f["column"] for f in fields if f["standard_name"] == "sea_water_pressure" and not f["derived"]]
        for field in fields:
            if field["derived"] == "depth":
                kinds[kind][field["column"]] = _davore.depth(kinds[kind][pressure[0]], surface, density)


class Recording:
    """The records of one recording (or of one piece of it, from iter_read).

    Attributes: header, marker, inertial, pressure, index, system (one
    pandas.DataFrame each); summary (a dict, or None for a piece); dives (a
    DataFrame, one row per dive: number, start_utc, end_utc, duration_s,
    max_depth_m, max_depth_utc, bottom_time_s, descent_rate_m_s,
    ascent_rate_m_s, first_offset, last_offset; None for a piece);
    surface_bar (the surface pressure the depths are measured from: given,
    or estimated from the recording; None without pressure records);
    dive_count (all dives, where `dives` keeps the first 1,000); dba (None,
    or with read(..., dba=True) {"window_s", "units"} of the inertial
    records' dynamic body acceleration columns).
    """

    def __init__(self, kinds, summary, dives=None, depth=(None, 1025.0)):
        self._kinds = kinds
        self.summary = summary
        self.surface_bar, self.surface_estimated, self.dive_count, self.dives = None, False, 0, None
        self.dba = None
        if dives is not None:
            self.surface_bar, self.surface_estimated, self.dive_count, columns = dives
            self.dives = _dives_frame(columns)
            depth = (self.surface_bar, depth[1])
        _add_depths(kinds, *depth)
        for kind in KINDS:
            setattr(self, kind, _frame(kind, kinds[kind]))

    def euler(self):
        """Heading, pitch and roll in degrees of each inertial record, as a
        DataFrame aligned with `inertial` (NaN where the quaternion is not
        valid). The quaternion is (quat0, quat1, quat2, quat3) = (w, x, y, z),
        the scalar first, in the recorder's own axes; it is normalised first;
        the angles are the aerospace Z-Y-X sequence: heading 0 to 360, pitch
        -90 to 90, roll -180 to 180 (at pitch +-90, roll 0), unrounded (the
        CSV and NetCDF exports give them to the millionth of a degree)."""
        f = self.inertial
        heading, pitch, roll = _davore.euler(f["quat0"].to_numpy(), f["quat1"].to_numpy(), f["quat2"].to_numpy(),
                                             f["quat3"].to_numpy(), f["valid"].to_numpy())
        return pd.DataFrame({"heading": heading, "pitch": pitch, "roll": roll}, index=f.index)

    def __repr__(self):
        counts = ", ".join(f"{kind} {len(getattr(self, kind))}" for kind in KINDS)
        name = self.summary["file"] if self.summary else "piece"
        return f"<davore.Recording {name}: {counts}>"

    def to_xarray(self, time_index=True):
        """dict kind -> xarray.Dataset with the NetCDF export's variables,
        types and attributes, as xarray opens that file's group of the kind.
        With time_index (the default), a group whose records all have times
        that only increase is indexed by time, as
        `.swap_dims(record="time")` indexes the file's group, so that
        `ds.sel(time=...)` works; the others keep the record dimension."""
        import xarray as xr

        out = {}
        for kind, (title, variables) in _davore.netcdf_layout().items():
            frame = getattr(self, kind)
            data_vars = {}
            for name, dtype, long_name, units, comment, scale_factor, standard_name, positive in variables:
                attrs = {}
                if name == "time":
                    attrs["_FillValue"] = np.nan
                if standard_name is not None:
                    attrs["standard_name"] = standard_name
                if name == "time":
                    attrs["calendar"] = "standard"
                attrs["long_name"] = long_name
                if name == "time":
                    values = frame["time_s"].to_numpy()
                elif dtype == "str":
                    values = frame[name].to_numpy(dtype=object)
                elif name == "valid":
                    values = frame[name].to_numpy().astype("i1")
                elif scale_factor is not None:
                    # Packed as the file holds it: the recorder's integers.
                    values = (frame[name].to_numpy() / scale_factor).astype(dtype)
                    attrs["scale_factor"] = scale_factor
                else:
                    values = frame[name].to_numpy().astype(dtype)
                if units is not None:
                    attrs["units"] = units
                if positive is not None:
                    attrs["positive"] = positive
                if comment is not None:
                    attrs["comment"] = comment
                if name != "time":
                    attrs["coordinates"] = "time"
                if name == "valid":
                    attrs["flag_values"] = np.array([0, 1], dtype="i1")
                    attrs["flag_meanings"] = "invalid valid"
                data_vars[name] = xr.Variable(("record",), values, attrs)
            ds = xr.decode_cf(xr.Dataset(data_vars, attrs={"long_name": title}))
            out[kind] = time_indexed(ds) if time_index else ds
        return out


def time_indexed(ds):
    """A dataset of one kind of record indexed by time, where every record
    has a time and the times only increase (ds.swap_dims(record="time"));
    otherwise the dataset as it is, indexed by record."""
    times = ds["time"].to_index()
    if len(times) > 0 and not times.hasnans and times.is_monotonic_increasing and times.is_unique:
        return ds.swap_dims(record="time")
    return ds


def _path_bytes(source):
    """A path (str, bytes or os.PathLike) as the bytes open() hands the
    system: encoded with the filesystem's encoding and its error handler."""
    path = os.fsencode(source)
    if b"\0" in path:
        raise ValueError("embedded null byte")
    return path


def _bytes_view(source):
    """The bytes of a bytes-like object as a flat memoryview of unsigned
    bytes: the object's own memory where it is C-contiguous, whatever its
    item size or dimensions; otherwise a copy of the bytes that bytes(source)
    gives (a reversed, strided or Fortran-ordered view)."""
    view = memoryview(source)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    return view.cast("B") if view.ndim != 1 or view.format != "B" else view


def _check_binary(source):
    if isinstance(source, io.TextIOBase):
        raise TypeError("a file object given to davore must be opened in binary mode ('rb')")


def _source_name(source):
    if isinstance(source, (str, os.PathLike)):
        return os.fsencode(source)
    name = getattr(source, "name", None)
    return os.fsencode(name) if isinstance(name, str) else "<bytes>"


def _wait_for_data(stream, returned):
    """A non-blocking stream has no data ready: wait until its descriptor is
    readable, or refuse a stream that has none to wait on."""
    try:
        fd = stream.fileno()
    except (AttributeError, OSError, ValueError):
        raise BlockingIOError(errno.EAGAIN, f"the file object's {returned} returned None (no data ready on a "
                              "non-blocking stream) and it has no descriptor to wait on") from None
    select.select([fd], [], [])


def _feed_stream(reader, stream, size=None):
    reader.begin(size is not None, size or 0)
    buf = bytearray(_BLOCK)
    view = memoryview(buf)
    readinto = getattr(stream, "readinto", None)
    while True:
        if readinto is not None:
            n = readinto(view)
            if n is None:
                _wait_for_data(stream, "readinto()")
                continue
            if isinstance(n, bool) or not isinstance(n, numbers.Integral) or not 0 <= n <= len(view):
                raise OSError(f"the file object's readinto() returned {n!r}, not a count of bytes "
                              f"between 0 and {len(view)}")
            if not n:
                break
            reader.feed(view[:n])
        else:
            block = stream.read(_BLOCK)
            if block is None:
                _wait_for_data(stream, "read()")
                continue
            if isinstance(block, str):
                raise TypeError("the file object's read() returned text: open the file in binary mode ('rb')")
            if not block:
                break
            reader.feed(block)
        yield


def _feed_buffer(reader, view):
    """Feeds a flat memoryview of bytes in blocks, reading it in place."""
    reader.begin(True, len(view))
    for start in range(0, len(view), _BLOCK):
        reader.feed(view[start:start + _BLOCK])
        yield


def _dive_options(density, dive_threshold, dive_min_seconds, surface_bar):
    options = {"density": density, "threshold": dive_threshold, "min_seconds": dive_min_seconds,
               "surface_bar": surface_bar}
    for name, value in options.items():
        if value is None and name == "surface_bar":
            continue
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            raise TypeError(f"{name} must be a number, not {type(value).__name__}")
        if not math.isfinite(value) or (name != "surface_bar" and value < 0) or (name == "density" and value == 0):
            raise ValueError(f"{name} must be a finite number above 0, not {value!r}")
    return options


def _check_dba_window(window):
    if isinstance(window, bool) or not isinstance(window, numbers.Real):
        raise TypeError(f"dba_window must be a number, not {type(window).__name__}")
    window = float(window)
    if not (0 < window <= 600):
        raise ValueError(f"dba_window must be above 0 and at most 600 seconds, not {window!r}")
    return window


_DBA_COLUMNS = ("static_acc0", "static_acc1", "static_acc2", "dynamic_acc0", "dynamic_acc1", "dynamic_acc2",
                "odba", "vedba")


def _add_dba(rec, window):
    """The dynamic body acceleration columns after the inertial records'
    others, as `davore --csv DIR --dba --dba-window window` writes them."""
    f, h = rec.inertial, rec.header
    values = _davore.dba(f["offset"].to_numpy(), f["time_s"].to_numpy(), f["acc0"].to_numpy(), f["acc1"].to_numpy(),
                         f["acc2"].to_numpy(), h["offset"].to_numpy(), h["rate"].to_numpy(), window)
    for name, column in zip(_DBA_COLUMNS, values):
        f[name] = column
    rec.dba = {"window_s": window, "units": "1"}
    return rec


def read(source, epsilon=0.02, density=1025.0, dive_threshold=1.0, dive_min_seconds=10.0, surface_bar=None,
         dba=False, dba_window=2.0):
    """Decode a whole recording.

    source: a path (str or os.PathLike, encoded as open() encodes it), a
    bytes-like object (bytes, bytearray, memoryview: the bytes that
    bytes(source) gives, read in place where the buffer is C-contiguous and
    copied first otherwise), or a binary file object (read in blocks; a pipe
    works). epsilon: an inertial record is valid when its quaternion's norm is
    within 1 +- epsilon. Returns a Recording.

    Dives: depth_m = (bar - surface_bar) * 100000 / (density * 9.80665); the
    surface pressure is estimated from the recording unless given (the median
    of the readings within 0.05 bar above their 1st percentile); a dive runs
    while the depth is below dive_threshold metres and lasts at least
    dive_min_seconds.

    dba: add to `inertial` the columns of the dynamic body acceleration, as
    `davore --csv DIR --dba` writes them (static_acc0..2, dynamic_acc0..2,
    odba, vedba; in acc's own unit, which `rec.dba["units"]` names), over a
    centred window of dba_window seconds (above 0, at most 600).

    Raises FileNotFoundError for a missing file, OSError (with errno) for one
    that cannot be read or whose readinto() returns no count of bytes,
    TypeError for a source or epsilon of the wrong type (also a file object
    in text mode), ValueError for an epsilon that is negative or not finite
    or a path with a NUL character. A non-blocking stream with no data ready
    is waited on. Ctrl+C interrupts the reading of any source.
    """
    epsilon = _check_epsilon(epsilon)
    dives = _dive_options(density, dive_threshold, dive_min_seconds, surface_bar)
    if dba:
        window = _check_dba_window(dba_window)
        return _add_dba(_read(source, epsilon, density, dives), window)
    return _read(source, epsilon, density, dives)


def _read(source, epsilon, density, dives):
    if isinstance(source, (str, os.PathLike)):
        path = _path_bytes(source)
        kinds, summary, found = _davore.read_path(path, epsilon, path, dives)
        return Recording(kinds, json.loads(summary), found, (None, density))
    if isinstance(source, (bytes, bytearray, memoryview)):
        kinds, summary, found = _davore.read_buffer(_bytes_view(source), epsilon, "<bytes>", dives)
        return Recording(kinds, json.loads(summary), found, (None, density))
    if hasattr(source, "readinto") or hasattr(source, "read"):
        _check_binary(source)
        reader = _davore.Reader(epsilon, 0, True, _source_name(source) or "<stream>", dives)
        for _ in _feed_stream(reader, source):
            pass
        reader.finish()
        return Recording(reader.take_chunks()[0], json.loads(reader.summary_json()), reader.dives(), (None, density))
    raise TypeError(f"source must be a path, a bytes-like object or a binary file object, not {type(source).__name__}")


def read_many(sources, epsilon=0.02, threads=None):
    """Decode several recordings on `threads` threads (default: one per
    processor); returns their Recordings in the order of `sources`."""
    epsilon = _check_epsilon(epsilon)
    if isinstance(sources, (str, bytes, bytearray, memoryview, os.PathLike)) or hasattr(sources, "read"):
        raise TypeError(f"sources must be a list (or other iterable) of sources, not a single "
                        f"{type(sources).__name__}: davore.read reads one")
    sources = list(sources)
    if threads is not None and (not isinstance(threads, numbers.Integral) or threads < 1):
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    with ThreadPoolExecutor(max_workers=threads or os.cpu_count() or 1) as pool:
        return list(pool.map(lambda s: read(s, epsilon), sources))


def iter_read(source, records=1_000_000, epsilon=0.02, density=1025.0, surface_bar=None):
    """Decode a recording in pieces of at most `records` records of each kind,
    for inputs larger than memory: yields Recordings (their summary is None)
    which, joined, hold what read() gives.

    The depths (depth_m, ext_depth_m) are measured from `surface_bar`; when it
    is not given, it is estimated from the whole recording as read() does, in
    a first quick pass over a regular file or bytes. A file object, or a path
    to a pipe, FIFO or device, is read once only: its pieces' depths are NaN
    unless `surface_bar` is given. Bytes are read in place."""
    epsilon = _check_epsilon(epsilon)
    _dive_options(density, 1.0, 10.0, surface_bar)
    if isinstance(records, bool) or not isinstance(records, numbers.Integral):
        raise TypeError(f"records must be a whole number, not {type(records).__name__}")
    if records < 1:
        raise ValueError(f"records must be at least 1, not {records!r}")
    opened = None
    if isinstance(source, (str, os.PathLike)):
        name = path = _path_bytes(source)
        opened = open(path, "rb")
    elif isinstance(source, (bytes, bytearray, memoryview)):
        name, view = "<bytes>", _bytes_view(source)
        if surface_bar is None:
            surface_bar = _davore.surface_bar_buffer(view)
    elif hasattr(source, "readinto") or hasattr(source, "read"):
        _check_binary(source)
        name = _source_name(source)
    else:
        raise TypeError(f"source must be a path, a bytes-like object or a binary file object, not {type(source).__name__}")
    try:
        reader = _davore.Reader(epsilon, int(records), False, name, {})
        if opened is not None:
            info = os.fstat(opened.fileno())
            # A regular file is read twice, a first quick pass finding the
            # surface pressure; a pipe, FIFO or device is read once only.
            size = info.st_size if stat.S_ISREG(info.st_mode) else None
            if size is not None and surface_bar is None:
                surface_bar = _davore.surface_bar_path(path)
            blocks = _feed_stream(reader, opened, size)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            blocks = _feed_buffer(reader, view)
        else:
            blocks = _feed_stream(reader, source)
        yielded = False
        for _ in blocks:
            # No reference to a piece is kept here once it is handed out.
            chunks = reader.take_chunks()
            while chunks:
                yielded = True
                yield Recording(chunks.pop(0), None, depth=(surface_bar, density))
        reader.finish()
        chunks = reader.take_chunks()
        while chunks:
            chunk = chunks.pop(0)
            if yielded and not any(len(next(iter(chunk[k].values()))) for k in KINDS):
                continue  # the input ended just as a piece was full
            yielded = True
            yield Recording(chunk, None, depth=(surface_bar, density))
            del chunk
    finally:
        if opened is not None:
            opened.close()
