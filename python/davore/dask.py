"""Many recordings on a Dask cluster: the cluster the caller already has (the
current distributed.Client), or Dask's default scheduler without one.

    import davore.dask
    ddf = davore.dask.read(paths, kind="inertial")   # a dask.dataframe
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
import pandas as pd

import davore
from . import _davore

__all__ = ["read", "summaries", "export"]

_RECORD_BYTES = dict(zip(_davore.kinds, _davore.record_lengths))


def _meta(kind):
    frame = getattr(davore.read(b""), kind)
    frame.insert(0, "file", pd.Series([], dtype=object))
    return frame


def _decode(path, kind, epsilon):
    frame = getattr(davore.read(path, epsilon=epsilon), kind)
    frame.insert(0, "file", path)
    return frame


def _piece(frame, start, stop):
    return frame.iloc[start:stop].reset_index(drop=True)


def read(paths, kind="inertial", epsilon=0.02, records=1_000_000):
    """A dask.dataframe of the records of one kind in many recordings: the
    columns davore.read gives, with `file` (the path as given) first. One
    partition per file; a file that may hold more than `records` records of
    the kind is split into pieces of at most that many (some may be empty).
    Divisions are unknown."""
    import dask.dataframe as dd

    if kind not in _RECORD_BYTES:
        raise ValueError(f"kind must be one of {', '.join(_RECORD_BYTES)}, not {kind!r}")
    epsilon = davore._check_epsilon(epsilon)
    if isinstance(records, bool) or not isinstance(records, int) or records < 1:
        raise ValueError(f"records must be a whole number of at least 1, not {records!r}")
    parts = []
    for path in map(os.fspath, paths):
        whole = dask.delayed(_decode, pure=True)(path, kind, epsilon)
        try:
            most = os.path.getsize(path) // _RECORD_BYTES[kind]
        except OSError:
            most = 0  # the task raises the error when it runs
        pieces = max(1, -(-most // records))
        if pieces == 1:
            parts.append(whole)
        else:
            parts += [dask.delayed(_piece, pure=True)(whole, i * records, (i + 1) * records) for i in range(pieces)]
    return dd.from_delayed(parts, meta=_meta(kind), verify_meta=False)


def _flat_summary(path, epsilon):
    import json

    return json.loads(_davore.summary_json(path, epsilon))


def _flat_summaries(paths, epsilon):
    return [_flat_summary(p, epsilon) for p in paths]


_SUMMARIES_PER_TASK = 4


def summaries(paths, epsilon=0.02):
    """A pandas.DataFrame, one row per file in the order given: the keys of
    `davore --summary --json` flattened with "." (header.id, per_second.min,
    ...). A file that cannot be read is a row with its status."""
    epsilon = davore._check_epsilon(epsilon)
    paths = [os.fspath(p) for p in paths]
    # A summary takes a few milliseconds a file, about what the scheduler
    # spends on a task: a few files to a task keep the workers busy with
    # the files rather than with the scheduler.
    step = _SUMMARIES_PER_TASK
    tasks = [dask.delayed(_flat_summaries, pure=True)(paths[i:i + step], epsilon) for i in range(0, len(paths), step)]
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


def _export_one(path, name, out_dir, formats, epsilon, inputs):
    start = time.perf_counter()
    candidates = []
    if "csv" in formats:
        candidates += [f"{name}.{k}.csv" for k in davore.KINDS + ("dives",)]
    candidates += [name + suffix for fmt, suffix in (("netcdf", ".nc"), ("report", ".html")) if fmt in formats]
    written = []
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
                ok, messages = _davore.export_file(path, name, folder("csv"), folder("netcdf"), folder("report"),
                                                   epsilon, "davore.dask.export")
                written = [f for f in candidates if _identity(os.path.join(out_dir, f)) not in (None, before[f])]
                status = "ok" if ok else "; ".join(messages) or "failed"
        except Exception as e:  # a file that fails is a row with its error, never a lost batch
            status = str(e) or type(e).__name__
    return {"file": path, "status": status, "outputs": written, "seconds": time.perf_counter() - start}


def export(paths, out_dir, formats=("netcdf", "csv", "report"), names="base", epsilon=0.02):
    """Runs every file's exports on the workers, into `out_dir` (a folder
    every worker sees), each file under the name the command line would give
    it (`names`: "base" or "path", as --names). Returns a pandas.DataFrame:
    file, status ("ok" or the error), outputs (the files this run wrote, by
    their names in `out_dir`), seconds. A file that fails is a row with its
    error: one that cannot be read, whose export would replace it, or whose
    folder cannot be made; the other files are exported all the same."""
    epsilon = davore._check_epsilon(epsilon)
    formats = tuple(formats)
    unknown = set(formats) - {"netcdf", "csv", "report"}
    if unknown:
        raise ValueError(f"unknown formats: {', '.join(sorted(unknown))}")
    paths = [os.fspath(p) for p in paths]
    names_of = _davore.export_names(paths, names)
    out_dir = os.fspath(out_dir)
    inputs = dask.delayed(_input_identities, pure=False)(paths)
    tasks = [dask.delayed(_export_one, pure=False)(p, n, out_dir, formats, epsilon, inputs)
             for p, n in zip(paths, names_of)]
    return pd.DataFrame(list(dask.compute(*tasks)), columns=["file", "status", "outputs", "seconds"])
