#!/usr/bin/env bash
# Renders a review page to a PNG with headless Chromium, 1200 pixels wide,
# the blank space under the page trimmed off. The page's script runs (on
# virtual time, so that it has drawn before the picture is taken); a
# fragment such as '#t=2026-12-17T23:53:00Z,2026-12-17T23:54:00Z' shows
# that window.
#
#   bash tools/screenshot.sh PAGE.html OUT.png [FRAGMENT]
#   bash tools/screenshot.sh    (the sample's page to docs/report-dive.png,
#                                and one minute of it to
#                                docs/report-dive-minute.png, with the
#                                davore in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

shot() {  # PAGE OUT [FRAGMENT]
  local page out
  page=$(realpath "$1")
  out=$2
  rm -rf "$work/profile" "$work/shot.png"
  # A fresh profile, and nothing that would reach the network.
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --hide-scrollbars --virtual-time-budget=20000 \
    --screenshot="$work/shot.png" --window-size=1200,4000 "file://$page${3:-}" >/dev/null 2>&1
  /usr/bin/python3 - "$work/shot.png" "$out" <<'PY'
import sys
from PIL import Image, ImageChops
im = Image.open(sys.argv[1]).convert("RGB")
box = ImageChops.difference(im, Image.new("RGB", im.size, (255, 255, 255))).getbbox()
bottom = min(im.height, box[3] + 16) if box else im.height
im.crop((0, 0, im.width, bottom)).save(sys.argv[2], optimize=True)
PY
}

if [ $# -eq 0 ]; then
  (cd "$root" && ./build/davore --report "$work" examples/dive.zrn)
  shot "$work/dive.html" "$root/docs/report-dive.png"
  shot "$work/dive.html" "$root/docs/report-dive-minute.png" '#t=2026-12-17T23:53:00Z,2026-12-17T23:54:00Z'
else
  shot "$1" "$2" "${3:-}"
fi
