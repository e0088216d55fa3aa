#!/usr/bin/env bash
# Builds the decoder optimised and runs the benchmark: a 100 MB recording from
# the generator, decoded in each mode side by side with cat, and the inertial
# line formatter against snprintf. Usage: bash bench/run.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build-bench/bench/benchRunner "$PWD/build-bench" "$work" "${1:-7}"
