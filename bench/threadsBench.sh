#!/usr/bin/env bash
# Chunked decoding against one thread, side by side in one run: each pair
# of commands is run in turn (A B A B ...) on one 100 MB recording, outputs
# in /dev/shm, and the median of the pairs' wall-time ratios A/B is printed,
# with the median CPU-time ratio (the work the threads add).
#
#   bash bench/threadsBench.sh BUILD_DIR [RUNS] [THREADS]
#
# BUILD_DIR holds davore and zarnsim (and, for davore.read, the Python
# module in BUILD_DIR/python); THREADS (default 2) is the count set against
# --threads 1. The last rows run both commands under `taskset -c 0`.
set -euo pipefail
build=$(cd "$1" && pwd) runs=${2:-9} n=${3:-2}
davore=$build/davore
work=$(mktemp -d /dev/shm/davore-threads.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/zarnsim" -M 100 -o "$work/big.zrn"
big=$work/big.zrn

# Wall and CPU seconds of one run of a shell command, as "wall cpu".
timed() {
  /usr/bin/time -f '%e %U %S' -o "$work/t" sh -c "$1" >/dev/null 2>&1
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/t"
}

# Runs A and B in turn RUNS times (after one of each not counted) and prints
# the medians of the pairs' ratios A/B.
pair() {
  local name=$1 a=$2 b=$3
  timed "$a" >/dev/null
  timed "$b" >/dev/null
  : >"$work/pairs"
  for ((i = 0; i < runs; i++)); do
    echo "$(timed "$a") $(timed "$b")" >>"$work/pairs"
  done
  python3 - "$name" "$work/pairs" <<'EOF'
import statistics, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[2]) if l.strip()]
wall = statistics.median(a / b for a, _, b, _ in rows if b > 0)
cpu = statistics.median(ac / bc for _, ac, _, bc in rows if bc > 0)
bw = statistics.median(r[2] for r in rows)
print(f"{sys.argv[1]:<34} {wall:8.2f} {cpu:8.2f} {bw:10.3f}")
EOF
}

printf '%-34s %8s %8s %10s\n' "$n threads against 1" wall cpu "B wall s"
pair "-d" "$davore -d --threads $n $big >/dev/null" "$davore -d --threads 1 $big >/dev/null"
pair "(no option)" "$davore --threads $n $big >/dev/null" "$davore --threads 1 $big >/dev/null"
pair "--summary" "$davore --summary --threads $n $big >/dev/null" "$davore --summary --threads 1 $big >/dev/null"
pair "--csv SHM" "rm -rf $work/a; $davore --csv $work/a --threads $n $big" \
  "rm -rf $work/b; $davore --csv $work/b --threads 1 $big"
if [ -d "$build/python/davore" ]; then
  py="PYTHONPATH=$build/python /usr/bin/python3 -c 'import davore; davore.read(\"$big\")'"
  pair "davore.read / -d --threads 1" "$py" "$davore -d --threads 1 $big >/dev/null"
fi
pair "taskset -c 0: -d (default)" "taskset -c 0 $davore -d $big >/dev/null" \
  "taskset -c 0 $davore -d --threads 1 $big >/dev/null"
pair "taskset -c 0: -d --threads $n" "taskset -c 0 $davore -d --threads $n $big >/dev/null" \
  "taskset -c 0 $davore -d --threads 1 $big >/dev/null"
pair "taskset -c 0: --summary --threads $n" "taskset -c 0 $davore --summary --threads $n $big >/dev/null" \
  "taskset -c 0 $davore --summary --threads 1 $big >/dev/null"
