#!/usr/bin/env bash
# Runs the test suite on the oldest NumPy the package supports, against the
# very wheels that scripts/setup.sh built for .venv (built once, with NumPy
# 2's headers, for the NumPy 1.23 native API). The environment holds the
# exact versions of requirements-oldest-numpy.lock (scripts/lock.sh says
# which NumPy that is).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
venv="$root/.venv-numpy-oldest"
wheels="$root/.venv/wheels"
lock="$root/requirements-oldest-numpy.lock"

bash scripts/setup.sh
source scripts/uv.sh

say() { printf 'setup: %s\n' "$*" >&2; }
if ! [[ -x "$venv/bin/python" ]]; then
    base="$(find_base_python)"
    say "creating $venv with $base"
    "$base" -m venv --without-pip "$venv"
fi
stamp="$venv/.stamp" want="$(sha256sum "$lock" "$wheels"/*.whl | sha256sum)"
if ! [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    uv="$(uv_command)"
    say "installing $(basename "$lock") and the built wheels into $venv"
    "$uv" pip sync -q --python "$venv/bin/python" --require-hashes "$lock"
    "$uv" pip install -q --python "$venv/bin/python" --no-deps --reinstall "$wheels"/*.whl
    echo "$want" >"$stamp"
fi
bash scripts/test-heading.sh "$venv" "on the oldest supported NumPy"
"$venv/bin/python" -P -m pytest -p no:cacheprovider "$@"
