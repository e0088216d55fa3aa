"""Python sources: every kind of source davore reads (buffers of any layout,
paths of any encoding, pipes, FIFOs, devices, file objects that misbehave)
gives the records of its bytes, or a clear error; never a crash, a hang, or
a silent short read."""

import io
import os
import pathlib
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

import davore

SAMPLE = pathlib.Path(os.environ["SAMPLE_DIR"]) / "dive.zrn"
DATA = SAMPLE.read_bytes()
DEPTHS = ("depth_m", "ext_depth_m")


def assert_records_equal(got, expected, depths=True):
    """The same records of every kind; without `depths`, the depth columns
    of `got` are NaN and the others equal."""
    for kind in davore.KINDS:
        a, b = getattr(got, kind), getattr(expected, kind)
        if not depths:
            dropped = [c for c in DEPTHS if c in a.columns]
            assert a[dropped].isna().all().all(), kind
            a, b = a.drop(columns=dropped), b.drop(columns=dropped)
        pd.testing.assert_frame_equal(a, b, check_exact=True, obj=kind)


class Joined:
    """The pieces of iter_read joined into one set of frames."""

    def __init__(self, pieces):
        pieces = list(pieces)
        for kind in davore.KINDS:
            setattr(self, kind, pd.concat([getattr(p, kind) for p in pieces], ignore_index=True))


READERS = {
    "read": davore.read,
    "read_many": lambda source: davore.read_many([source], threads=1)[0],
    "iter_read": lambda source: Joined(davore.iter_read(source, records=997)),
}


def every_reader(source):
    """What read, read_many and iter_read give for one source."""
    for how, reader in READERS.items():
        yield how, reader(source)


def words(dtype):
    """The sample's bytes as an array of `dtype`, cut to a whole number of
    items and a multiple of 16 bytes."""
    usable = len(DATA) // 16 * 16
    return np.frombuffer(DATA[:usable], dtype=dtype)


# Buffers of every layout: each reads as the bytes bytes(view) gives.
LAYOUTS = {
    "bytes": lambda: memoryview(DATA),
    "reversed": lambda: memoryview(bytearray(DATA))[::-1],
    "every other byte": lambda: memoryview(DATA)[::2],
    "read-only slice": lambda: memoryview(DATA)[100:-100],
    "4-byte items": lambda: memoryview(words("<u4")),
    "4-byte items reversed": lambda: memoryview(words("<u4")[::-1]),
    "two dimensions": lambda: memoryview(words("u1").reshape(2, -1)),
    "two dimensions, every other column": lambda: memoryview(words("u1").reshape(2, -1)[:, ::2]),
    "Fortran order": lambda: memoryview(np.asfortranarray(words("<u2").reshape(-1, 4))),
    "records of two fields": lambda: memoryview(np.frombuffer(DATA[:len(DATA) // 9 * 9], dtype=[("a", "u1"), ("b", "<f8")])),
    "no dimension": lambda: memoryview(np.array(7, dtype="<u8")),
}


@pytest.mark.parametrize("layout", LAYOUTS)
def test_buffers_of_any_layout_read_as_their_bytes(layout):
    view = LAYOUTS[layout]()
    expected = davore.read(view.tobytes())
    for how, got in every_reader(view):
        assert_records_equal(got, expected), how


def write_fifo(path, parts, pause=0.3):
    """A thread writing `parts` into the FIFO at `path`, pausing after each."""

    def run():
        with open(path, "wb", buffering=0) as f:
            for part in parts:
                f.write(part)
                time.sleep(pause)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread


class Chunks(io.RawIOBase):
    """A file object handing out its parts one readinto at a time, None
    saying that no data is ready, and with no descriptor to wait on."""

    def __init__(self, parts):
        self.parts = list(parts)

    def readable(self):
        return True

    def readinto(self, buffer):
        if not self.parts:
            return 0
        part = self.parts.pop(0)
        if part is None:
            return None
        buffer[:len(part)] = part
        return len(part)


def nonblocking_pipe():
    """A non-blocking pipe fed the sample in two halves, a pause between."""
    reader, writer = os.pipe()
    os.set_blocking(reader, False)

    def run():
        os.write(writer, DATA[:50_000])
        time.sleep(0.5)
        os.write(writer, DATA[50_000:])
        os.close(writer)

    threading.Thread(target=run, daemon=True).start()
    return open(reader, "rb", buffering=0)


def fifo_pieces(tmp_path, **options):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = write_fifo(fifo, [DATA[:60_000], DATA[60_000:]])
    pieces = Joined(davore.iter_read(fifo, records=997, **options))
    writer.join(10)
    return pieces


def stdin_pieces(tmp_path, **options):
    """iter_read('/dev/stdin') in a process whose standard input is a pipe."""
    out = tmp_path / "pieces.pkl"
    code = ("import davore, pandas as pd, sys; pieces = list(davore.iter_read('/dev/stdin', records=997, **eval(sys.argv[2])));"
            "pd.to_pickle({k: pd.concat([getattr(p, k) for p in pieces], ignore_index=True) for k in davore.KINDS}, sys.argv[1])")
    subprocess.run([sys.executable, "-c", code, str(out), repr(options)], input=DATA, check=True, timeout=60)
    return type("Joined", (), pd.read_pickle(out))


def non_utf8_path(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"\xff\xfe dive.zrn")
    with open(path, "wb") as f:
        f.write(DATA)
    return path


class BytesPathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


# Sources read whole, as read(DATA) reads the sample: (the source, made in
# the test's folder; whether it is a file object, whose pieces from
# iter_read have no depths).
SOURCES = {
    "non-UTF-8 str path": (lambda d: os.fsdecode(non_utf8_path(d)), False),
    "non-UTF-8 pathlib.Path": (lambda d: pathlib.Path(os.fsdecode(non_utf8_path(d))), False),
    "non-UTF-8 bytes os.PathLike": (lambda d: BytesPathLike(non_utf8_path(d)), False),
    "non-blocking pipe": (lambda d: nonblocking_pipe(), True),
}


@pytest.mark.parametrize("name", SOURCES)
def test_sources_read_whole(tmp_path, name):
    make, file_object = SOURCES[name]
    expected = davore.read(DATA)
    for how, reader in READERS.items():
        if file_object and how == "read_many":
            continue
        got = reader(make(tmp_path))
        assert_records_equal(got, expected, depths=not (file_object and how == "iter_read")), how


# A stream named by a path is read once: every record, the depths NaN
# unless the surface pressure is given.
STREAMS = {"FIFO": fifo_pieces, "/dev/stdin, a pipe": stdin_pieces}


@pytest.mark.parametrize("stream", STREAMS)
@pytest.mark.parametrize("given", [False, True])
def test_iter_read_reads_a_stream_once(tmp_path, stream, given):
    expected = davore.read(DATA)
    options = {"surface_bar": expected.surface_bar} if given else {}
    assert_records_equal(STREAMS[stream](tmp_path, **options), expected, depths=given)


class AfterCount(io.RawIOBase):
    """readinto returns `count` once, and then refuses to be read on."""

    def __init__(self, count):
        self.count = count
        self.calls = 0

    def readable(self):
        return True

    def readinto(self, buffer):
        self.calls += 1
        assert self.calls == 1, "read on after a count that is no count"
        return self.count


class TextReader:
    def read(self, n=-1):
        return "text"


def named_file(tmp_path, name="a"):
    (tmp_path / name).write_bytes(DATA)
    return tmp_path


# Sources refused clearly: (call, the error, a pattern its message matches).
ERRORS = {
    "path with a NUL": (lambda d: davore.read(str(named_file(d) / "a") + "\0.zrn"), ValueError,
        "null byte"),
    "bytes path with a NUL": (lambda d: davore.read(BytesPathLike(os.fsencode(named_file(d) / "a") + b"\0")), ValueError,
        "null byte"),
    "iter_read path with a NUL": (lambda d: list(davore.iter_read(str(named_file(d) / "a") + "\0.zrn")), ValueError,
        "null byte"),
    "read_many path with a NUL": (lambda d: davore.read_many([str(named_file(d) / "a") + "\0.zrn"]), ValueError,
        "null byte"),
    "iter_read text file": (lambda d: list(davore.iter_read(open(named_file(d) / "a", encoding="latin-1"))), TypeError,
        "binary mode"),
    "read of a read() giving text": (lambda d: davore.read(TextReader()), TypeError,
        "binary mode"),
    "iter_read of a read() giving text": (lambda d: list(davore.iter_read(TextReader())), TypeError,
        "binary mode"),
    "read_many of one str path": (lambda d: davore.read_many(str(named_file(d, "x.zrn") / "x.zrn")), TypeError,
        "sources must be"),
    "read_many of one pathlib.Path": (lambda d: davore.read_many(named_file(d, "x.zrn") / "x.zrn"), TypeError,
        "sources must be"),
    "read_many of bytes": (lambda d: davore.read_many(DATA), TypeError,
        "sources must be"),
    "read_many of a file object": (lambda d: davore.read_many(open(named_file(d) / "a", "rb")), TypeError,
        "sources must be"),
    "readinto returning -1": (lambda d: davore.read(AfterCount(-1)), OSError,
        "readinto"),
    "iter_read, readinto returning -1": (lambda d: list(davore.iter_read(AfterCount(-1))), OSError,
        "readinto"),
    "readinto returning more than asked": (lambda d: davore.read(AfterCount(1 << 30)), OSError,
        "readinto"),
    "readinto returning a float": (lambda d: davore.read(AfterCount(1.5)), OSError,
        "readinto"),
    "None without a descriptor to wait on": (lambda d: davore.read(Chunks([DATA[:10], None])), BlockingIOError,
        "no data ready"),
}


@pytest.mark.parametrize("name", ERRORS)
def test_sources_refused(tmp_path, name):
    call, error, message = ERRORS[name]
    with pytest.raises(error, match=message):
        call(tmp_path)


def run_until_interrupted(code, **popen):
    """Runs `code` in a new interpreter (its memory bounded), sends Ctrl+C
    once it has started reading, and returns (seconds until it ended, its
    standard error)."""
    import resource

    def bound():
        resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))

    p = subprocess.Popen([sys.executable, "-c", "print('go', flush=True); " + code], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, preexec_fn=bound, **popen)
    try:
        assert p.stdout.readline() == b"go\n"
        time.sleep(0.5)
        start = time.perf_counter()
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=20)
        return time.perf_counter() - start, err.decode()
    finally:
        p.kill()
        p.wait()


# Endless sources and sources that never end nor give a byte.
ENDLESS = {
    "read /dev/zero": ("davore.read('/dev/zero')", {}),
    "read a silent pipe by path": ("davore.read('/dev/stdin')", {"stdin": subprocess.PIPE}),
    "iter_read /dev/zero": ("[0 for _ in davore.iter_read('/dev/zero')]", {}),
    "surface pressure of a silent FIFO": ("list(davore.iter_read(sys.argv[1]))", {}),
}


@pytest.mark.parametrize("name", ENDLESS)
def test_ctrl_c_interrupts_reading(tmp_path, name):
    code, popen = ENDLESS[name]
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    # A writer that keeps the FIFO open and writes nothing.
    holder = os.open(fifo, os.O_RDWR)
    try:
        took, err = run_until_interrupted(f"import sys, davore; sys.argv[1:] = [{str(fifo)!r}]; " + code, **popen)
    finally:
        os.close(holder)
    # KeyboardInterrupt alone: not after a read that the signal made fail.
    assert err.rstrip().endswith("KeyboardInterrupt") and "InterruptedError" not in err, err[-2000:]
    assert took < 3, took


@pytest.mark.parametrize("kind", ["bytearray", "memoryview"])
def test_iter_read_reads_a_buffer_in_place(kind):
    """The memory taken while the pieces are read: the pieces, no copy of
    the source (traced, in a process of its own)."""
    code = f"""
import tracemalloc, davore
data = bytearray(open({str(SAMPLE)!r}, "rb").read()) * 1000
source = {"data" if kind == "bytearray" else "memoryview(data)"}
tracemalloc.start()
count = sum(len(p.inertial) for p in davore.iter_read(source, records=50_000))
print(len(data), tracemalloc.get_traced_memory()[1], count)
"""
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, timeout=300).stdout
    size, peak, count = map(int, out.split())
    assert count == 7500 * 1000
    assert peak < size / 4, (size, peak)
