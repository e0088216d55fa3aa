#!/bin/sh
# Refreshes the charting library the review page embeds from npm:
#   sh third_party/uplot/refresh.sh [VERSION]
# then rebuild; the page carries these files inside itself.
set -eu
version=${1:-$(cat "$(dirname "$0")/VERSION")}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "uplot@$version" >/dev/null && tar xzf "uplot-$version.tgz")
cp "$work/package/dist/uPlot.iife.min.js" "$work/package/dist/uPlot.min.css" "$work/package/LICENSE" "$here/"
echo "$version" >"$here/VERSION"
