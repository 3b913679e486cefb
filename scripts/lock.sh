#!/usr/bin/env bash
# Makes the lock files from the loose requirements (requirements-dev.txt),
# with the newest versions the package registry has and a hash for every
# file: requirements.lock for the environments on the newest NumPy, and
# requirements-oldest-numpy.lock for the run on the oldest NumPy the module
# supports. Every environment that scripts/setup.sh and the test scripts make
# installs from these and nothing else.
#
#   scripts/lock.sh             # both locks, newest versions
#   scripts/lock.sh --check     # exit 1 if a lock does not match requirements-dev.txt
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source scripts/uv.sh

# The oldest NumPy the module supports: the first release for Python 3.12.
# pyarrow 21 and later need NumPy 2 at run time without saying so in their
# requirements; 20 is the newest that runs on NumPy 1.
oldest_numpy="numpy==1.26.0"
for_oldest_numpy="pyarrow<21"

uv="$(uv_command)"
compile() {
    "$uv" pip compile --quiet --universal --python-version 3.12 --generate-hashes \
        --no-header --custom-compile-command "make lock" "$@"
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
grep -v '^numpy' requirements-dev.txt >"$work/oldest.in"
printf '%s\n%s\n' "$oldest_numpy" "$for_oldest_numpy" >>"$work/oldest.in"

if [[ "${1:-}" == --check ]]; then
    # Resolving again, preferring the locked versions, must give the lock back.
    compile requirements-dev.txt -o "$work/newest.lock" --constraint requirements.lock >/dev/null
    compile "$work/oldest.in" -o "$work/oldest.lock" --constraint requirements-oldest-numpy.lock >/dev/null
    for pair in "requirements.lock $work/newest.lock" "requirements-oldest-numpy.lock $work/oldest.lock"; do
        set -- $pair
        if ! diff -q <(grep -v '^ *#' "$1") <(grep -v '^ *#' "$2") >/dev/null; then
            printf 'lock: %s does not match requirements-dev.txt: run make lock\n' "$1" >&2
            exit 1
        fi
    done
    exit
fi
# lock <output> <input> <what it is for>
lock() {
    compile --upgrade "$2" -o "$work/made"
    { printf '# %s, made by `make lock` (scripts/lock.sh) from %s. Do not edit.\n' "$3" "requirements-dev.txt"
      cat "$work/made"; } >"$1"
}
lock requirements.lock requirements-dev.txt "The exact versions of every environment on the newest NumPy"
lock requirements-oldest-numpy.lock "$work/oldest.in" "The exact versions of the run on $oldest_numpy ($for_oldest_numpy)"
printf 'lock: %s\n' "$(grep -E '^numpy==' requirements.lock | cut -d' ' -f1) (newest); $(grep -E '^numpy==' requirements-oldest-numpy.lock | cut -d' ' -f1) (oldest)" >&2
