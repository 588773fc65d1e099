#!/usr/bin/env bash
# Every test, on a throwaway PostgreSQL cluster started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
scripts/with-pg.sh ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" "$@"
