#!/usr/bin/env bash
# Runs of davore exporting inputs of one name into one folder at once:
# checks that every set of files left is wholly one input's, and counts the
# runs that published nothing because another had published those names
# meanwhile (each must say so on standard error).
#
#   bash bench/raceStress.sh [RACES] [RUNS_AT_ONCE] [MODE]
#       e.g. bash bench/raceStress.sh 1000 3 --csv
#
# RACES: how many times (default 500); RUNS_AT_ONCE: runs started together,
# each with an input of its own (default 2); MODE: --csv (default) or
# --report (a NetCDF file records when and how it was made, so its bytes
# are not an export's alone). The programs are build/davore and build/zarnsim, or
# $DAVORE and $ZARNSIM. Prints a tally; exits 1 when any set was mixed, a
# file was left half-made, or a run failed without saying why.
set -u
races=${1:-500}
runs=${2:-2}
mode=${3:-"--csv"}
case $mode in --csv | --report) ;; *) echo "raceStress: MODE is --csv or --report" >&2; exit 2 ;; esac
here=$(cd "$(dirname "$0")/.." && pwd)
davore=${DAVORE:-$here/build/davore}
zarnsim=${ZARNSIM:-$here/build/zarnsim}
work=$(mktemp -d "${TMPDIR:-/tmp}/davore-race.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

sums=()
for ((k = 1; k <= runs; k++)); do
  mkdir -p "u$k" && "$zarnsim" -s 60 -r 50 -S "$k" -o "u$k/x.zrn" >/dev/null || exit 2
  "$davore" "$mode" "ref$k" "u$k/x.zrn" 2>/dev/null || exit 2
  sums+=("$(cat "ref$k"/* | cksum)")
done
files=$(ls -A ref1 | wc -l)

mixed=0 lost=0 silent=0 none=0 leftover=0
for ((i = 1; i <= races; i++)); do
  rm -rf out
  pids=()
  for ((k = 1; k <= runs; k++)); do
    "$davore" "$mode" out "u$k/x.zrn" 2>"e$k" &
    pids+=($!)
  done
  ok=0
  for ((k = 1; k <= runs; k++)); do
    if wait "${pids[$((k - 1))]}"; then
      ok=$((ok + 1))
    elif grep -q 'meanwhile' "e$k"; then
      lost=$((lost + 1))
    else
      silent=$((silent + 1))
      sed "s/^/race $i, run $k: /" "e$k" >&2
    fi
  done
  [[ $ok -gt 0 ]] || none=$((none + 1))
  [[ $(ls -A out | wc -l) -eq $files ]] || leftover=$((leftover + 1))
  sum=$(cat out/* | cksum)
  whole=0
  for s in "${sums[@]}"; do [[ $sum == "$s" ]] && whole=1; done
  [[ $whole -eq 1 ]] || mixed=$((mixed + 1))
done

echo "races=$races runs_at_once=$runs mode=$mode mixed_sets=$mixed runs_that_lost=$lost" \
     "failed_without_reason=$silent races_without_a_winner=$none wrong_file_count=$leftover"
[[ $mixed -eq 0 && $silent -eq 0 && $none -eq 0 && $leftover -eq 0 ]]
