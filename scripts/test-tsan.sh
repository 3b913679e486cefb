#!/usr/bin/env bash
# Builds the extension and the stand-ins with ThreadSanitizer into
# .venv-tsan and runs the threaded tests there. Any report of a data race
# ends the run with a failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export VENV="$root/.venv-tsan"
export BUILD_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
bash scripts/setup.sh

bash scripts/test-heading.sh "$VENV" "of the threaded bulk calls and schedule generation under ThreadSanitizer"
# The interpreter is not built for the sanitizer; its locks and threads are
# seen through the runtime's interception of the pthread calls.
LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" \
    TSAN_OPTIONS="halt_on_error=1:exitcode=66:report_signal_unsafe=0" \
    "$VENV/bin/python" -P -m pytest -p no:cacheprovider tests/analytics/test_bulk_threads.py tests/analytics/test_bulk_risk_threads.py \
    tests/siblings/test_schedule_columns.py tests/siblings/test_threaded_schedule_generation.py \
    tests/siblings/test_fast_schedule_generation.py tests/siblings/test_ordered_chunks.py tests/analytics/test_thread_counts.py \
    tests/analytics/test_bulk_changes_meanwhile.py tests/analytics/test_book_threads.py \
    tests/siblings/test_generated_schedules.py tests/analytics/test_first_use_tables.py "$@"
