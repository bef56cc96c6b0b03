#!/usr/bin/env bash
# The same tests under the thread sanitizer, in build-tsan/. Benchmarks are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export TARVILO_BUILD_DIR=${TARVILO_BUILD_DIR:-"$root/build-tsan"}
# Reports end the test that caused them, so a race fails CTest. FFmpeg's own threads are not
# instrumented: see tsan.supp.
export TSAN_OPTIONS=${TSAN_OPTIONS:-"halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp"}
exec "$root/scripts/run-tests.sh" -DTARVILO_TSAN=ON -DTARVILO_BUILD_BENCH=OFF "$@"
