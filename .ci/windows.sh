#!/usr/bin/env bash
# The Windows executable: cross-builds davore.exe with mingw-w64 (static C
# and C++ runtimes), checks that it needs no DLL beyond the system's own, and
# runs the end-to-end table (built natively) against it under wine, with the
# same expected outputs as on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh  # what the native build of the tests needs
need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine wine64)
[ -e /usr/x86_64-w64-mingw32/lib/libz.a ] || need+=(libz-mingw-w64-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  # Without the recommended extras (fonts, 32-bit loader, graphics
  # libraries): a console program needs none of them.
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
fi

echo "== cross-build davore.exe"
cmake --workflow --preset windows --fresh
exe=$PWD/build-windows/davore.exe
dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "davore.exe imports:" $dlls
for dll in $dlls; do
  case $dll in
    kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ws2_32.dll | shell32.dll | ucrtbase.dll | api-ms-win-*) ;;
    *) echo "davore.exe needs $dll, which a plain Windows does not have"; exit 1 ;;
  esac
done

echo "== the end-to-end table, built natively"
cmake --preset release
cmake --build --preset release --target e2eTests

echo "== run it against davore.exe under wine"
export WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# wine turns the command line's bytes into the Unicode that Windows programs
# get by the locale's character set: the tests' file names are UTF-8.
export LC_ALL=C.UTF-8
wineboot --init >/dev/null 2>&1 || true
# One wine server for the whole run instead of one per program started: end
# the one that set up the prefix, start one that stays, and end it at exit.
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k || true' EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)
got=$(wine "$exe" --version)
[ "$got" = "davore $version" ] || { echo "wine davore.exe --version said '$got'"; exit 1; }
export DAVORE_UNDER_TEST="wine '$exe'" DAVORE_UNDER_TEST_SYSTEM=windows
# Now and then wine fails to start a program at all (no output, status 1,
# about once in a few hundred starts, whatever the program). Rows that fail
# are run once more on their own; a row that fails twice fails the run.
log=build-windows/e2e-wine.log
if ! ./build/tests/e2eTests --gtest_brief=1 2>&1 | tee "$log"; then
  failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sort -u | paste -sd: -)
  [ -n "$failed" ] || exit 1
  echo "== once more, the rows that failed: $failed"
  ./build/tests/e2eTests --gtest_brief=1 --gtest_filter="$failed"
fi
