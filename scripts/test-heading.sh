#!/usr/bin/env bash
# test-heading.sh <venv> <what the run is>: the one line that opens each of
# the test runs of `make test`, naming the run, its environment and the
# NumPy it has. Pytest's own summary closes it.
set -euo pipefail
venv="$1" what="$2"
numpy_version="$("$venv/bin/python" -c 'import numpy; print(numpy.__version__)')"
printf '=== Tests %s: NumPy %s, %s ===\n' "$what" "$numpy_version" "$(basename "$venv")"
