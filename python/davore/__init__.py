"""Decode ZARN recordings into pandas, numpy and xarray data.

    import davore
    rec = davore.read("DIVE0000.ZRN")           # a path, bytes, or a binary file object
    rec.inertial                                 # pandas.DataFrame, one row per inertial record
    rec.pressure.plot(x="utc", y="depth_m")
    rec.inertial[rec.inertial.valid]             # the records whose quaternion is valid
    rec.summary["clean"]                         # the summary, as `davore --summary --json`
    rec.dives                                    # one row per dive
    rec.euler()                                  # heading, pitch, roll of each inertial record
    rec.to_xarray()["inertial"]                  # the NetCDF export's groups as xarray Datasets

Every kind of record is a DataFrame with exactly the columns of the CSV
export's file of that kind, in its order and with the same values: `offset`
(of the record's type byte in the input), `utc` (datetime64[ns, UTC], NaT for
a record with no time), `time_s` (seconds since 1970, NaN without a time), and
the record's own values; the pressure records end with `depth_m` and the
system records with `ext_depth_m`, the depth of their external pressure in
metres (NaN where the surface pressure is not known). Damage in a recording
never raises: it is described in `summary`, as the command's summary
describes it.

The analyses' options of the command line are keyword arguments of read,
iter_read, read_many and every davore.dask function, under the same names
(--dive-threshold is dive_threshold): see help(davore.read).
"""

import errno
import io
import math
import numbers
import os
import stat

from . import _davore

__version__ = _davore.version
__all__ = ["read", "read_many", "iter_read", "read_deployment", "time_indexed", "Recording", "Deployment", "KINDS"]

KINDS = tuple(_davore.kinds)
_BLOCK = 1 << 20


def __dir__():
    return sorted(__all__ + ["__version__", "dask"])


def _check_epsilon(epsilon):
    if isinstance(epsilon, bool) or not isinstance(epsilon, numbers.Real):
        raise TypeError(f"epsilon must be a number, not {type(epsilon).__name__}")
    epsilon = float(epsilon)
    if not math.isfinite(epsilon) or epsilon < 0:
        raise ValueError(f"epsilon must be a finite number of at least 0, not {epsilon!r}")
    return epsilon


# The analyses' options, as every reading function takes them: the command
# line's long options with _ for -, in the order of the command's manual.
# Each row: name, default, the check of a value (None: any finite number;
# "positive": above 0; "at least 0"; "flag": True or False), and its help.
# An option of a new analysis is a row here and a row in the compiled
# module's table (module.cpp, kAnalysisOptions).
_ANALYSIS_OPTIONS = (
    ("density", 1025.0, "positive",
     "water density in kg/m3 of the depths: depth = (bar - surface_bar) * 100000 / (density * 9.80665) "
     "(--density)"),
    ("surface_bar", None, None,
     "surface pressure in bar the depths are measured from; None: estimated from the recording, the median "
     "of the readings within 0.05 bar above their 1st percentile (--surface-bar)"),
    ("dive_threshold", 1.0, "at least 0", "a dive runs while deeper than this many metres (--dive-threshold)"),
    ("dive_min_seconds", 10.0, "at least 0", "a dive lasts at least this many seconds (--dive-min-seconds)"),
    ("zoc_window", 6.0, "positive",
     "hours of the moving window through which the surface pressure is estimated (--zoc-window)"),
    ("euler", False, "flag",
     "add heading, pitch and roll (degrees, to the millionth, NaN where the quaternion is not valid) to the "
     "inertial records, as the exports add them (--euler)"),
    ("dba", False, "flag",
     "add the dynamic body acceleration to the inertial records, as the exports add it (static_acc0..2, "
     "dynamic_acc0..2, odba, vedba, in acc's own unit, which the Recording's dba names; --dba)"),
    ("dba_window", 2.0, "window",
     "seconds of the centred running mean that is the static acceleration, above 0 and at most 600 "
     "(--dba-window)"),
)
_OPTION_DEFAULTS = {name: default for name, default, _, _ in _ANALYSIS_OPTIONS}


def _checked_options(options):
    """The analyses' options given, checked: {name: value}."""
    out = {}
    for name, default, rule, _ in _ANALYSIS_OPTIONS:
        value = options.get(name, default)
        if rule == "flag":
            if not isinstance(value, (bool, int)) or value not in (0, 1):
                raise TypeError(f"{name} must be True or False, not {value!r}")
            value = bool(value)
        elif value is not None or default is not None:
            if isinstance(value, bool) or not isinstance(value, numbers.Real):
                raise TypeError(f"{name} must be a number, not {type(value).__name__}")
            value = float(value)
            if (not math.isfinite(value) or (rule in ("positive", "window") and value <= 0)
                    or (rule == "at least 0" and value < 0) or (rule == "window" and value > 600)):
                above = {"positive": " above 0", "at least 0": " of at least 0",
                         "window": " above 0 and at most 600"}.get(rule, "")
                raise ValueError(f"{name} must be a finite number{above}, not {value!r}")
        out[name] = value
    return out


def _options_doc():
    import textwrap

    lines = ["", "    Analysis options (keyword only, as the command line's):"]
    for name, default, _, text in _ANALYSIS_OPTIONS:
        lines += textwrap.wrap(f"{name}={default!r}: {text}", 72, initial_indent="    ",
                               subsequent_indent="        ", break_on_hyphens=False)
    return "\n".join(lines)


def _with_analysis_options(own):
    """Makes the function given one that takes, after its own parameters
    (`own`, as written in a def), every analysis option as a keyword, with
    its default; the function is called with them checked, as options=
    {name: value}. Its help lists them."""

    def make(func):
        scope = {}
        exec(f"def f({own}): pass", scope)
        code = scope["f"].__code__
        names = code.co_varnames[:code.co_argcount]
        options = ", ".join(f"{name}={default!r}" for name, default, _, _ in _ANALYSIS_OPTIONS)
        passed = ", ".join(f"{name}={name}" for name, *_ in _ANALYSIS_OPTIONS)
        source = (f"def {func.__name__}({own}, *, {options}):\n"
                  f"    return _impl({', '.join(names)}, options=_checked(dict({passed})))\n")
        scope = {"_impl": func, "_checked": _checked_options}
        exec(source, scope)  # the signature help(), mypy's stubtest and the caller see
        made = scope[func.__name__]
        made.__module__ = func.__module__
        made.__qualname__ = func.__qualname__
        made.__doc__ = (func.__doc__ or "").rstrip() + "\n" + _options_doc() + "\n"
        return made

    return make


_SCHEMA = None


def _schema():
    """The fields of each kind's columns and of the dives', in order, from
    the decoder's schema: {"column": the decoder's column, "name": the
    DataFrame's (the CSV's), "dtype", "type", "standard_name", "derived"}."""
    global _SCHEMA
    if _SCHEMA is None:
        _SCHEMA = _davore.schema()
    return _SCHEMA


def _frame(kind, columns):
    """A DataFrame of one kind's columns, as the decoder made them."""
    import numpy as np
    import pandas as pd

    data = {}
    for field in _schema()[kind]:
        values = columns[field["column"]]
        if field["type"] == "instant":
            values = pd.arrays.DatetimeArray(values.view("M8[ns]"), dtype=pd.DatetimeTZDtype(tz="UTC"))
        elif isinstance(values, list):
            values = pd.array(values, dtype=object) if values else np.array([], dtype=object)
        data[field["name"]] = values
    for name in ("heading", "pitch", "roll") + _DBA_COLUMNS:
        if name in columns:
            data[name] = columns[name]
    return pd.DataFrame(data, copy=False)


def _dives_frame(columns):
    import numpy as np
    import pandas as pd

    data = {}
    for field in _schema()["dives"]:
        values = np.array(columns[field["column"]], dtype=field["dtype"])
        data[field["name"]] = pd.to_datetime(values, utc=True) if field["type"] == "instant" else values
    return pd.DataFrame(data)


def _add_derived(kinds, depths, options):
    """The depth of each external pressure (the kind's sea_water_pressure),
    after the records' other columns, when `depths` (a _davore.Depths) is
    given (read() has them already); with the euler option, the angles of
    each inertial record after its own; with dba, its dynamic body
    acceleration after those."""
    if depths is not None:
        depths.add(kinds)
    c = kinds["inertial"]
    if options["euler"]:
        angles = _davore.euler(c["quat0"], c["quat1"], c["quat2"], c["quat3"], c["valid"], True)
        c.update(zip(("heading", "pitch", "roll"), angles))
    if options["dba"]:
        h = kinds["header"]
        values = _davore.dba(c["offset"], c["time_s"], c["acc0"], c["acc1"], c["acc2"], h["offset"], h["rate"],
                             options["dba_window"])
        c.update(zip(_DBA_COLUMNS, values))


# The dynamic body acceleration's columns, after the inertial records' others.
_DBA_COLUMNS = ("static_acc0", "static_acc1", "static_acc2", "dynamic_acc0", "dynamic_acc1", "dynamic_acc2",
                "odba", "vedba")


def _nc_value(value, dtype):
    import numpy as np

    return value if dtype == "str" else np.array(value, dtype=dtype)[()]


class Recording:
    """The records of one recording (or of one piece of it, from iter_read).

    Attributes: header, marker, inertial, pressure, index, system (one
    pandas.DataFrame each, with heading, pitch and roll after the inertial
    records' own columns when read with euler=True, and their dynamic body
    acceleration after those when read with dba=True); summary (a dict, or
    None for a piece); dives (a DataFrame, one row per dive: number,
    start_utc, end_utc, duration_s, max_depth_m, max_depth_utc,
    bottom_time_s, descent_rate_m_s, ascent_rate_m_s, first_offset,
    last_offset; every dive; None for a piece); surface_bar (the surface
    pressure: given, or the mean of the surface level estimated through the
    recording, against which each reading's depth is measured at its own
    time; None without pressure records); surface_estimated (whether it was
    estimated); dive_count (all dives); options
    (the analyses' options it was read with); dba (None, or with dba=True
    {"window_s", "units"} of the dynamic body acceleration columns).
    """

    def __init__(self, kinds, summary, dives=None, depth=None, options=None, netcdf=None):
        options = dict(_OPTION_DEFAULTS, **(options or {}))
        self._netcdf = netcdf
        self.options = options
        self.summary = summary
        self.surface_bar, self.surface_estimated, self.dive_count, self.dives = None, False, 0, None
        self.dba = None
        if dives is not None:
            self.surface_bar, self.surface_estimated, self.dive_count, columns = dives
            self.dives = _dives_frame(columns)
        _add_derived(kinds, depth, options)
        if options["dba"]:
            self.dba = {"window_s": options["dba_window"], "units": "1"}
        for kind in KINDS:
            setattr(self, kind, _frame(kind, kinds[kind]))

    def euler(self):
        """Heading, pitch and roll in degrees of each inertial record, as a
        DataFrame aligned with `inertial` (NaN where the quaternion is not
        valid). The quaternion is (quat0, quat1, quat2, quat3) = (w, x, y, z),
        the scalar first, in the recorder's own axes; it is normalised first;
        the angles are the aerospace Z-Y-X sequence: heading 0 to 360, pitch
        -90 to 90, roll -180 to 180 (at pitch +-90, roll 0), unrounded (the
        CSV and NetCDF exports, and read(..., euler=True), give them to the
        millionth of a degree)."""
        import pandas as pd

        f = self.inertial
        heading, pitch, roll = _davore.euler(f["quat0"].to_numpy(), f["quat1"].to_numpy(), f["quat2"].to_numpy(),
                                             f["quat3"].to_numpy(), f["valid"].to_numpy())
        return pd.DataFrame({"heading": heading, "pitch": pitch, "roll": roll}, index=f.index)

    def __repr__(self):
        counts = ", ".join(f"{kind} {len(getattr(self, kind))}" for kind in KINDS)
        name = self.summary["file"] if self.summary else "piece"
        return f"<davore.Recording {name}: {counts}>"

    def to_xarray(self, time_index=True):
        """The NetCDF export of the recording as xarray Datasets: a dict from
        group name to Dataset, "/" (the root: the file's global attributes)
        first, then a group for each kind of record and "dives" where the
        surface pressure is known, as the file has them, so that each equals xr.open_dataset(file, group=name): the same
        variables, types (acc and quat packed as the recorder's integers,
        with scale_factor), attributes and values. The root's history holds
        the time it was made. A kind with no records, which the file leaves
        out, is an empty Dataset. A piece from iter_read has no root or
        dives.

        With time_index (the default), a group of records whose times all
        are there and only increase is indexed by time, as
        `.swap_dims(record="time")` indexes the file's group, so that
        `ds.sel(time=...)` works; the others keep the record dimension.

        Written with ds.to_netcdf(path, group=name, mode="a"), one group
        after the other, it makes a file xarray reads back identical."""
        import datetime

        import numpy as np
        import xarray as xr

        out = {}
        if self._netcdf is not None:
            attrs = {}
            for name, value, dtype in self._netcdf["globals"]:
                if name == "epsilon":
                    # The file's history: when, and what made it.
                    made = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                    attrs["history"] = f"{made} davore.Recording.to_xarray (davore {__version__})"
                attrs[name] = value if dtype == "str" else np.array(value, dtype=dtype)[()]
            out["/"] = xr.Dataset(attrs=attrs)
        for kind, (title, variables) in _davore.netcdf_layout(self.options["euler"], self.options["dba"]).items():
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
                    values = np.rint(frame[name].to_numpy() / scale_factor).astype(dtype)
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
            for name, dtype, *rest in variables:
                if rest[3] is not None:
                    # Packed values written back by to_netcdf need a fill
                    # value: the type's default fill, which no 24-bit or
                    # 16-bit count of the recorder reaches.
                    ds[name].encoding["_FillValue"] = np.iinfo(dtype).min + 1
            out[kind] = time_indexed(ds) if time_index else ds
        if self._netcdf is not None and self.surface_bar is not None:
            data_vars = {name: xr.Variable(("record",), np.array(values, dtype=dtype), attrs)
                         for name, attrs, dtype, values in self._netcdf["dives"]}
            out["dives"] = xr.decode_cf(xr.Dataset(data_vars, attrs=_davore.dives_group_attributes(self.options)))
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
    import select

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


def _recording(found, options):
    """The Recording of what the compiled reader returned for a whole input."""
    import json

    kinds, summary, dives, netcdf = found
    return Recording(kinds, json.loads(summary), dives, options=options, netcdf=netcdf)


@_with_analysis_options("source, epsilon=0.02")
def read(source, epsilon, options):
    """Decode a whole recording.

    source: a path (str or os.PathLike, encoded as open() encodes it), a
    bytes-like object (bytes, bytearray, memoryview: the bytes that
    bytes(source) gives, read in place where the buffer is C-contiguous and
    copied first otherwise), or a binary file object (read in blocks; a pipe
    works). epsilon: an inertial record is valid when its quaternion's norm is
    within 1 +- epsilon (-e). Returns a Recording: its tables equal the CSV
    export with the same options, its to_xarray() the NetCDF export.

    Raises FileNotFoundError for a missing file, OSError (with errno) for one
    that cannot be read or whose readinto() returns no count of bytes,
    TypeError for a source or option of the wrong type (also a file object
    in text mode), ValueError for an epsilon or option out of its range or a
    path with a NUL character. A non-blocking stream with no data ready is
    waited on. Ctrl+C interrupts the reading of any source.
    """
    epsilon = _check_epsilon(epsilon)
    if isinstance(source, (str, os.PathLike)):
        path = _path_bytes(source)
        return _recording(_davore.read_path(path, epsilon, path, options), options)
    if isinstance(source, (bytes, bytearray, memoryview)):
        return _recording(_davore.read_buffer(_bytes_view(source), epsilon, "<bytes>", options), options)
    if hasattr(source, "readinto") or hasattr(source, "read"):
        _check_binary(source)
        name = _source_name(source) or "<stream>"
        reader = _davore.Reader(epsilon, 0, True, name, options)
        for _ in _feed_stream(reader, source):
            pass
        reader.finish()
        netcdf = reader.netcdf_extras(os.fsdecode(name), options)
        kinds = reader.take_chunks()[0]
        reader.depths().add(kinds)
        return _recording((kinds, reader.summary_json(), reader.dives(), netcdf), options)
    raise TypeError(f"source must be a path, a bytes-like object or a binary file object, not {type(source).__name__}")


@_with_analysis_options("sources, epsilon=0.02, threads=None")
def read_many(sources, epsilon, threads, options):
    """Decode several recordings on `threads` threads (default: one per
    processor); returns their Recordings in the order of `sources`, each as
    read(source, epsilon, **options) gives it."""
    from concurrent.futures import ThreadPoolExecutor

    epsilon = _check_epsilon(epsilon)
    if isinstance(sources, (str, bytes, bytearray, memoryview, os.PathLike)) or hasattr(sources, "read"):
        raise TypeError(f"sources must be a list (or other iterable) of sources, not a single "
                        f"{type(sources).__name__}: davore.read reads one")
    sources = list(sources)
    if threads is not None and (not isinstance(threads, numbers.Integral) or threads < 1):
        raise ValueError(f"threads must be a whole number of at least 1, not {threads!r}")
    with ThreadPoolExecutor(max_workers=threads or os.cpu_count() or 1) as pool:
        return list(pool.map(lambda s: read(s, epsilon, **options), sources))


class Deployment:
    """The files of one deployment, analysed as one timeline (read_deployment).

    Attributes: files (their paths, in the order of their start);
    recordings (a Recording per file, in that order: its tables as read()
    gives them, but its depths against the deployment's surface level of
    their time, and its dives those of the deployment that have readings in
    the file, numbered as in the deployment); dives (a DataFrame of every
    dive of the deployment, with the columns of a Recording's dives and
    first_file and last_file, the files of its first and last readings);
    summary (the deployment's view, as `davore --summary --json
    --deployment` prints it: unit, files, span, gaps between files, dives,
    problems); gaps (summary["gaps"]).
    """

    def __init__(self, files, recordings, dives, summary):
        self.files = files
        self.recordings = recordings
        self.dives = dives
        self.summary = summary
        self.gaps = summary["gaps"]

    def __repr__(self):
        return f"<davore.Deployment: {len(self.files)} files, {self.summary['dives'].get('count')} dives>"


@_with_analysis_options("paths, epsilon=0.02")
def read_deployment(paths, epsilon, options):
    """Decode the files of one deployment (the files a unit split it into)
    as one timeline, as `davore --deployment` does: they are taken in the
    order of their headers' start times, one surface level is estimated
    through them all, and the dives are numbered across the files, a dive
    that goes on from one file into the next kept whole. Returns a
    Deployment: a Recording per file, whose tables equal the CSV export of
    `davore --csv DIR --deployment` with the same options, the deployment's
    dives and its summary.

    paths: a list of paths (str or os.PathLike). Raises ValueError when the
    files are of several units, overlap in time, or one does not begin with
    a file header; FileNotFoundError or OSError for a file that cannot be
    read.
    """
    import json

    epsilon = _check_epsilon(epsilon)
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be a list of paths, not a single one")
    paths = [_path_bytes(p) for p in paths]
    for p in paths:
        if not os.path.exists(p):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), os.fsdecode(p))
    dep = _davore.deployment(paths, epsilon, options)
    ordered = dep.paths()
    recordings = []
    for k, path in enumerate(ordered):
        reader = _davore.Reader(epsilon, 0, True, path, options)
        reader.use_timeline(dep, k)
        with open(path, "rb") as stream:
            for _ in _feed_stream(reader, stream, os.fstat(stream.fileno()).st_size):
                pass
        reader.finish()
        netcdf = reader.netcdf_extras(os.fsdecode(path), options)
        kinds = reader.take_chunks()[0]
        # The depths against the deployment's surface level of their time.
        reader.depths().add(kinds)
        rec = _recording((kinds, reader.summary_json(), reader.dives(), netcdf), options)
        recordings.append(rec)
    dives = _dives_frame(dep.dives())
    columns = dep.dives()
    import pandas as pd

    dives["first_file"] = pd.Series([os.fsdecode(f) for f in columns["first_file"]], dtype=object)
    dives["last_file"] = pd.Series([os.fsdecode(f) for f in columns["last_file"]], dtype=object)
    return Deployment([os.fsdecode(p) for p in ordered], recordings, dives, json.loads(dep.view_json())["deployment"])


@_with_analysis_options("source, records=1_000_000, epsilon=0.02")
def iter_read(source, records, epsilon, options):
    """Decode a recording in pieces of at most `records` records of each kind,
    for inputs larger than memory: yields Recordings (their summary and
    dives are None) which, joined, hold what read() gives. `source` and
    `epsilon` are as read() takes them.

    The depths (depth_m, ext_depth_m) are measured from `surface_bar`; when it
    is not given, from the surface level estimated through the whole
    recording as read() does, in a first quick pass over a regular file or
    bytes (which also counts the records, so that each piece is made at its
    size at once): each piece's depths equal read()'s. A file object, or a
    path to a pipe, FIFO or device, is read once only: its pieces' depths
    are NaN unless `surface_bar` is given. Bytes are read in place. The dive
    threshold and minimum have no effect on the pieces (they hold no
    dives)."""
    epsilon = _check_epsilon(epsilon)
    if isinstance(records, bool) or not isinstance(records, numbers.Integral):
        raise TypeError(f"records must be a whole number, not {type(records).__name__}")
    if records < 1:
        raise ValueError(f"records must be at least 1, not {records!r}")
    if options["dba"]:
        # The running mean reaches across the pieces' edges.
        raise ValueError("dba needs the whole recording at once: davore.read gives it")
    return _pieces(source, int(records), epsilon, options)


def _pieces(source, records, epsilon, options):
    # The depths: from the surface pressure given, or (found by a first
    # pass) the surface level of each reading's time.
    depths = _davore.Depths(options["surface_bar"], options["density"])
    opened = None
    if isinstance(source, (str, os.PathLike)):
        name = path = _path_bytes(source)
        opened = open(path, "rb")
    elif isinstance(source, (bytes, bytearray, memoryview)):
        name, view = "<bytes>", _bytes_view(source)
        depths, counts = _davore.first_pass_buffer(view, options)
    elif hasattr(source, "readinto") or hasattr(source, "read"):
        _check_binary(source)
        name = _source_name(source)
    else:
        raise TypeError(f"source must be a path, a bytes-like object or a binary file object, not {type(source).__name__}")
    try:
        reader = _davore.Reader(epsilon, records, False, name, {})
        if opened is not None:
            info = os.fstat(opened.fileno())
            # A regular file is read twice, a first quick pass finding the
            # surface pressure and counting the records, so that each piece
            # is made at its size at once; a pipe, FIFO or device is read
            # once only.
            size = info.st_size if stat.S_ISREG(info.st_mode) else None
            if size is not None:
                depths, counts = _davore.first_pass_path(path, options)
                reader.expect(counts)
            blocks = _feed_stream(reader, opened, size)
        elif isinstance(source, (bytes, bytearray, memoryview)):
            reader.expect(counts)
            blocks = _feed_buffer(reader, view)
        else:
            blocks = _feed_stream(reader, source)
        yielded = False
        for _ in blocks:
            # No reference to a piece is kept here once it is handed out.
            chunks = reader.take_chunks()
            while chunks:
                yielded = True
                yield Recording(chunks.pop(0), None, depth=depths, options=options)
        reader.finish()
        chunks = reader.take_chunks()
        while chunks:
            chunk = chunks.pop(0)
            if yielded and not any(len(next(iter(chunk[k].values()))) for k in KINDS):
                continue  # the input ended just as a piece was full
            yielded = True
            yield Recording(chunk, None, depth=depths, options=options)
            del chunk
    finally:
        if opened is not None:
            opened.close()
