"""Many recordings on a Dask cluster: the cluster the caller already has (the
current distributed.Client), or Dask's default scheduler without one.

    import davore.dask
    ddf = davore.dask.read(paths, kind="inertial")   # a dask.dataframe
    ddf = davore.dask.read_deployment(paths, kind="pressure")  # the files of one deployment, as one timeline
    table = davore.dask.summaries(paths)             # a pandas.DataFrame, one row per file
    status = davore.dask.export(paths, "out", formats=("netcdf", "csv", "report"), names="path")

Workers decode from the paths themselves: a recording's bytes never travel
through the scheduler, so every worker must see the files (and `out_dir`) at
the same paths. In summaries and export, a file that fails is a row with its
error, never a lost batch; read raises the error of a file it cannot read.
"""

import errno
import os
import stat
import time

import dask

import davore
from . import _davore

__all__ = ["read", "read_deployment", "summaries", "export"]

_RECORD_BYTES = dict(zip(_davore.kinds, _davore.record_lengths))
# Each kind dask.read gives, and the least bytes of the file one of its rows
# takes (a dive: several pressure records at least).
_KINDS = davore.KINDS + ("dives",)


def __dir__():
    return sorted(__all__)


def _table(rec, kind):
    return rec.dives if kind == "dives" else getattr(rec, kind)


def _file_column(kind):
    """The column of the path each row comes from: `file`, but for the index
    records, whose own `file` is the name the recorder gave: `path`."""
    return "path" if kind == "index" else "file"


def _meta(kind, options):
    import pandas as pd

    frame = _table(davore.read(b"", **options), kind)
    frame.insert(0, _file_column(kind), pd.Series([], dtype=object))
    frame["error"] = pd.Series([], dtype=object)
    return frame


def _decode(path, kind, epsilon, options):
    """The rows of a kind of one file, with its path first and no error;
    for a file that cannot be read, one row with its error (the other
    columns missing)."""
    import pandas as pd

    try:
        frame = _table(davore.read(path, epsilon=epsilon, **options), kind)
    except Exception as e:  # a file that fails is a row with its error, never a lost batch
        frame = _meta(kind, options).drop(columns=[_file_column(kind), "error"]).reindex([0])
        frame.insert(0, _file_column(kind), path)
        frame["error"] = str(e) or type(e).__name__
        return frame
    frame.insert(0, _file_column(kind), path)
    frame["error"] = pd.Series([None] * len(frame), dtype=object, index=frame.index)
    return frame


def _piece(frame, start, stop):
    return frame.iloc[start:stop].reset_index(drop=True)


@davore._with_analysis_options("paths, kind='inertial', epsilon=0.02, records=1_000_000")
def read(paths, kind, epsilon, records, options):
    """A dask.dataframe of the rows of one kind (a kind of record, or
    "dives") in many recordings: the columns davore.read gives with the same
    options, with the path as given first (`file`; `path` for the index
    records, which have a `file` of their own) and `error` last: None, or,
    in the one row of a file that cannot be read, its error (the other
    columns are then missing). One partition per file; a file that may hold
    more than `records` records of the kind is split into pieces of at most
    that many (some may be empty). Divisions are unknown. `paths`: the
    recordings, at paths every worker sees; `epsilon` as davore.read takes
    it."""
    import dask.dataframe as dd

    if kind not in _KINDS:
        raise ValueError(f"kind must be one of {', '.join(_KINDS)}, not {kind!r}")
    epsilon = davore._check_epsilon(epsilon)
    if isinstance(records, bool) or not isinstance(records, int) or records < 1:
        raise ValueError(f"records must be a whole number of at least 1, not {records!r}")
    parts = []
    for path in map(os.fspath, paths):
        whole = dask.delayed(_decode, pure=True)(path, kind, epsilon, options)
        try:
            most = os.path.getsize(path) // _RECORD_BYTES.get(kind, _RECORD_BYTES["pressure"])
        except OSError:
            most = 0  # the task gives the error when it runs
        pieces = max(1, -(-most // records))
        if pieces == 1:
            parts.append(whole)
        else:
            parts += [dask.delayed(_piece, pure=True)(whole, i * records, (i + 1) * records) for i in range(pieces)]
    return dd.from_delayed(parts, meta=_meta(kind, options), verify_meta=False)


def _deployment_part(deployment, k, kind):
    """The rows of a kind of the deployment's k-th file (in the order of their
    start), its path first and no error."""
    import pandas as pd

    frame = _table(deployment.recordings[k], kind).copy()
    frame.insert(0, _file_column(kind), deployment.files[k])
    frame["error"] = pd.Series([None] * len(frame), dtype=object, index=frame.index)
    return frame


@davore._with_analysis_options("paths, kind='pressure', epsilon=0.02")
def read_deployment(paths, kind, epsilon, options):
    """A dask.dataframe of the rows of one kind (a kind of record, or
    "dives") in the files of one deployment, read as davore.read_deployment
    reads them: one timeline, its depths and its dives. One partition per
    file, in the order of their start, with the path first (`file`; `path`
    for the index records) and `error` last (None). The timeline is
    analysed once, on one worker, which then holds the deployment's tables;
    its errors (files of several units, that overlap) are raised when the
    dataframe is computed. A dive across files is in the partition of each
    file it has readings in."""
    import dask.dataframe as dd

    if kind not in _KINDS:
        raise ValueError(f"kind must be one of {', '.join(_KINDS)}, not {kind!r}")
    epsilon = davore._check_epsilon(epsilon)
    paths = [os.fspath(p) for p in paths]
    whole = dask.delayed(davore.read_deployment, pure=True)(paths, epsilon=epsilon, **options)
    parts = [dask.delayed(_deployment_part, pure=True)(whole, k, kind) for k in range(len(paths))]
    return dd.from_delayed(parts, meta=_meta(kind, options), verify_meta=False)


def _flat_summaries(paths, epsilon, options):
    import json

    return [json.loads(_davore.summary_json(p, epsilon, options)) for p in paths]


_SUMMARIES_PER_TASK = 4


@davore._with_analysis_options("paths, epsilon=0.02")
def summaries(paths, epsilon, options):
    """A pandas.DataFrame, one row per file in the order given: the keys of
    `davore --summary --json` with the same options flattened with "."
    (header.id, per_second.min, ...). A file that cannot be read is a row
    with its status. `paths`: the recordings, at paths every worker sees;
    `epsilon` as davore.read takes it."""
    import pandas as pd

    epsilon = davore._check_epsilon(epsilon)
    paths = [os.fspath(p) for p in paths]
    # A summary takes a few milliseconds a file, about what the scheduler
    # spends on a task: a few files to a task keep the workers busy with
    # the files rather than with the scheduler.
    step = _SUMMARIES_PER_TASK
    tasks = [dask.delayed(_flat_summaries, pure=True)(paths[i:i + step], epsilon, options)
             for i in range(0, len(paths), step)]
    rows = [row for batch in dask.compute(*tasks) for row in batch]
    return pd.json_normalize(rows, sep=".")


def _identity(path):
    """Which regular file is at `path` (device and inode), or None."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino) if stat.S_ISREG(st.st_mode) else None


def _input_identities(paths):
    """Each input's regular file (device and inode), by the first input that
    is that file."""
    found = {}
    for p in paths:
        found.setdefault(_identity(p), p)
    found.pop(None, None)
    return found


def _export_one(path, name, out_dir, formats, epsilon, inputs, options):
    start = time.perf_counter()
    candidates = []
    if "csv" in formats:
        candidates += [f"{name}.{k}.csv" for k in davore.KINDS + ("dives",)]
    candidates += [name + suffix for fmt, suffix in (("netcdf", ".nc"), ("report", ".html")) if fmt in formats]
    written = []
    line = None
    if not out_dir:
        # An empty folder name is refused, as the command line refuses it,
        # rather than taken for "no export".
        status = f"cannot create folder : {os.strerror(errno.EINVAL)}"
    else:
        try:
            # Every file is published by renaming a new file over its final
            # name, so a file this run wrote is a regular file that was not
            # there before: a file left by an earlier run, or a folder in
            # the way, is not one of its outputs.
            before = {f: _identity(os.path.join(out_dir, f)) for f in candidates}
            # Each file is exported alone: an export that would replace
            # another input is refused here, as the command line refuses it
            # (one that would replace its own input, the run refuses).
            replaced = [(f, inputs[before[f]]) for f in candidates if inputs.get(before[f], path) != path]
            if replaced:
                f, other = replaced[0]
                status = f"cannot export {path}: {os.path.join(out_dir, f)} is the input {other}"
            else:
                folder = lambda f: out_dir if f in formats else ""  # noqa: E731
                ok, messages, line = _davore.export_file(path, name, folder("csv"), folder("netcdf"),
                                                         folder("report"), epsilon, "davore.dask.export", options)
                written = [f for f in candidates if _identity(os.path.join(out_dir, f)) not in (None, before[f])]
                status = "ok" if ok else "; ".join(messages) or "failed"
        except Exception as e:  # a file that fails is a row with its error, never a lost batch
            status = str(e) or type(e).__name__
    if line is None:
        line = _davore.refused_overview_row(path, name)
    return {"file": path, "status": status, "outputs": written, "seconds": time.perf_counter() - start,
            "overview": line}


@davore._with_analysis_options("paths, out_dir, formats=('netcdf', 'csv', 'report'), names='base', epsilon=0.02")
def export(paths, out_dir, formats, names, epsilon, options):
    """Runs the exports of every file of `paths` on the workers, into `out_dir` (a folder
    every worker sees), each file under the name the command line would give
    it (`names`: "base" or "path", as --names), with the analyses' options
    given. Returns a pandas.DataFrame: file, status ("ok" or the error),
    outputs (the files this run wrote, by their names in `out_dir`),
    seconds; `formats`: any of "netcdf", "csv" and "report"; `epsilon` as
    davore.read takes it. A file that fails is a row
    with its error: one that cannot be
    read, whose export would replace it, or whose folder cannot be made; the
    other files are exported all the same.

    With the review pages of more than one file, the overview page
    `out_dir`/index.html lists them all, as the command line writes it; an
    input named "index", or an input at that page's place, is refused first
    (ValueError), as the command refuses it. The table's attrs["overview"]
    is "ok", the error of a page that could not be written, or None
    without a page."""
    import pandas as pd

    epsilon = davore._check_epsilon(epsilon)
    formats = tuple(formats)
    unknown = set(formats) - {"netcdf", "csv", "report"}
    if unknown:
        raise ValueError(f"unknown formats: {', '.join(sorted(unknown))}")
    paths = [os.fspath(p) for p in paths]
    names_of = _davore.export_names(paths, names)
    out_dir = os.fspath(out_dir)
    overview = "report" in formats and len(paths) > 1 and bool(out_dir)
    if overview:
        for path, name in zip(paths, names_of):
            if name == "index":
                raise ValueError(f"{path} would be exported as index, and its page "
                                 f"{os.path.join(out_dir, 'index.html')} is the overview page's name" +
                                 ("; names=\"path\" names the inputs after their folders" if names == "base"
                                  else "; export it separately"))
        page = _identity(os.path.join(out_dir, "index.html"))
        clash = _input_identities(paths).get(page) if page is not None else None
        if clash is not None:
            raise ValueError(f"cannot write the overview page {os.path.join(out_dir, 'index.html')}: "
                             f"it is the input {clash}")
    inputs = dask.delayed(_input_identities, pure=False)(paths)
    tasks = [dask.delayed(_export_one, pure=False)(p, n, out_dir, formats, epsilon, inputs, options)
             for p, n in zip(paths, names_of)]
    rows = list(dask.compute(*tasks))
    table = pd.DataFrame(rows, columns=["file", "status", "outputs", "seconds"])
    table.attrs["overview"] = None
    if overview:
        ok, messages = _davore.write_overview(out_dir, [row["overview"] for row in rows])
        table.attrs["overview"] = "ok" if ok else "; ".join(messages) or "failed"
    return table
