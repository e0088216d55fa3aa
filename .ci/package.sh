#!/usr/bin/env bash
# The Debian package: builds it with CPack, installs it with dpkg (apt-get
# brings what it depends on, if anything is missing), checks the installed
# program, manual pages and sample from the package, and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
need=()
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)  # computes the package's dependencies
command -v file >/dev/null || need+=(file)                # CPack finds the executables with it
command -v man >/dev/null || need+=(man-db)
command -v gzip >/dev/null || need+=(gzip)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}"
fi

echo "== build the package"
rm -f build-package/davore_*.deb
cmake --workflow --preset deb --fresh
debs=(build-package/davore_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one davore_*.deb in build-package"; exit 1; }
deb=${debs[0]}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

# What the control file must say: the name, the project's version, this
# machine's architecture, and dependencies that dpkg-shlibdeps computed.
fail() { echo "package check failed: $*"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = davore ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture"
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "Depends has no computed libc6 version"
# The NetCDF library is only recommended: the NetCDF module alone uses it.
if dpkg-deb -f "$deb" Depends | grep -q 'libnetcdf'; then fail "Depends names libnetcdf"; fi
dpkg-deb -f "$deb" Recommends | grep -q 'libnetcdf[0-9]* (>=' || fail "Recommends has no computed libnetcdf version"
# (The listing is read whole first: grep -q stops reading at its match,
# which would fail the pipeline with a broken pipe.)
contents=$(dpkg-deb --contents "$deb")
grep -q ' \./usr/lib/davore/davore-netcdf\.so$' <<<"$contents" || fail "the NetCDF module is not in the package"

echo "== install it"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg -i "$deb"; then
  apt-get update
  apt-get install -y -f
fi
trap 'dpkg -r davore >/dev/null' EXIT
[ "$(dpkg-query -W -f '${Status}' davore)" = "install ok installed" ] || fail "dpkg does not list davore as installed"

echo "== run it from the package"
hash -r
[ "$(command -v davore)" = /usr/bin/davore ] || fail "davore is not /usr/bin/davore"
davore --version
[ "$(davore --version)" = "davore $version" ] || fail "davore --version"
man -w davore
[ "$(man -w davore)" = /usr/share/man/man1/davore.1.gz ] || fail "man -w davore"
[ "$(man -w zarnsim)" = /usr/share/man/man1/zarnsim.1.gz ] || fail "man -w zarnsim"
page=$(MANPAGER=cat man davore 2>/dev/null) || fail "man davore"
[[ $page == *"decode the binary log files"* ]] || fail "man davore shows no page"
sample=$(davore -t /usr/share/doc/davore/dive.zrn) || fail "davore on the installed sample"
[[ $sample == *"data records in 300.000 seconds"* ]] || fail "the installed sample's totals"
zarnsim -s 5 -o "$(mktemp -d)/five.zrn" || fail "zarnsim"
if ldd /usr/bin/davore | grep -q netcdf; then fail "/usr/bin/davore links the NetCDF library"; fi
ncdir=$(mktemp -d)
davore --netcdf "$ncdir" /usr/share/doc/davore/dive.zrn || fail "davore --netcdf from the package"
[ -s "$ncdir/dive.nc" ] || fail "davore --netcdf wrote no file"
[ -f /usr/share/bash-completion/completions/davore ] || fail "bash completion"
dpkg-deb -f "$deb" Depends | grep -q 'python3-pandas' || fail "Depends lacks the Python module's python3-pandas"
module=$(cd / && /usr/bin/python3 -c "import davore; print(davore.read('/usr/share/doc/davore/dive.zrn'))") ||
  fail "import davore from the package"
[[ $module == *"inertial 7500"* ]] || fail "the Python module on the installed sample"
echo "package: all checks passed"
