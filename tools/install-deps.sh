#!/usr/bin/env bash
# Installs the Debian packages that building and testing DAVORE need and a
# fresh machine lacks; does nothing when all are there. Run as root (or with
# sudo available). Usage: bash tools/install-deps.sh
set -euo pipefail

# package : a file or command that shows it is installed
wanted=(
  "cmake:/usr/bin/cmake"
  "ninja-build:/usr/bin/ninja"
  "g++:/usr/bin/g++"
  "clang:/usr/bin/clang++"
  "libgtest-dev:/usr/include/gtest/gtest.h"
  "nlohmann-json3-dev:/usr/include/nlohmann/json.hpp"
  "libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a"
  "python3:/usr/bin/python3"
  "python3-pandas:/usr/lib/python3/dist-packages/pandas/__init__.py"
  "pkg-config:/usr/bin/pkg-config"
  "libnetcdf-dev:/usr/include/netcdf.h"
  "libhdf5-dev:/usr/include/hdf5/serial/hdf5.h"
  "libdeflate-dev:/usr/include/libdeflate.h"
  "zlib1g-dev:/usr/include/zlib.h"
  "nodejs:/usr/bin/node"
  "npm:/usr/bin/npm"
  "netcdf-bin:/usr/bin/ncdump"
  "udunits-bin:/usr/bin/udunits2"
  "python3-netcdf4:/usr/lib/python3/dist-packages/netCDF4"
  "python3-xarray:/usr/lib/python3/dist-packages/xarray"
  "python3-pil:/usr/lib/python3/dist-packages/PIL/Image.py"
  "python3-dev:/usr/include/python3.11/Python.h"
  "pybind11-dev:/usr/include/pybind11/pybind11.h"
  "python3-numpy:/usr/lib/python3/dist-packages/numpy/__init__.py"
  "python3-pytest:/usr/lib/python3/dist-packages/pytest/__init__.py"
  "python3-venv:/usr/lib/python3.11/ensurepip/__init__.py"
  "python3-setuptools:/usr/lib/python3/dist-packages/setuptools/__init__.py"
  "python3-pybind11:/usr/lib/python3/dist-packages/pybind11/__init__.py"
  "python3-mypy:/usr/lib/python3/dist-packages/mypy/__init__.py"
  "python3-dask:/usr/lib/python3/dist-packages/dask/__init__.py"
  "python3-distributed:/usr/lib/python3/dist-packages/distributed/__init__.py"
  "chromium:/usr/bin/chromium"
  "groff-base:/usr/bin/groff"
  "mandoc:/usr/bin/mandoc"
)

need=()
for entry in "${wanted[@]}"; do
  pkg=${entry%%:*}
  probe=${entry#*:}
  [ -e "$probe" ] || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${need[@]}"
fi
