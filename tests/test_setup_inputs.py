"""The set-up rebuilds a distribution when a file it is built from changes:
every file that a native target compiles or includes, and the build files
that say how, lie in the inputs the set-up hashes for that distribution.

The build files are read as written (sources, globs, include directories,
included CMake files), the includes are followed from the sources, and the
set-up is asked for its inputs only (`scripts/setup.sh --inputs`), which
builds nothing."""

from __future__ import annotations

import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
SETUP = ROOT / "scripts" / "setup.sh"
pytestmark = pytest.mark.skipif(not SETUP.exists(), reason="not run from a checkout")

# Distribution: the folder of its CMakeLists.txt.
DISTRIBUTIONS = {
    "corvane-portfolio-bonds": "module",
    "corvane-siblings": "siblings",
    "corvane-bonds-book": "analytics",
    "corvane-bonds-tests": "tests/native",
}

COMMAND = re.compile(r"\b(file|list|python_add_library|target_include_directories|include|set)\s*\(([^)]*)\)", re.S)
VARIABLE = re.compile(r"\$\{(\w+)\}")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def words(arguments: str) -> list[str]:
    text = re.sub(r"#[^\n]*", "", arguments)
    return [quoted or bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', text)]


def expand(word: str, variables: dict[str, list[str]]) -> list[str]:
    """The paths a word stands for; a variable the build files do not set
    here (a function's argument) stands for any name."""
    match = VARIABLE.fullmatch(word)
    if match and match[1] in variables:
        return variables[match[1]]
    return [VARIABLE.sub(lambda m: variables.get(m[1], ["*"])[0], word)]


def resolve(word: str, folder: Path) -> list[Path]:
    path = Path(word) if word.startswith("/") else folder / word
    if any(c in str(path) for c in "*?["):
        return sorted(Path("/").glob(str(path.resolve(strict=False)).lstrip("/")))
    return [path.resolve()]


def build_description(cmake_file: Path, variables: dict[str, list[str]] | None = None):
    """(the CMake files, the sources and the include directories) of one
    CMakeLists.txt, with the files it includes."""
    folder = cmake_file.parent
    variables = {"CMAKE_CURRENT_SOURCE_DIR": [str(folder)], **(variables or {})}
    cmake_files, sources, include_dirs = [cmake_file], [], []
    for command, arguments in COMMAND.findall(cmake_file.read_text()):
        args = words(arguments)
        if command == "set" and len(args) == 2:
            variables[args[0]] = [str(p) for p in resolve(expand(args[1], variables)[0], folder)]
        elif command == "list" and args[:1] == ["TRANSFORM"] and "PREPEND" in args and "OUTPUT_VARIABLE" in args:
            # a function's arguments with a folder put before each: any file below that folder
            prefix = expand(args[args.index("PREPEND") + 1], variables)[0]
            variables[args[args.index("OUTPUT_VARIABLE") + 1]] = [
                str(p) for p in resolve(prefix + "**/*", folder) if p.is_file()
            ]
        elif command == "file" and args[0] == "GLOB":
            patterns = [a for a in args[2:] if a != "CONFIGURE_DEPENDS"]
            variables[args[1]] = [str(p) for w in patterns for e in expand(w, variables) for p in resolve(e, folder)]
        elif command == "python_add_library":
            for word in args[args.index("WITH_SOABI") + 1 :]:
                sources += [p for e in expand(word, variables) for p in resolve(e, folder)]
        elif command == "target_include_directories":
            include_dirs += [
                p
                for w in args[2:]
                if w not in ("PRIVATE", "PUBLIC")
                for e in expand(w, variables)
                if "NUMPY" not in w
                for p in resolve(e, folder)
            ]
        elif command == "include" and args and args[0].endswith(".cmake"):
            cmake_files += [p for e in expand(args[0], variables) for p in resolve(e, folder)]
    return cmake_files, sources, include_dirs


def compiled_files(distribution: str) -> set[Path]:
    """Every file of the checkout that building the distribution reads."""
    cmake_files, sources, include_dirs = build_description(ROOT / DISTRIBUTIONS[distribution] / "CMakeLists.txt")
    assert sources and all(p.is_file() for p in sources + cmake_files), (sources, cmake_files)
    seen, waiting = set(cmake_files), list(sources)
    while waiting:
        file = waiting.pop()
        if file in seen:
            continue
        seen.add(file)
        for name in INCLUDE.findall(file.read_text()):
            for folder in (file.parent, *include_dirs):
                candidate = (folder / name).resolve()
                if candidate.is_file() and ROOT in candidate.parents:
                    waiting.append(candidate)
                    break
    return seen


def setup_inputs(distribution: str) -> list[Path]:
    result = subprocess.run(
        ["bash", str(SETUP), "--inputs", distribution], cwd=ROOT, capture_output=True, text=True, timeout=60, check=True
    )
    return [(ROOT / line).resolve() for line in result.stdout.splitlines()]


@pytest.mark.parametrize("distribution", DISTRIBUTIONS)
def test_every_file_a_build_reads_decides_its_rebuild(distribution):
    inputs = setup_inputs(distribution)
    outside = sorted(
        str(f.relative_to(ROOT))
        for f in compiled_files(distribution)
        if not any(f == i or i in f.parents for i in inputs)
    )
    assert outside == []


def test_the_shared_layout_header_is_read_by_every_build():
    # The check above follows what it is meant to: the header of the
    # stand-ins' layouts is read by every build that reads their objects (the
    # kernel reads plain arrays only).
    for distribution in ("corvane-portfolio-bonds", "corvane-siblings", "corvane-bonds-tests"):
        assert any(f.name == "corvane_siblings.h" for f in compiled_files(distribution)), distribution
