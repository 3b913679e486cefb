#!/usr/bin/env bash
# test-heading.sh <venv> <what the run is>: the one line that opens each of
# the test runs of `make test`, naming the run, its environment and the
# versions it runs on. Pytest's own summary closes it.
set -euo pipefail
venv="$1" what="$2"
versions="$("$venv/bin/python" - <<'PY'
import platform
from importlib.metadata import version
print(f"Python {platform.python_version()}, NumPy {version('numpy')}, "
      f"pytest {version('pytest')}, hypothesis {version('hypothesis')}")
PY
)"
quantlib="$(pkg-config --modversion quantlib 2>/dev/null || echo unknown)"
printf '=== Tests %s: %s, QuantLib %s, %s ===\n' "$what" "$versions" "$quantlib" "$(basename "$venv")"
