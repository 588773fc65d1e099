#!/usr/bin/env bash
# Every test: the suite on the normal build, the suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded run of
# each fuzz target. Each suite runs on a throwaway PostgreSQL cluster.
#   ORVEL_TEST_QUICK=1  the normal suite only
#   FUZZ_SECONDS=N      seconds per fuzz target (30)
#   JOBS=N              parallel build and test jobs (nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}

echo "== test suite ($BUILD)"
scripts/with-pg.sh ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" "$@"
[ -n "${ORVEL_TEST_QUICK:-}" ] && exit 0

echo "== test suite under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
cmake -S . -B build-asan -DORVEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-asan -j "$JOBS" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
scripts/with-pg.sh ctest --test-dir build-asan --output-on-failure -j "$JOBS" "$@"

echo "== fuzz targets"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh
