"""The Python module's benchmark: davore.read of a recording against the
command `davore -d FILE >/dev/null` (side by side, taking turns), its peak
memory against the size of the columns it returns, iter_read's peak memory
against one piece's columns, iter_read's time against read's, what
`import davore` costs, and the straightforward pure-Python decoder.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/pyBench.py DAVORE FILE [ROUNDS]
"""

import os
import statistics
import subprocess
import sys
import time

import davore

sys.path.insert(0, os.path.dirname(__file__))
import pureDecoder  # noqa: E402


def peak_rss_increase(code):
    """Peak resident memory, in bytes, that `code` adds to a fresh process
    which has already imported davore, and what the code prints."""
    # The high-water mark of this process's own memory (VmHWM): getrusage's
    # maximum would carry over the peak of this benchmark, which started the
    # child, across the child's exec.
    script = (
        "import davore, numpy, pandas\n"
        "def hwm():\n"
        "    with open('/proc/self/status') as f:\n"
        "        return next(int(l.split()[1]) for l in f if l.startswith('VmHWM:'))\n"
        "before = hwm()\n"
        f"{code}\n"
        "print((hwm() - before) * 1024, result)\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True).stdout.split()
    return int(out[0]), int(out[1])


def main():
    exe, path = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    size = os.path.getsize(path)
    cmd, mod, pieces = [], [], []
    with open(os.devnull, "wb") as null:
        davore.read(path)
        for _ in range(rounds):
            t0 = time.perf_counter()
            subprocess.run([exe, "-d", path], stdout=null, check=True)
            cmd.append(time.perf_counter() - t0)
            t0 = time.perf_counter()
            rec = davore.read(path)
            mod.append(time.perf_counter() - t0)
            del rec
            t0 = time.perf_counter()
            for piece in davore.iter_read(path):
                del piece
            pieces.append(time.perf_counter() - t0)
    c, m, p = statistics.median(cmd), statistics.median(mod), statistics.median(pieces)
    print(f"recording: {path}, {size / 1e6:.1f} MB, {rounds} rounds, medians")
    print(f"  davore -d FILE >/dev/null   {c * 1000:8.1f} ms")
    print(f"  davore.read(FILE)           {m * 1000:8.1f} ms   ratio {m / c:.3f} of -d")
    print(f"  davore.iter_read(FILE)      {p * 1000:8.1f} ms   ratio {p / m:.3f} of read")

    # What `import davore` adds to the interpreter's start, taking turns.
    bare, imported = [], []
    for _ in range(rounds):
        for code, times in (("pass", bare), ("import davore", imported)):
            t0 = time.perf_counter()
            subprocess.run([sys.executable, "-c", code], check=True)
            times.append(time.perf_counter() - t0)
    print(f"  import davore               {(statistics.median(imported) - statistics.median(bare)) * 1000:8.1f} ms "
          "more than the interpreter's start")

    grew, columns = peak_rss_increase(
        f"rec = davore.read({path!r})\n"
        "result = sum(getattr(rec, k).memory_usage(index=False, deep=False).sum() for k in davore.KINDS)")
    print(f"  read: peak memory +{grew / 1e6:.1f} MB for {columns / 1e6:.1f} MB of columns "
          f"({grew / columns:.2f}x)")
    grew, piece = peak_rss_increase(
        "result = 0\n"
        f"for p in davore.iter_read({path!r}, records=1_000_000):\n"
        "    result = max(result, sum(getattr(p, k).memory_usage(index=False).sum() for k in davore.KINDS))")
    print(f"  iter_read(records=1e6): peak memory +{grew / 1e6:.1f} MB for {piece / 1e6:.1f} MB "
          f"in the largest piece ({grew / piece:.2f}x)")

    with open(path, "rb") as f:
        head = f.read(10_000_000)
    t0 = time.perf_counter()
    pureDecoder.decode(head)
    pure = time.perf_counter() - t0
    t0 = time.perf_counter()
    davore.read(head)
    compiled = time.perf_counter() - t0
    print(f"  first 10 MB: pure Python {pure * 1000:.0f} ms, davore.read {compiled * 1000:.1f} ms "
          f"({pure / compiled:.0f}x faster)")


if __name__ == "__main__":
    main()
