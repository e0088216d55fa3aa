#!/usr/bin/env bash
# Times each mode of two builds side by side on one 100 MB recording, with
# farm-bench (the two commands run in turn, the ratio taken pair by pair):
#
#   bash bench/sideBySide.sh NEW_DAVORE OLD_DAVORE [RUNS]
#
# Prints one line per mode: the medians of the wall and CPU ratios new/old.
# The recording is made by the new build's zarnsim beside it; the outputs go
# to /dev/shm, so that the disk does not set the pace.
set -euo pipefail
new=$1 old=$2 runs=${3:-11}
work=$(mktemp -d /dev/shm/davore-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$(dirname "$new")/zarnsim" -M 100 -o "$work/big.zrn"
modes=("-d" "" "-t" "--summary" "--summary --json" "--csv @" "--csv @ --euler" "--netcdf @" "--report @")
printf '%-22s %10s %10s\n' mode "wall new/old" "cpu new/old"
for mode in "${modes[@]}"; do
  a=${mode//@/$work/new} b=${mode//@/$work/old}
  line=$(farm-bench -n "$runs" --timeout 1800 --vs "sh -c 'rm -rf $work/old; exec $old $b $work/big.zrn >/dev/null'" \
           -- sh -c "rm -rf $work/new; exec $new $a $work/big.zrn >/dev/null" 2>&1)
  wall=$(echo "$line" | awk '/^A\/B wall/ {print $4}')
  cpu=$(echo "$line" | awk '/^A\/B cpu/ {print $4}')
  printf '%-22s %10s %10s\n' "${mode//@/DIR}" "$wall" "$cpu"
done
