#!/usr/bin/env bash
# Runs the test suite on the oldest NumPy the package supports, against the
# very wheels that scripts/setup.sh built for .venv (built once, with NumPy
# 2's headers, for the NumPy 1.23 native API).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
oldest_numpy="numpy==1.26.0"
# pyarrow 21 and later need NumPy 2 at run time without saying so in their
# requirements; 20 is the newest that runs on NumPy 1.
for_oldest_numpy="pyarrow<21"
venv="$root/.venv-numpy-oldest"
wheels="$root/.venv/wheels"

bash scripts/setup.sh

say() { printf 'setup: %s\n' "$*" >&2; }
if ! [[ -x "$venv/bin/python" ]]; then
    base="$("$root/.venv/bin/python" -c 'import sys; print(sys._base_executable)')"
    say "creating $venv with $base"
    "$base" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --upgrade pip
fi
stamp="$venv/.stamp" want="$({ sha256sum requirements-dev.txt "$wheels"/*.whl; echo "$oldest_numpy $for_oldest_numpy"; } | sha256sum)"
if ! [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
    say "installing $oldest_numpy and the built wheels into $venv"
    "$venv/bin/python" -m pip install -q -r <(grep -v '^numpy' requirements-dev.txt) "$oldest_numpy" "$for_oldest_numpy"
    "$venv/bin/python" -m pip install -q --no-deps --force-reinstall "$wheels"/*.whl
    echo "$want" >"$stamp"
fi
bash scripts/test-heading.sh "$venv" "on the oldest supported NumPy"
"$venv/bin/python" -P -m pytest -p no:cacheprovider "$@"
