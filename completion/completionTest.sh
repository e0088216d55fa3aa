#!/usr/bin/env bash
# Checks the bash completion of davore and zarnsim: each row types a command
# line in a folder with a few files and compares what completion offers.
set -uo pipefail
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir out logs
touch dive.zrn deep.zrn -- -t
# shellcheck source=/dev/null
source "$script"

fails=0
# check EXPECTED WORD...: completes the last word of the command line WORD...
check() {
    local expected=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local fn
    fn=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
    if [[ $got != "$expected" ]]; then
        echo "FAIL: '$*' offered '$got', expected '$expected'"
        fails=$((fails + 1))
    fi
}

check "--help" davore --h
check "--names --netcdf" davore -d --n
check "--summary --surface-bar" davore --s
check "--calibration --csv" davore --c
check "--attr --calibration --csv --dba --dba-window --density --deployment --dive-min-seconds --dive-threshold --euler --from --help --json --names --netcdf --report --summary --surface-bar --threads --to --version --zoc-window" davore --summary --
check "--attr --calibration --csv --dba --dba-window --density --deployment --dive-min-seconds --dive-threshold --euler --from --help --json --names --netcdf --report --summary --surface-bar --threads --to --version --zoc-window -d -e -h -p -s -t" davore -
check "--dive-min-seconds --dive-threshold" davore --csv out --di
check "1025" davore --summary --density ""
check "10" davore --summary --dive-min-seconds ""
check "2" davore --summary --dba --dba-window ""
check "" davore --summary --surface-bar ""
check "" davore --x
check "logs out" davore --csv ""
check "out" davore --netcdf o
check "base path" davore --names ""
check "path" davore --names p
check "logs" davore --report l
check "0.02" davore -e ""
check "deep.zrn dive.zrn" davore d
check "deep.zrn dive.zrn" davore --summary --json d
check "-t" davore -- -
check "-t deep.zrn dive.zrn logs out" davore -d -- ""
check "--days --deployment --drift --files --help -M -S -g -h -j -m -o -r -s" zarnsim -
check "dive.zrn" zarnsim -o di
check "" zarnsim -s ""

if ((fails > 0)); then
    echo "$fails completion check(s) failed"
    exit 1
fi
echo "completion: all checks passed"
