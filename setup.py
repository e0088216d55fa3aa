"""The compiled part of the Python module, built by the project's own CMake
build (the library, the bindings and the NetCDF export's module) and put in
the package beside its Python files; pyproject.toml holds the rest.

    python3 -m venv --system-site-packages v && v/bin/pip install --no-build-isolation .

CMAKE_ARGS (split on spaces) is added to CMake's configure command, e.g.
CMAKE_ARGS=-DDAVORE_NETCDF=OFF for a machine without the NetCDF library."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(davore VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DDAVORE_TESTS=OFF",
                     f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
                     # The NetCDF module beside the compiled module, found
                     # through its run path ($ORIGIN) wherever it is installed.
                     "-DDAVORE_PYTHON_DIR=python", "-DDAVORE_NETCDF_MODULE_DIR=python/davore",
                     "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += os.environ.get("CMAKE_ARGS", "").split()
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_davore", "-j", str(os.cpu_count() or 1)],
                       check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        built = next((build / "python" / "davore").glob("_davore*.so"))
        shutil.copyfile(built, target)
        netcdf = build / "davore-netcdf.so"
        if netcdf.exists():
            shutil.copyfile(netcdf, target.parent / netcdf.name)


setup(version=version(), ext_modules=[Extension("davore._davore", sources=[])], cmdclass={"build_ext": CMakeBuild})
