"""davore.dask.summaries over many recordings with 1 and with 2 worker
processes (side by side, taking turns), and a plain loop of
davore.read(...).summary in this process.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/daskBench.py ZARNSIM [FILES [MB [ROUNDS]]]
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

import dask
import distributed

import davore
import davore.dask


def main():
    zarnsim = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    mb = sys.argv[3] if len(sys.argv) > 3 else "25"
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    with tempfile.TemporaryDirectory() as work:
        paths = []
        for i in range(count):
            p = os.path.join(work, f"r{i:03d}.zrn")
            subprocess.run([zarnsim, "-M", mb, "-S", str(i + 1), "-o", p], check=True)
            paths.append(p)
        clusters = {n: distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                                dashboard_address=None) for n in (1, 2)}
        clients = {n: distributed.Client(c, set_as_default=False) for n, c in clusters.items()}
        times = {"loop": [], "same": [], 1: [], 2: []}
        for _ in range(rounds):
            t0 = time.perf_counter()
            for p in paths:
                davore.read(p).summary
            times["loop"].append(time.perf_counter() - t0)
            # The work each task does, in a loop here: the summary alone.
            t0 = time.perf_counter()
            for p in paths:
                davore.dask._flat_summary(p, 0.02)
            times["same"].append(time.perf_counter() - t0)
            for n, c in clients.items():
                # The client as Dask's scheduler for these calls (a client
                # made current with as_current is not one that
                # dask.compute uses).
                with dask.config.set(scheduler=c):
                    t0 = time.perf_counter()
                    davore.dask.summaries(paths)
                    times[n].append(time.perf_counter() - t0)
        loop, same, one, two = (statistics.median(times[k]) for k in ("loop", "same", 1, 2))
        print(f"{count} recordings of {mb} MB, {rounds} rounds, medians")
        print(f"  for loop of davore.read(p).summary   {loop:7.2f} s")
        print(f"  for loop of the summary alone        {same:7.2f} s")
        print(f"  summaries, 1 worker                  {one:7.2f} s   {one / loop:.3f} of the first loop, "
              f"{one / same:.3f} of the second")
        print(f"  summaries, 2 workers                 {two:7.2f} s   {one / two:.2f}x faster than 1 worker")
        for c in clients.values():
            c.close()
        for c in clusters.values():
            c.close()


if __name__ == "__main__":
    main()
