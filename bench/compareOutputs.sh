#!/usr/bin/env bash
# Builds davore at two git revisions and checks that they write the same
# bytes: every output of a table of inputs and modes, standard output,
# standard error and exit status included.
#
#   bash bench/compareOutputs.sh REV_A REV_B      e.g.  041ffba HEAD
#
# Prints one line per difference ("DIFF ..."), then a one-line tally; exits 0
# when everything is the same, 1 when anything differs, 2 when it cannot run
# (a revision that does not build, a missing tool).
#
# Each revision is checked out in a temporary detached worktree and built
# there (Release, without the tests and the Python module; with the NetCDF
# export where pkg-config finds its libraries and ncdump is there), targets
# davore and zarnsim only. The built programs are kept by commit under
# $DAVORE_COMPARE_CACHE (default: build-compare/ in this checkout), so that
# a second comparison with the same revision does not build it again; set
# DAVORE_COMPARE_CACHE=none to build both every time.
#
# Inputs: examples/dive.zrn, every file of fuzz/corpus/, and two recordings
# made by revision A's zarnsim (revision B's must make the same bytes): ten
# minutes with a dive, and five minutes damaged (left-out seconds and runs of
# unknown bytes from zarnsim, then more unknown bytes, a record cut short and
# a truncated end spliced in here).
#
# Modes, for each input: the text modes (default, -d, -t, -s, -p, -e 0.05
# -d), --summary with and without --json, --csv with and without --euler,
# --report and --netcdf; on the ten-minute recording the depth options, one
# at a time and together; several inputs in one run (one of them missing
# too); usage errors, --help and --version.
#
# NetCDF files and review pages are compared byte for byte when one
# program's two runs of the same input give the same bytes (checked first);
# otherwise the NetCDF files by their `ncdump -s` text, and the pages by
# their text with the compressed series cut out and by those series'
# decompressed bytes. Where a page differs, the line says which of the two
# parts does. A NetCDF file's history starts with the time of the export, to
# the second: runs whose files differ and whose export times differ are made
# again (up to five times), so that the two are compared made in the same
# second.
set -euo pipefail

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
[[ $# -eq 2 && $1 != -* && $2 != -* ]] || usage

repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
resolve() {
  git -C "$repo" rev-parse --verify --quiet "$1^{commit}" || {
    echo "compareOutputs: no such revision: $1" >&2
    exit 2
  }
}
shaA=$(resolve "$1")
shaB=$(resolve "$2")
nameA="$1 (${shaA:0:7})"
nameB="$2 (${shaB:0:7})"

for tool in cmake python3 cmp; do
  command -v "$tool" >/dev/null || { echo "compareOutputs: $tool is needed" >&2; exit 2; }
done
python=/usr/bin/python3
[[ -x $python ]] || python=$(command -v python3)
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
netcdf=OFF
if command -v ncdump >/dev/null && command -v pkg-config >/dev/null &&
  pkg-config --exists netcdf hdf5 libdeflate 2>/dev/null; then
  netcdf=ON
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/compareOutputs.XXXXXX")
trees=()
# shellcheck disable=SC2317 # called by the trap
cleanup() {
  for t in "${trees[@]}"; do git -C "$repo" worktree remove --force "$t" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- Building ---------------------------------------------------------------

cache=${DAVORE_COMPARE_CACHE:-$repo/build-compare}
compiler=$("${CXX:-c++}" --version 2>/dev/null | head -n 1 || true)
buildKey=$(printf '%s|%s|%s' "$netcdf" "${CXX:-c++}" "$compiler" | cksum | cut -d' ' -f1)

# Builds revision $1 (a commit); sets `built` to the folder that holds its
# davore, its NetCDF module and its zarnsim.
built=
build() {
  local sha=$1 bin tree
  if [[ $cache != none ]]; then
    bin=$cache/$sha-$buildKey
    if [[ -x $bin/davore && -x $bin/zarnsim ]]; then
      echo "compareOutputs: ${sha:0:7} built before, in $bin" >&2
      built=$bin
      return
    fi
  else
    bin=$work/bin-$sha
  fi
  tree=$work/tree-$sha
  trees+=("$tree")
  echo "compareOutputs: building ${sha:0:7} (log: $tree.log)" >&2
  git -C "$repo" worktree add --quiet --detach "$tree" "$sha"
  if ! { cmake -S "$tree" -B "$tree/build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DDAVORE_TESTS=OFF -DDAVORE_PYTHON=OFF -DDAVORE_NETCDF=$netcdf &&
    nice cmake --build "$tree/build" --target davore zarnsim; } >"$tree.log" 2>&1; then
    tail -n 30 "$tree.log" >&2
    echo "compareOutputs: ${sha:0:7} does not build" >&2
    exit 2
  fi
  # Into place whole, so that a folder there is always complete.
  local part=$bin.part.$$
  mkdir -p "$part"
  cp "$tree/build/davore" "$tree/build/zarnsim" "$part/"
  if [[ -e $tree/build/davore-netcdf.so ]]; then cp "$tree/build/davore-netcdf.so" "$part/"; fi
  rm -rf "$bin"
  mv "$part" "$bin"
  git -C "$repo" worktree remove --force "$tree" >/dev/null 2>&1 || true
  built=$bin
}

build "$shaA"
binA=$built
if [[ $shaB != "$shaA" ]]; then build "$shaB"; fi
binB=$built

# --- Inputs -----------------------------------------------------------------

in=$work/in
mkdir -p "$in/corpus"
cp "$repo/examples/dive.zrn" "$in/"
cp "$repo"/fuzz/corpus/* "$in/corpus/"

# The same recording from both generators: A's is used.
simulate() {
  local name=$1
  shift
  "$binA/zarnsim" "$@" -o "$in/$name"
  "$binB/zarnsim" "$@" -o "$work/$name.B"
  cmp -s "$in/$name" "$work/$name.B" || echo "DIFF zarnsim $*: the two generators' recordings differ" >>"$work/early"
}
: >"$work/early"
simulate sim.zrn -s 600 -S 3
simulate raw.zrn -s 300 -S 11 -g 3 -j 25
# Unknown bytes a third of the way in, nine bytes cut out two thirds of the
# way in (a record cut short) and the last eleven bytes gone (a truncated
# end).
size=$(wc -c <"$in/raw.zrn")
third=$((size / 3))
(
  set +o pipefail # tail stops on a broken pipe once head has its bytes
  head -c "$third" "$in/raw.zrn"
  printf '\x7f\x00\xee\xee\x13\xff'
  tail -c +$((third + 1)) "$in/raw.zrn" | head -c "$third"
  tail -c +$((2 * third + 10)) "$in/raw.zrn" | head -c -11
) >"$in/damaged.zrn"
rm "$in/raw.zrn"

# --- The table of runs ------------------------------------------------------

# One run a line: a label, then the arguments, tab-separated. "out" is the
# output folder, relative to the run's own working folder.
cases=$work/cases
: >"$cases"
addCase() {
  local IFS=$'\t'
  printf '%s\n' "$*" >>"$cases"
}
modes=("" "-d" "-t" "-s" "-p" "-e 0.05 -d" "--summary" "--summary --json" "--csv out" "--csv out --euler"
  "--report out")
[[ $netcdf == ON ]] && modes+=("--netcdf out")
inputs=("$in/dive.zrn" "$in/sim.zrn" "$in/damaged.zrn" "$in"/corpus/*)
for input in "${inputs[@]}"; do
  for mode in "${modes[@]}"; do
    # shellcheck disable=SC2086 # the mode is its words
    addCase "${input#"$in"/}${mode:+ $mode}" $mode "$input"
  done
done
depth="--surface-bar 1.01325 --dive-threshold 2 --density 1000"
depthModes=("--summary" "--summary --json" "--csv out" "--csv out --euler" "--report out")
[[ $netcdf == ON ]] && depthModes+=("--netcdf out --euler")
for mode in "${depthModes[@]}"; do
  for option in "--surface-bar 1.01325" "--dive-threshold 2" "--density 1000" "$depth"; do
    # shellcheck disable=SC2086
    addCase "sim.zrn $mode $option" $mode $option "$in/sim.zrn"
  done
done
several=("$in/dive.zrn" "$in/sim.zrn" "$in/damaged.zrn" "$in/corpus/pressure")
severalModes=("" "-d" "-t" "--summary" "--summary --json" "--csv out" "--csv out --names path" "--report out"
  "--report out $depth")
[[ $netcdf == ON ]] && severalModes+=("--netcdf out")
for mode in "${severalModes[@]}"; do
  # shellcheck disable=SC2086
  addCase "several inputs${mode:+ $mode}" $mode "${several[@]}"
  # shellcheck disable=SC2086
  addCase "several inputs, one missing${mode:+, $mode}" $mode "$in/dive.zrn" "$in/no such file.zrn" "$in/sim.zrn"
done
# Usage and its errors.
addCase "no arguments"
addCase "-h" -h
addCase "--help" --help
addCase "--version" --version
addCase "--json without --summary" --json "$in/dive.zrn"
addCase "-d with --csv" -d --csv out "$in/dive.zrn"
addCase "--euler alone" --euler "$in/dive.zrn"
addCase "--density -1" --summary --density -1 "$in/dive.zrn"
addCase "-e not a number" -e x --summary "$in/dive.zrn"
addCase "an unknown option" --bogus "$in/dive.zrn"
addCase "--csv with an empty folder name" --csv "" "$in/dive.zrn"

# --- Running and comparing -------------------------------------------------

cat "$work/early"
earlyDiffs=$(grep -c . "$work/early" || true)
cat >"$work/compare.py" <<'EOF'
import base64, os, re, shutil, subprocess, sys, zlib
from concurrent.futures import ThreadPoolExecutor

work, bin_a, bin_b, netcdf, early, name_a, name_b = sys.argv[1:8]
cases = [line.rstrip("\n").split("\t") for line in open(os.path.join(work, "cases"), encoding="utf-8")]
PAYLOAD = re.compile(rb'"data":"([A-Za-z0-9+/=]*)"')
# The NetCDF history starts with the time of the export, to the second.
HISTORY = re.compile(rb"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ davore ")
runs = 0


def run(binary, folder, args):
    """Runs the program in folder/cwd, called "davore" (argv[0], which the
    NetCDF history records); its streams and status go to files beside."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "cwd"))
    with open(os.path.join(folder, "stdout"), "wb") as out, open(os.path.join(folder, "stderr"), "wb") as err:
        status = subprocess.run(["davore"] + args, executable=os.path.join(binary, "davore"),
                                cwd=os.path.join(folder, "cwd"), stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err).returncode
    with open(os.path.join(folder, "status"), "w") as f:
        f.write("%d\n" % status)


def run_both(pool, args, folder_a, folder_b, bin_first=bin_a, bin_second=bin_b):
    global runs
    runs += 2
    for f in [pool.submit(run, bin_first, folder_a, args), pool.submit(run, bin_second, folder_b, args)]:
        f.result()


def first_diff(a, b):
    """None for the same bytes, else where they first differ, with a little
    of each around it."""
    if a == b:
        return None
    n = min(len(a), len(b))
    i = 0
    step = 1 << 16  # whole blocks first
    while step:
        while i + step <= n and a[i:i + step] == b[i:i + step]:
            i += step
        step >>= 4
    if i == n:
        tail = "one ends there (A has %d bytes, B %d)" % (len(a), len(b))
    else:
        tail = "%r vs %r" % (a[max(0, i - 20):i + 30], b[max(0, i - 20):i + 30])
    return "at byte %d (line %d): %s" % (i, a.count(b"\n", 0, i) + 1, tail)


def inflate(text):
    raw = base64.b64decode(text, validate=True)
    try:
        return zlib.decompress(raw)
    except zlib.error:
        return zlib.decompress(raw, -15)


def page_parts(data):
    """The page with its series payloads cut out, and their decompressed bytes."""
    payloads = [m.group(1) for m in PAYLOAD.finditer(data)]
    return PAYLOAD.sub(b'"data":""', data), [inflate(p) for p in payloads]


def compare_page(a, b):
    """What differs between two review pages, or None."""
    if page_mode == "bytes" and a == b:
        return None
    try:
        text_a, data_a = page_parts(a)
        text_b, data_b = page_parts(b)
    except (ValueError, zlib.error) as e:
        return "page payload unreadable (%s); bytes differ %s" % (e, first_diff(a, b))
    found = []
    d = first_diff(text_a, text_b)
    if d:
        found.append("page text (series cut out) differs " + d)
    if len(data_a) != len(data_b):
        found.append("page has %d series payloads in A, %d in B" % (len(data_a), len(data_b)))
    for k, (x, y) in enumerate(zip(data_a, data_b)):
        d = first_diff(x, y)
        if d:
            found.append("series payload %d (decompressed) differs %s" % (k, d))
    if not found and page_mode == "bytes":
        found.append("series compressed differently, the same data: bytes differ " + first_diff(a, b))
    return "; ".join(found) or None


def ncdump(path):
    done = subprocess.run(["ncdump", "-s", os.path.basename(path)], capture_output=True, cwd=os.path.dirname(path))
    return HISTORY.sub(b"(time of export) davore ", done.stdout + done.stderr)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def compare_file(path_a, path_b, rel):
    a, b = read(path_a), read(path_b)
    if rel.endswith(".nc") and nc_mode == "ncdump":
        d = first_diff(ncdump(path_a), ncdump(path_b))
        return "ncdump -s text differs " + d if d else None
    if rel.endswith(".html"):
        return compare_page(a, b)
    d = first_diff(a, b)
    if d and rel.endswith(".nc"):
        d += " (ncdump -s text %s)" % ("the same" if ncdump(path_a) == ncdump(path_b) else "differs too")
    return "differs " + d if d else None


def files(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def histories(cwd):
    """The export times in the NetCDF files of a run."""
    return sorted(HISTORY.findall(read(os.path.join(cwd, rel))) for rel in files(cwd) if rel.endswith(".nc"))


def compare_runs(run_a, run_b):
    """The differences between two runs, one line each."""
    problems = []
    for stream in ("status", "stdout", "stderr"):
        d = compare_file(os.path.join(run_a, stream), os.path.join(run_b, stream), stream)
        if d:
            problems.append("%s %s" % (stream, d))
    cwd_a, cwd_b = os.path.join(run_a, "cwd"), os.path.join(run_b, "cwd")
    in_a, in_b = files(cwd_a), files(cwd_b)
    for rel in sorted(in_a ^ in_b):
        problems.append("%s written by %s only" % (rel, "A" if rel in in_a else "B"))
    for rel in sorted(in_a & in_b):
        d = compare_file(os.path.join(cwd_a, rel), os.path.join(cwd_b, rel), rel)
        if d:
            problems.append("%s %s" % (rel, d))
    return problems, 3 + len(in_a | in_b)


def run_and_compare(pool, args, run_a, run_b, bin_first=bin_a, bin_second=bin_b):
    """Runs both and compares; runs again (up to five times) while NetCDF
    files differ in the second of their export time only."""
    for attempt in range(5):
        run_both(pool, args, run_a, run_b, bin_first, bin_second)
        problems, outputs = compare_runs(run_a, run_b)
        if not problems or nc_mode != "bytes":
            break
        if histories(os.path.join(run_a, "cwd")) == histories(os.path.join(run_b, "cwd")):
            break
    return problems, outputs


pool = ThreadPoolExecutor(max_workers=2)
sim = os.path.join(work, "in", "sim.zrn")
damaged = os.path.join(work, "in", "damaged.zrn")
# Whether one program's two runs of the same input write the same bytes.
nc_mode = page_mode = "bytes"
if netcdf == "ON":
    twice, _ = run_and_compare(pool, ["--netcdf", "out", "--euler", sim, damaged],
                               os.path.join(work, "twice", "1"), os.path.join(work, "twice", "2"), bin_a, bin_a)
    nc_mode = "ncdump" if twice else "bytes"
else:
    nc_mode = "none"
twice, _ = run_and_compare(pool, ["--report", "out", sim, damaged],
                           os.path.join(work, "twice", "1"), os.path.join(work, "twice", "2"), bin_a, bin_a)
page_mode = "parts" if twice else "bytes"
sys.stderr.write("compareOutputs: NetCDF files compared by %s, review pages by %s\n" %
                 ({"bytes": "their bytes", "ncdump": "ncdump -s", "none": "(no NetCDF)"}[nc_mode],
                  {"bytes": "their bytes", "parts": "their text and their series"}[page_mode]))

compared = 0
diffs = int(early)
for n, case in enumerate(cases):
    label, args = case[0], case[1:]
    run_a = os.path.join(work, "run", "A")
    run_b = os.path.join(work, "run", "B")
    problems, outputs = run_and_compare(pool, args, run_a, run_b)
    compared += outputs
    for p in problems:
        print("DIFF [%s]: %s" % (label or "(no arguments)", p), flush=True)
    diffs += len(problems)

print("compareOutputs: %s vs %s: %d cases, %d runs, %d outputs compared, %s" %
      (name_a, name_b, len(cases), runs, compared, "%d differ" % diffs if diffs else "all the same"))
sys.exit(1 if diffs else 0)
EOF
status=0
"$python" "$work/compare.py" "$work" "$binA" "$binB" "$netcdf" "$earlyDiffs" "$nameA" "$nameB" || status=$?
exit $status
