#!/usr/bin/env bash
# Installs whatever is missing for building, testing and running the
# project: the Debian packages, a .venv on Python 3.12, the build and test
# requirements, and the package itself. Quick when everything is there.
#
#   PYTHON=/path/to/python3.12 scripts/setup.sh   # use this interpreter
#   BUILD_FLAGS="-fsanitize=..." VENV=.venv-x scripts/setup.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
venv="${VENV:-$root/.venv}"
build_flags="${BUILD_FLAGS:-}"
debian_packages=(g++ make pkg-config libquantlib0-dev)

say() { printf 'setup: %s\n' "$*" >&2; }

install_debian_packages() {
    if ! command -v dpkg-query >/dev/null 2>&1; then
        if ! pkg-config --exists quantlib 2>/dev/null; then
            say "QuantLib's development files (pkg-config 'quantlib') are missing; install them with your package manager"
            exit 1
        fi
        return
    fi
    local missing=()
    for package in "${debian_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return
    if [[ "$(id -u)" == 0 ]]; then
        say "installing Debian packages: ${missing[*]}"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        say "missing Debian packages; run: sudo apt-get install ${missing[*]}"
        exit 1
    fi
}

is_python312() { "$1" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' >/dev/null 2>&1; }

find_python() {
    if [[ -n "${PYTHON:-}" ]]; then
        is_python312 "$PYTHON" || { say "PYTHON=$PYTHON is not Python 3.12"; exit 1; }
        echo "$PYTHON"
        return
    fi
    local candidates=()
    if command -v pyenv >/dev/null 2>&1; then
        candidates+=("$(pyenv root)"/versions/3.12.*/bin/python3.12)
    fi
    candidates+=("$HOME"/.pyenv/versions/3.12.*/bin/python3.12 python3.12 /usr/bin/python3.12 python3)
    for candidate in "${candidates[@]}"; do
        if command -v "$candidate" >/dev/null 2>&1 && is_python312 "$candidate"; then
            command -v "$candidate"
            return
        fi
    done
    say "no Python 3.12 found; give one with PYTHON=/path/to/python3.12"
    exit 1
}

make_venv() {
    if [[ -x "$venv/bin/python" ]] && is_python312 "$venv/bin/python"; then
        return
    fi
    local python
    python="$(find_python)"
    say "creating $venv with $python"
    rm -rf "$venv"
    "$python" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
}

install_requirements() {
    local stamp="$venv/.requirements-stamp" want
    want="$(sha256sum requirements-dev.txt | cut -d' ' -f1)"
    [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && return
    say "installing build and test requirements"
    "$venv/bin/python" -m pip install -q -r requirements-dev.txt
    echo "$want" >"$stamp"
}

install_package() {
    local stamp="$venv/.package-stamp" want
    want="$({ find corvane siblings tests/native CMakeLists.txt pyproject.toml -type f -not -name '*.pyc' -print0 |
        sort -z | xargs -0 sha256sum; echo "$build_flags"; } | sha256sum | cut -d' ' -f1)"
    if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] &&
        "$venv/bin/python" -c 'import corvane.portfolio.instruments.bonds' >/dev/null 2>&1; then
        return
    fi
    say "building and installing the package"
    local build_dir="build/$(basename "$venv")"
    "$venv/bin/python" -m pip install -q --no-build-isolation --no-deps \
        --config-settings=build-dir="$build_dir" \
        --config-settings=cmake.define.CORVANE_EXTRA_FLAGS="$build_flags" .
    echo "$want" >"$stamp"
}

install_debian_packages
make_venv
install_requirements
install_package
