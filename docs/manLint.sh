#!/bin/sh
# Renders each manual page given with groff, and lints it with mandoc where
# mandoc is installed; any warning is a failure.
status=0
command -v groff >/dev/null || { echo "groff is needed to check the manual pages"; exit 1; }
for page in "$@"; do
    [ -f "$page" ] || { echo "$page: missing"; status=1; continue; }
    out=$(groff -t -ww -man -z "$page" 2>&1)
    if [ -n "$out" ]; then
        printf 'groff on %s:\n%s\n' "$page" "$out"
        status=1
    fi
    if command -v mandoc >/dev/null; then
        out=$(mandoc -T lint -W warning "$page" 2>&1)
        if [ -n "$out" ]; then
            printf 'mandoc on %s:\n%s\n' "$page" "$out"
            status=1
        fi
    fi
done
exit $status
