#!/usr/bin/env bash
# The tool on sample data against a throwaway PostgreSQL: generates the
# sample sources (when the generator is built), runs migrate twice and
# shows what landed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
export BUILD
exec scripts/with-pg.sh bash scripts/demo-run.sh
