"""Builds the lzhfilter package with the project's own CMake build: the
_lzhfilter extension and the filter library it loads, both put inside the
package.  It builds from the source tree this folder lies in (pip builds a
local folder in place), with the C++ compiler, CMake and pybind11 that
the project's README names.

    pip install --no-build-isolation ./python
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(lzhfilter VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Runs CMake for the extension and the filter, then copies both into
    the package being built."""

    def build_extension(self, ext: Extension) -> None:
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DLZHF_BUILD_TESTS=OFF", "-DLZHF_BUILD_PYTHON=ON", "-DLZHF_PYTHON=" + sys.executable]
        try:
            import pybind11  # pybind11 from an index brings its CMake files with it

            configure.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass  # Debian's pybind11-dev puts them where CMake looks
        subprocess.run(configure, check=True)
        jobs = str(self.parallel or os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "-j", jobs, "--target", "_lzhfilter", "lzhfilter"],
                       check=True)
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).parent
        target.mkdir(parents=True, exist_ok=True)
        for extension in (build / "python" / "lzhfilter").glob("_lzhfilter*.so"):
            shutil.copy2(extension, target / extension.name)
        # The package looks for the filter beside itself first, by its soname.
        version = project_version()
        shutil.copy2(build / ("liblzhfilter.so." + version), target / ("liblzhfilter.so." + version.split(".")[0]))

setup(
    version=project_version(),
    ext_modules=[Extension("lzhfilter._lzhfilter", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
