"""The module as a user installs it where notebooks live: pip into a fresh
virtual environment from a copy of the sources, with no network; and its
type stubs, checked by mypy on the documentation's examples and against the
module itself."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import davore

from test_davore import SAMPLE

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(davore.__file__).parent  # the build folder's, with the stubs
DOCS = [ROOT / "README.md", ROOT / "docs" / "python.md"]


def have(module):
    return subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode == 0


def copy_sources(to):
    """The project's sources, without build folders or the page's packages."""
    def ignore(folder, names):
        return [n for n in names if n.startswith(("build", ".git")) or n in ("node_modules", "__pycache__")]
    shutil.copytree(ROOT, to, ignore=ignore)


@pytest.mark.skipif(not (have("venv") and have("pybind11") and have("setuptools") and have("ensurepip")),
                    reason="python3-venv, python3-pybind11 and python3-setuptools are needed")
def test_pip_installs_the_module_into_a_fresh_venv(tmp_path):
    src = tmp_path / "src"
    copy_sources(src)
    venv = tmp_path / "v"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    # No index to reach: whatever pip would fetch fails at once.
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", CCACHE_BASEDIR=str(src))
    if shutil.which("ccache"):
        env["CMAKE_ARGS"] = "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", "-q", str(src)], check=True,
                   env=env, cwd=tmp_path)
    code = ("import sys, tempfile, davore, davore.dask\n"
            "assert davore.__file__.startswith(sys.prefix), davore.__file__\n"
            f"rec = davore.read({str(SAMPLE)!r}, euler=True)\n"
            "print(len(rec.inertial), rec.dive_count, sorted(rec.to_xarray()))\n"
            "out = tempfile.mkdtemp()\n"
            f"print(list(davore.dask.export([{str(SAMPLE)!r}], out, formats=('netcdf',))['status']))\n")
    out = subprocess.run([str(venv / "bin" / "python"), "-c", code], capture_output=True, text=True, env=env,
                         cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    expected = davore.read(SAMPLE)
    lines = out.stdout.splitlines()
    assert lines[0] == f"{len(expected.inertial)} {expected.dive_count} {sorted(expected.to_xarray())}"
    assert lines[1] == "['ok']"  # the NetCDF export's module was installed and found
    installed = next((venv / "lib").glob("python3*/site-packages/davore"))
    assert {"py.typed", "__init__.pyi", "dask.pyi"} <= {p.name for p in installed.iterdir()}


def examples(path):
    return re.findall(r"```python\n(.*?)```", path.read_text(), re.S)


@pytest.mark.skipif(not have("mypy"), reason="python3-mypy is needed")
def test_mypy_checks_the_documented_examples_against_the_stubs(tmp_path):
    blocks = [(doc, block) for doc in DOCS for block in examples(doc)]
    assert len(blocks) >= 7
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n"
                      "[mypy-pandas.*,dask.*,distributed.*,matplotlib.*,netCDF4.*]\nignore_missing_imports = True\n")
    files = []
    for i, (doc, block) in enumerate(blocks):
        f = tmp_path / f"{doc.stem}_{i}.py"
        f.write_text(block)
        files.append(str(f))
    # A mistake in an example is caught: the check is not vacuous.
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import davore\nrec = davore.read('x', densty=1030)\nrec.dives.nope()\n")
    env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
    run = lambda *f: subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(config),  # noqa: E731
                                     "--cache-dir", str(tmp_path / "cache"), *f], capture_output=True, text=True,
                                    env=env, cwd=tmp_path)
    checked = run(*files)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    caught = run(str(wrong))
    assert caught.returncode == 1 and 'Unexpected keyword argument "densty"' in caught.stdout, caught.stdout


@pytest.mark.skipif(not have("mypy"), reason="python3-mypy is needed")
def test_the_stubs_match_the_module(tmp_path):
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n[mypy-pandas.*,dask.*,distributed.*]\nignore_missing_imports = True\n")
    env = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
    run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "davore", "--mypy-config-file", str(config)],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert run.returncode == 0, run.stdout + run.stderr
