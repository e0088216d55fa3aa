#!/usr/bin/env python3
"""Peak memory of every mode on recordings of pressure records only.

    python3 bench/memoryBench.py [--davore build/davore] [--python build/python]
                                 [--python-exe /usr/bin/python3] [--sizes 10,100,300]
                                 [--work DIR] [--modes a,b]

Makes (once, kept in --work) recordings of 10, 100 and 300 MB: a file header,
then pressure records (4 bytes each: type 3, a pad byte, a big-endian count)
with a second marker before every 100 of them, the marker's time 100 s on from
the one before; the counts go through a dive of about 20 m every 3,000
readings. Runs each mode on each in a process of its own and prints a
Markdown table of the peak resident memory (the process's maximum RSS, as
/usr/bin/time -f %M gives it) in MiB. The exports write into a folder in
--work that is emptied after each run.
"""
import argparse
import os
import shutil
import struct
import subprocess

MODES = {
    "text": ["{davore}", "{input}"],
    "-d": ["{davore}", "-d", "{input}"],
    "--summary": ["{davore}", "--summary", "{input}"],
    "--summary --json": ["{davore}", "--summary", "--json", "{input}"],
    "--csv": ["{davore}", "--csv", "{out}", "{input}"],
    "--netcdf": ["{davore}", "--netcdf", "{out}", "{input}"],
    "--report": ["{davore}", "--report", "{out}", "{input}"],
    "davore.read": ["{python}", "-c", "import davore, sys; davore.read(sys.argv[1])", "{input}"],
    "davore.iter_read": ["{python}", "-c",
                         "import davore, sys\nfor piece in davore.iter_read(sys.argv[1]): pass", "{input}"],
}

PER_MARKER = 100
CYCLE = 3000  # readings per dive cycle


def counts_of(bar):
    # The external pressure channel: bar = volts * 50 - 12.5, 65536 counts over 2.5 V.
    return int(round((bar + 12.5) / 50.0 / 2.5 * 65536))


def make_recording(path, megabytes):
    cycle = []
    for i in range(CYCLE):
        # 1,000 readings at the surface, then down to about 20 m and back up.
        phase = i - 1000
        depth = 0.0 if phase < 0 else 20.0 * (1.0 - abs(phase - 1000) / 1000.0)
        cycle.append(struct.pack(">BBH", 3, 0, counts_of(1.013 + depth / 10.0) + (i % 3)))
    pieces = [b"".join(cycle[k:k + PER_MARKER]) for k in range(0, CYCLE, PER_MARKER)]
    start = 1_700_000_000
    target = megabytes * 1_000_000
    tmp = path + ".part"
    with open(tmp, "wb") as f:
        f.write(struct.pack(">BBHHHIHI", 0, 0, 1, 1, 100, start, 0, 0))
        written, n = 18, 0
        while written < target:
            block = struct.pack(">BBI", 1, 0, start + n * PER_MARKER) + pieces[n % len(pieces)]
            f.write(block)
            written += len(block)
            n += 1
    os.replace(tmp, path)


def run_peak(argv, env):
    # /usr/bin/time's %M: the peak RSS of the child, in KiB.
    with open(os.devnull, "wb") as null:
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=null, stderr=subprocess.PIPE, env=env)
    lines = p.stderr.decode(errors="replace").strip().splitlines()
    if p.returncode != 0 or not lines:
        raise SystemExit("%s failed (%d): %s" % (" ".join(argv), p.returncode, "\n".join(lines)))
    return int(lines[-1]) / 1024.0


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--davore", default=os.path.join(here, "build", "davore"))
    ap.add_argument("--python", default=os.path.join(here, "build", "python"), help="the built Python package's folder")
    ap.add_argument("--python-exe", default="/usr/bin/python3", help="the interpreter that has numpy")
    ap.add_argument("--sizes", default="10,100,300", help="MB of each recording")
    ap.add_argument("--work", default="/tmp/davore-memory-bench")
    ap.add_argument("--modes", default=",".join(MODES), help="comma-separated, of: " + ", ".join(MODES))
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    modes = [m.strip() for m in a.modes.split(",")]
    for m in modes:
        if m not in MODES:
            raise SystemExit("no mode %r" % m)
    os.makedirs(a.work, exist_ok=True)
    env = dict(os.environ, PYTHONPATH=os.path.abspath(a.python))
    out = os.path.join(a.work, "out")
    inputs = {}
    for mb in sizes:
        inputs[mb] = os.path.join(a.work, "pressure-%dMB.zrn" % mb)
        if not os.path.exists(inputs[mb]):
            make_recording(inputs[mb], mb)
    print("| mode | " + " | ".join("%d MB" % mb for mb in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for m in modes:
        row = []
        for mb in sizes:
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            argv = [x.format(davore=os.path.abspath(a.davore), python=a.python_exe, input=inputs[mb], out=out) for x in MODES[m]]
            row.append("%.0f" % run_peak(argv, env))
            shutil.rmtree(out, ignore_errors=True)
        print("| `%s` | %s |" % (m, " | ".join(row)), flush=True)


if __name__ == "__main__":
    main()
