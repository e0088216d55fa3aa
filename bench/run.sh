#!/usr/bin/env bash
# Builds the decoder optimised and runs the benchmark: a 100 MB recording from
# the generator, decoded in each mode and exported side by side with cat, and
# the inertial line formatter against snprintf.
#
#   bash bench/run.sh [ROUNDS] [BASELINE_REV]
#
# With BASELINE_REV (a git revision), that revision's decoder is built too and
# timed in the same rounds, for before-and-after ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"; git worktree remove --force "$work-baseline" 2>/dev/null || true' EXIT
baseline=()
if [ $# -ge 2 ]; then
  git worktree add -q --detach "$work-baseline" "$2"
  cmake -S "$work-baseline" -B "$work-baseline/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDAVORE_TESTS=OFF >/dev/null
  cmake --build "$work-baseline/build" --target davore >/dev/null
  baseline=("$work-baseline/build/davore")
fi
./build-bench/bench/benchRunner "$PWD/build-bench" "$work" "${1:-7}" "${baseline[@]}"
