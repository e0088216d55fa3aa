#!/bin/sh
# Installs what the browser tests drive Chromium with (package.json and
# package-lock.json beside this script) into the folder given, never into
# the source tree. Where npm cannot reach its registry it says so and
# succeeds: the browser tests then skip with that message.
#   sh tests/js/installBrowserDeps.sh BUILD/jsdeps
set -u
here=$(cd "$(dirname "$0")" && pwd)
to=$1
mkdir -p "$to"
if [ -f "$to/node_modules/puppeteer-core/package.json" ] && cmp -s "$here/package-lock.json" "$to/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$to/"
if ! (cd "$to" && timeout 300 npm ci --no-audit --no-fund --loglevel=error >npm.log 2>&1); then
  echo "npm could not install puppeteer-core (see $to/npm.log): the browser tests will skip"
  rm -rf "$to/node_modules"
fi
exit 0
