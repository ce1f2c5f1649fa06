"""Builds the Python package with the C library it runs on inside it.

`pip install --no-build-isolation .` runs this through setuptools: CMake builds
libexprparser_c.so (the target alone, tests and window off) in a folder under
build/pip, and the library is copied into the package beside __init__.py, where the
package looks first. EXPRPARSER_PREBUILT_LIBRARY, when set, names a library already
built (the release build's, for the package test) to take instead of building one.
The version is the CMake project's, written into the package as _version.py.
"""
import os
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = os.path.join("build", "pip")  # beside the CMake presets' folders, not in them


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as cmake:
        match = re.search(r"^project\(ExprParser\s+VERSION\s+([0-9.]+)", cmake.read(), re.M)
    if match is None:
        raise RuntimeError("CMakeLists.txt: no project(ExprParser VERSION ...)")
    return match.group(1)


class PackageWithLibrary(Distribution):
    """A package with a compiled library in it: its wheel is for this platform."""

    def has_ext_modules(self):
        return True


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "exprparser")
        shutil.copyfile(self.library(), os.path.join(package, "libexprparser_c.so"))
        with open(os.path.join(package, "_version.py"), "w", encoding="utf-8") as out:
            out.write(f'# Written by setup.py: the project\'s version.\n'
                      f'__version__ = "{self.distribution.get_version()}"\n')

    def library(self):
        prebuilt = os.environ.get("EXPRPARSER_PREBUILT_LIBRARY")
        if prebuilt:
            if not os.path.isfile(prebuilt):
                raise RuntimeError(f"EXPRPARSER_PREBUILT_LIBRARY: no file {prebuilt}")
            return prebuilt
        folder = os.path.join(os.path.abspath(self.get_finalized_command("build").build_temp),
                              "cmake")
        configure = ["cmake", "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                     "-DEXPRPARSER_TESTS=OFF", "-DEXPRPARSER_BENCH=OFF", "-DEXPRPARSER_GUI=OFF"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", folder, "--target", "exprparser_c"], check=True)
        return os.path.join(folder, "libexprparser_c.so")


os.makedirs(BUILD_BASE, exist_ok=True)  # egg_info wants its folder made
setup(
    version=project_version(),
    package_dir={"": "python"},
    packages=["exprparser"],
    package_data={"exprparser": ["py.typed"]},  # type hints: PEP 561's marker
    distclass=PackageWithLibrary,
    cmdclass={"build_py": BuildWithLibrary},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
