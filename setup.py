"""The limitbook Python package: the CMake project, built by scikit-build
with only what the module needs, and installed as the package `limitbook`.

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation .
    python3 -m build --wheel --no-isolation          # dist/limitbook-*.whl
"""

import os
import pathlib
import re

from skbuild import setup

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    """The version CMakeLists.txt gives the project: the one place it is set."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"^project\(limitbook VERSION (\d+\.\d+\.\d+)", text, re.MULTILINE)
    if not match:
        raise RuntimeError("CMakeLists.txt: no 'project(limitbook VERSION X.Y.Z' line")
    return match[1]


# Both cores of a small machine, unless the caller chose.
os.environ.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))

setup(
    name="limitbook",
    version=project_version(),
    description="A small, exact and fast limit order book, with LOBSTER replays as NumPy arrays",
    long_description=(ROOT / "README.md").read_text(encoding="utf-8"),
    long_description_content_type="text/markdown",
    license="MIT",
    license_files=["LICENSE"],
    python_requires=">=3.8",
    install_requires=["numpy"],
    extras_require={"view": ["starlette", "uvicorn"]},
    packages=["limitbook", "limitbook.view"],
    package_dir={"limitbook": "python/limitbook", "limitbook.view": "python/limitbook/view"},
    package_data={"limitbook.view": ["static/*"]},
    entry_points={"console_scripts": ["limitbook-view = limitbook.view.cli:main"]},
    cmake_args=[
        "-DLIMITBOOK_PYTHON_PACKAGE=ON",
        "-DLIMITBOOK_BUILD_PYTHON=ON",
        "-DLIMITBOOK_BUILD_TESTS=OFF",
        "-DLIMITBOOK_BUILD_BENCHMARKS=OFF",
    ],
    classifiers=[
        "License :: OSI Approved :: MIT License",
        "Programming Language :: C++",
        "Programming Language :: Python :: 3",
        "Operating System :: POSIX :: Linux",
        "Topic :: Office/Business :: Financial :: Investment",
    ],
)
