#!/usr/bin/env bash
# Builds the decoder optimised and runs the benchmark: a 100 MB recording from
# the generator, decoded in each mode and exported side by side with cat, and
# the inertial line formatter against snprintf.
#
#   bash bench/run.sh [ROUNDS] [REV...]
#
# With git revisions, each one's decoder is built too and timed in the same
# rounds (with its exports, where it has them), for before-and-after ratios
# of each step.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
work=$(mktemp -d)
trees=()
cleanup() {
  rm -rf "$work"
  for t in "${trees[@]}"; do git worktree remove --force "$t" 2>/dev/null || true; done
}
trap cleanup EXIT
rounds=${1:-7}
shift || true
baselines=()
for rev in "$@"; do
  tree="$work-rev-$rev"
  git worktree add -q --detach "$tree" "$rev"
  trees+=("$tree")
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDAVORE_TESTS=OFF -DDAVORE_PYTHON=OFF >/dev/null
  cmake --build "$tree/build" --target davore >/dev/null
  baselines+=("$rev=$tree/build/davore")
done
./build-bench/bench/benchRunner "$PWD/build-bench" "$work" "$rounds" "${baselines[@]}"
