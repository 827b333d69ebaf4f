"""The wheel's build steps that pyproject.toml cannot say: the version, taken from the CMake
project so that every package of the project has the same one, and the C ABI's shared library,
built with CMake from the repository this folder belongs to and put inside the package, where
_native.py loads it before any copy on the system's library path.

Knobs (environment): CMAKE (the cmake program), ONDRELMOOR_CMAKE_ARGS (more configure arguments,
split on spaces), CMAKE_BUILD_PARALLEL_LEVEL (jobs; 2 by default)."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:  # setuptools 70.1 and later carry it; before, the wheel package did
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    from wheel.bdist_wheel import bdist_wheel

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent.parent  # the CMake project: the repository's root
LIBRARY_GLOB = "libondrelmoor_dat_c.so.*"


def project_version() -> str:
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*ondrelmoor_dat\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError(f"no project(ondrelmoor_dat VERSION ...) in {PROJECT / 'CMakeLists.txt'}")
    return found.group(1)


def build_c_abi(work: Path) -> Path:
    """Configures, builds and installs the C ABI alone (no tool, no tests) under `work`; answers
    the shared library under the name of its soname, the name the dynamic loader asks for."""
    cmake = os.environ.get("CMAKE", "cmake")
    if shutil.which(cmake) is None:
        raise RuntimeError("building this package needs CMake and a C++23 compiler (Debian: cmake g++)")
    build, stage = work / "cmake", work / "stage"
    configure = [cmake, "-S", str(PROJECT), "-B", str(build), "-D", "CMAKE_BUILD_TYPE=Release",
                 "-D", "ONDRELMOOR_BUILD_TESTS=OFF", "-D", "ONDRELMOOR_BUILD_TOOL=OFF",
                 "-D", "ONDRELMOOR_DAT_INSTALL=ON", "-D", "CMAKE_INSTALL_LIBDIR=lib"]
    if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    configure += os.environ.get("ONDRELMOOR_CMAKE_ARGS", "").split()
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    subprocess.run(configure, check=True)
    subprocess.run([cmake, "--build", str(build), "--target", "ondrelmoor_dat_c", "--parallel", jobs], check=True)
    shutil.rmtree(stage, ignore_errors=True)
    subprocess.run([cmake, "--install", str(build), "--prefix", str(stage), "--strip"], check=True)
    # The soname link (libondrelmoor_dat_c.so.0) points at the versioned file: keep that name
    # with the real file's bytes.
    links = [p for p in (stage / "lib").glob(LIBRARY_GLOB) if p.is_symlink()]
    if len(links) != 1:
        raise RuntimeError(f"expected one soname link {LIBRARY_GLOB} in {stage / 'lib'}, found {links}")
    return links[0]


class BuildWithLibrary(build_py):
    """The package's Python files, then the shared library beside them."""

    def run(self) -> None:
        super().run()
        work = Path(self.get_finalized_command("build").build_temp)
        library = build_c_abi(work.resolve())
        package = Path(self.build_lib) / "ondrelmoor_dat"
        for stale in package.glob("libondrelmoor_dat_c.so*"):
            stale.unlink()
        shutil.copyfile(library.resolve(), package / library.name)


class NativeDistribution(Distribution):
    """Not pure Python: the wheel goes to platlib and carries a platform tag."""

    def has_ext_modules(self) -> bool:
        return True


class PlatformWheel(bdist_wheel):
    """Tagged py3-none-PLATFORM: the library is reached through ctypes, so any Python 3 on the
    platform loads it, but only on that platform."""

    def finalize_options(self) -> None:
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self) -> tuple[str, str, str]:
        _, _, platform = super().get_tag()
        return "py3", "none", platform


setup(
    version=project_version(),
    distclass=NativeDistribution,
    cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel},
)
