#!/usr/bin/env bash
# Installs whatever is missing for building, testing and running the
# project: the Debian packages, a .venv on Python 3.12, the build and test
# requirements at the exact versions of requirements.lock (installed by uv,
# whose download cache all environments share), and four distributions built
# as wheels: the stand-ins for the rest of corvane (siblings/), the module
# itself (module/), the analytics and the book tool (analytics/), and the
# test-only native helpers (tests/native/). Quick when everything is there.
#
#   PYTHON=/path/to/python3.12 scripts/setup.sh   # use this interpreter
#   BUILD_FLAGS="-fsanitize=..." VENV=.venv-x scripts/setup.sh
#   VENV=.venv-x UNLOCKED=1 scripts/setup.sh      # the newest versions instead of the lock
#   scripts/setup.sh --inputs corvane-siblings     # what decides its rebuild, then exit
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

source scripts/uv.sh

make_venv() {
    if [[ -x "$venv/bin/python" ]] && is_python312 "$venv/bin/python"; then
        return
    fi
    local python
    python="$(find_base_python)"
    say "creating $venv with $python"
    rm -rf "$venv"
    "$python" -m venv --without-pip "$venv"
}

# The exact versions of the lock (LOCK=, default requirements.lock), hashes
# checked; or, with UNLOCKED=1, the newest versions of requirements-dev.txt's
# ranges, for a throwaway environment that shows an upstream break early.
lock="${LOCK:-$root/requirements.lock}"
install_requirements() {
    local stamp="$venv/.requirements-stamp" want uv
    if [[ -n "${UNLOCKED:-}" ]]; then
        want="unlocked $(sha256sum requirements-dev.txt | cut -d' ' -f1)"
    else
        want="$(sha256sum "$lock" | cut -d' ' -f1)"
    fi
    [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]] && return
    uv="$(uv_command)"
    if [[ -n "${UNLOCKED:-}" ]]; then
        say "installing the newest build and test requirements (unlocked)"
        "$uv" pip install -q --python "$venv/bin/python" --upgrade -r requirements-dev.txt
    else
        say "installing the build and test requirements of $(basename "$lock")"
        "$uv" pip sync -q --python "$venv/bin/python" --require-hashes "$lock"
    fi
    # The sync removed our own distributions: they are installed again below.
    rm -f "$venv"/.stamp-*
    echo "$want" >"$stamp"
}

# inputs_of <name>: the paths whose files decide when the distribution
# <name> is rebuilt, one a line. Every file a native target of it compiles or
# includes lies in one of them. Paths that do not exist are left out.
#
# The top-level include/ is compiled into all four: the header of the
# stand-ins' instance layouts, the owning reference and QuantLib's values. An
# edit to it must rebuild the module, the kernel and the test extension as
# well, or they would read the stand-ins' objects by the old layout.
shared_headers=(include)
inputs_of() {
    local inputs=()
    case "$1" in
        corvane-portfolio-bonds) inputs=(module cmake "${shared_headers[@]}") ;;
        corvane-siblings) inputs=(siblings cmake "${shared_headers[@]}") ;;
        corvane-bonds-book) inputs=(analytics cmake "${shared_headers[@]}") ;;
        corvane-bonds-tests) inputs=(tests/native cmake module/src/corvane/portfolio/instruments/support
                                    analytics/src/kernel/parallel.cpp
                                    analytics/src/kernel/parallel.h
                                    siblings/src/portfolio/ordered_chunks.cpp siblings/src/portfolio/ordered_chunks.hpp
                                    siblings/src/common/date_stamps.hpp
                                    "${shared_headers[@]}") ;;
        *) say "no distribution named '$1'"; return 1 ;;
    esac
    local input
    for input in "${inputs[@]}"; do
        if [[ -e "$input" ]]; then
            printf '%s\n' "$input"
        fi
    done
}

# build_and_install <name> <source dir>: builds the wheel of the
# distribution in <source dir> into $venv/wheels and installs it, unless its
# inputs (inputs_of) and the build flags are unchanged since the last time.
# The build directory belongs to this environment and these flags, never to
# another checkout or another set of flags.
build_and_install() {
    local name="$1" source="$2" inputs=()
    mapfile -t inputs < <(inputs_of "$name")
    local stamp="$venv/.stamp-$name" want flags_id
    want="$({ find "${inputs[@]}" -type f -not -name '*.pyc' -not -path '*/__pycache__/*' -print0 |
        sort -z | xargs -0 sha256sum; echo "$build_flags"; } | sha256sum | cut -d' ' -f1)"
    if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
        return
    fi
    say "building and installing $name"
    flags_id="$(printf '%s' "$build_flags" | sha256sum | cut -c1-12)"
    mkdir -p "$venv/wheels"
    rm -f "$venv/wheels/${name//-/_}"-*.whl
    "$venv/bin/python" -m pip wheel -q --no-build-isolation --no-deps -w "$venv/wheels" \
        --config-settings=build-dir="$venv/build/$name-$flags_id" \
        --config-settings=cmake.define.CORVANE_EXTRA_FLAGS="$build_flags" "$source"
    "$venv/bin/python" -m pip install -q --no-deps --force-reinstall "$venv/wheels/${name//-/_}"-*.whl
    echo "$want" >"$stamp"
}

install_packages() {
    # Each layer after the ones it builds on.
    build_and_install corvane-siblings ./siblings
    build_and_install corvane-portfolio-bonds ./module
    build_and_install corvane-bonds-book ./analytics
    build_and_install corvane-bonds-tests ./tests/native
}

if [[ "${1:-}" == --inputs ]]; then
    inputs_of "${2:-}"
    exit
fi
install_debian_packages
make_venv
install_requirements
install_packages
