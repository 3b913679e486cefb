#!/usr/bin/env bash
# Builds the extension and the stand-ins with AddressSanitizer and
# UndefinedBehaviorSanitizer into .venv-sanitize and runs the whole test
# suite there. Any sanitizer report ends the run with a failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export VENV="$root/.venv-sanitize"
export BUILD_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
bash scripts/setup.sh

bash scripts/test-heading.sh "$VENV" "under AddressSanitizer and UndefinedBehaviorSanitizer"
runtime="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# The interpreter itself is not built for the sanitizer: its allocator is
# bypassed so that ASan sees every allocation, and its exit-time leaks are
# not reported.
LD_PRELOAD="$runtime" \
    PYTHONMALLOC=malloc \
    ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    "$VENV/bin/python" -P -m pytest -p no:cacheprovider "$@"
