#!/bin/sh
# Every option that a program's usage text names is described in its manual
# page and offered by the bash completion.
#   optionsDocumented.sh PROGRAM HELP-OPTION MANPAGE COMPLETION
program=$1 helpOption=$2 page=$3 completion=$4
usage=$("$program" "$helpOption" 2>&1)
opts=$(printf '%s\n' "$usage" | grep -oE '(^|[[:space:][])--?[a-z][a-z-]*' | sed 's/^[[:space:][]*//' | sort -u)
[ -n "$opts" ] || { echo "no options found in: $program $helpOption"; exit 1; }
status=0
for opt in $opts; do
    # In man(7) source a minus sign is written \-.
    escaped=$(printf '%s' "$opt" | sed 's/-/\\-/g')
    if ! grep -qF -- "$escaped" "$page"; then
        echo "$opt: named by '$program $helpOption' but not in $page"
        status=1
    fi
    if ! grep -qE -- "[\" ]$opt[\" ]" "$completion"; then
        echo "$opt: named by '$program $helpOption' but not offered by $completion"
        status=1
    fi
done
exit $status
