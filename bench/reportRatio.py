"""--report's wall time as a ratio to --summary's on one recording, the two
run in turns ROUNDS times, the page written into /dev/shm; prints each pair
and the median ratio (and the page's size).

  python3 bench/reportRatio.py build/davore FILE [ROUNDS]
"""
import subprocess, sys, time, statistics, shutil, os
exe, f, n = sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 9
def t(args):
    s = time.perf_counter(); subprocess.run(args, check=True, stdout=subprocess.DEVNULL); return time.perf_counter() - s
r = []
for i in range(n):
    shutil.rmtree("/dev/shm/i37rep", ignore_errors=True); os.makedirs("/dev/shm/i37rep")
    a = t([exe, "--summary", f]); b = t([exe, "--report", "/dev/shm/i37rep", f]); r.append(b / a)
    print(f"{a*1000:.0f} ms {b*1000:.0f} ms {b/a:.2f}", flush=True)
print("median ratio %.2f" % statistics.median(r), "page %.2f MB" % (os.path.getsize("/dev/shm/i37rep/big.html") / 1e6))
shutil.rmtree("/dev/shm/i37rep", ignore_errors=True)
