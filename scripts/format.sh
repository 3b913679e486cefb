#!/usr/bin/env bash
# Formats every C++ and Python source the repository tracks: clang-format
# with .clang-format, ruff with ruff.toml (`make format`).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if ! command -v clang-format >/dev/null 2>&1; then
    printf 'format: clang-format is missing; install it with: sudo apt-get install clang-format\n' >&2
    exit 1
fi
git ls-files -z -- '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format -i
.venv/bin/ruff format --quiet $(git ls-files -- '*.py' '*.pyi')
