"""The Python package zishi, built by the project's CMake (pybind11).

    pip install --no-build-isolation .

The version is the library header's.  The models are not part of the
package: the module finds them as the command does ($ZISHI_MODELS, or an
installed share/zishi/models).
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    header = open(os.path.join(ROOT, "include", "zishi", "zishi.h"), encoding="utf-8").read()
    return re.search(r'#define ZISHI_VERSION_STRING "([^"]+)"', header).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = str(min(os.cpu_count() or 1, 8))
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DZISHI_TESTS=OFF", "-DZISHI_BENCH=OFF",
                        "-DZISHI_INSTALL_MODELS=OFF", "-DZISHI_WERROR=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "zishi_python", "-j", jobs], check=True)
        built = [f for f in os.listdir(os.path.join(build, "python", "zishi")) if f.startswith("_zishi")]
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build, "python", "zishi", built[0]), target)


setup(
    name="zishi",
    version=version(),
    description="Recognition of printed Chinese characters and pages",
    packages=["zishi"],
    package_dir={"": "python"},
    ext_modules=[Extension("zishi._zishi", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    install_requires=["numpy"],
    python_requires=">=3.9",
    zip_safe=False,
)
