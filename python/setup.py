# SPDX-License-Identifier: MIT
# Builds the module pdxbrowser with the project's CMake build (the engine is
# C++ in ../db), for the Python that runs this, and puts it where
# setuptools wants the extension. Needs cmake, a C++20 compiler, pybind11
# (pybind11-dev) and what the engine needs (libicu-dev).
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


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(pdxbrowser VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DPDX_BUILD_TESTS=OFF", "-DPDX_BUILD_GUI=OFF", "-DPDX_BUILD_PYTHON=ON",
                     "-DPython3_EXECUTABLE=" + sys.executable]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "pdxbrowser_python", "-j", jobs], check=True)
        built = sorted((build / "python").glob("pdxbrowser*.so"))
        if not built:
            raise RuntimeError("the build made no module under " + str(build / "python"))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(built[0], target)


setup(version=project_version(), ext_modules=[CMakeExtension("pdxbrowser")], cmdclass={"build_ext": CMakeBuild})
