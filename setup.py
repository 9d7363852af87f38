"""Builds the extension module with the project's CMake build (release
flags) and places it in the package; the metadata are in pyproject.toml."""

import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            [
                "cmake", "-S", str(ROOT), "-B", str(build_dir),
                "-DCMAKE_BUILD_TYPE=Release", "-DMORVANE_SANITIZE=OFF",
                f"-DMORVANE_MODULE_DIR={target.parent}",
                f"-DPYTHON_EXECUTABLE={sys.executable}",
            ],
            check=True,
        )
        jobs = self.parallel or os.cpu_count() or 1
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "morvane", "-j", str(jobs)], check=True)
        if not target.is_file():
            raise RuntimeError(f"the CMake build made no {target}")


setup(
    packages=["morvane"],
    package_dir={"": "python"},
    package_data={"morvane": ["*.pyi", "py.typed"]},
    ext_modules=[Extension("morvane.morvane", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # The CMake builds of scripts/build.sh use build/; the package build
    # keeps to a folder of its own.
    options={"build": {"build_base": "build-python"}},
)
