#!/usr/bin/env bash
# Builds a throwaway environment (.venv-newest, made anew each run) from the
# newest versions of everything that requirements-dev.txt allows, not from
# the lock, builds the wheels there and runs the fast suite: an upstream
# release that breaks the project shows here before `make lock` takes it in.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export VENV="$root/.venv-newest" UNLOCKED=1
rm -rf "$VENV"
bash scripts/setup.sh
bash scripts/test-heading.sh "$VENV" "on the newest versions of everything (unlocked)"
"$VENV/bin/python" -P -m pytest -p no:cacheprovider "$@"
