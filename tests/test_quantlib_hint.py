"""A machine without QuantLib's development files: the set-up and the native
builds say in one line what installs them, instead of pkg-config's search
and CMake's trace."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
INSTALL = "apt-get install libquantlib0-dev"


def fake_pkg_config(folder: Path, status: int) -> Path:
    """A folder holding a pkg-config that answers every question with
    ``status``, to put first on PATH."""
    folder.mkdir()
    tool = folder / "pkg-config"
    tool.write_text(f"#!/bin/sh\nexit {status}\n")
    tool.chmod(0o755)
    return folder


def check(env: dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run(
        ["bash", str(ROOT / "scripts" / "setup.sh"), "--check-quantlib"],
        capture_output=True,
        text=True,
        timeout=60,
        env=env,
        stdin=subprocess.DEVNULL,
    )


def empty_search_path(folder: Path) -> dict[str, str]:
    """pkg-config searching ``folder`` (empty) instead of the system's own."""
    folder.mkdir(exist_ok=True)
    return {**os.environ, "PKG_CONFIG_LIBDIR": str(folder), "PKG_CONFIG_PATH": str(folder)}


@pytest.mark.parametrize("how", ["empty search path", "fake pkg-config"])
def test_the_setup_names_the_package_in_one_line(tmp_path, how):
    if how == "empty search path":
        if shutil.which("pkg-config") is None:
            pytest.skip("no pkg-config here to point at an empty folder")
        env = empty_search_path(tmp_path / "empty")
    else:
        env = {**os.environ, "PATH": f"{fake_pkg_config(tmp_path / 'bin', 1)}{os.pathsep}{os.environ['PATH']}"}
    done = check(env)
    assert done.returncode == 1 and done.stdout == ""
    (line,) = done.stderr.splitlines()
    assert line.startswith("setup: QuantLib's development files are missing") and INSTALL in line, line


def test_the_setup_check_passes_where_quantlib_is_found(tmp_path):
    env = {**os.environ, "PATH": f"{fake_pkg_config(tmp_path / 'bin', 0)}{os.pathsep}{os.environ['PATH']}"}
    done = check(env)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")


def test_the_setup_without_pkg_config_names_both_packages(tmp_path):
    """PATH holds only what the check runs besides the shell's builtins."""
    tools = tmp_path / "bin"
    tools.mkdir()
    for name in ("dirname", "id"):
        (tools / name).symlink_to(shutil.which(name))
    done = subprocess.run(
        [shutil.which("bash"), str(ROOT / "scripts" / "setup.sh"), "--check-quantlib"],
        capture_output=True,
        text=True,
        timeout=60,
        env={"PATH": str(tools), "HOME": str(tmp_path)},
        stdin=subprocess.DEVNULL,
    )
    assert done.returncode == 1
    (line,) = done.stderr.splitlines()
    assert "pkg-config is missing" in line and "apt-get install pkg-config libquantlib0-dev" in line, line


def test_a_native_build_without_quantlib_stops_with_the_install_line(tmp_path):
    """A project that takes the shared flags, as module/, siblings/ and
    analytics/ do, configured where pkg-config finds no QuantLib."""
    cmake = shutil.which("cmake", path=str(Path(sys.executable).parent)) or shutil.which("cmake")
    if cmake is None:
        pytest.skip("no cmake")
    project = tmp_path / "project"
    project.mkdir()
    (project / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.21)\nproject(probe LANGUAGES CXX)\n"
        f'include("{ROOT / "cmake" / "corvane_native.cmake"}")\n'
    )
    done = subprocess.run(
        [cmake, "-S", str(project), "-B", str(tmp_path / "build"), f"-DPython_EXECUTABLE={sys.executable}"],
        capture_output=True,
        text=True,
        timeout=120,
        env=empty_search_path(tmp_path / "empty"),
    )
    assert done.returncode != 0
    errors = done.stderr.splitlines()
    assert any(line.strip() == f"Install them with: {INSTALL}" for line in errors), done.stderr
    assert "pkg_check_modules" not in done.stderr and "Package 'quantlib'" not in done.stderr + done.stdout
    assert len(errors) < 12, done.stderr
