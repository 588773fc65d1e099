#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang 19) and runs each for a bounded
# time from a copy of its committed seed corpus, which stays untouched.
#
#   scripts/fuzz.sh                  every target, FUZZ_SECONDS (30) each
#   FUZZ_SECONDS=5 scripts/fuzz.sh tag_list conninfo
#   JOBS=N                           parallel build jobs (nproc)
#
# Prints the number of executions per target. Exits non-zero when a target
# crashes, fails one of its checks or a sanitizer reports; the input that
# did it is copied to fuzz/crashes/<target>/ and the log is kept.
set -uo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
BUILD=${FUZZ_BUILD:-build-fuzz}
CXX_FOR_FUZZ=${FUZZ_CXX:-clang++-19}
ALL_TARGETS=(quality_items indexer_settings safe_json tag_list options conninfo)
if [ $# -gt 0 ]; then TARGETS=("$@"); else TARGETS=("${ALL_TARGETS[@]}"); fi

# A build directory configured with another compiler starts afresh: CMake
# does not switch compilers inside an existing cache.
cxx_path=$(command -v "$CXX_FOR_FUZZ" || echo "$CXX_FOR_FUZZ")
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -qxF "CMAKE_CXX_COMPILER:STRING=$cxx_path" "$BUILD/CMakeCache.txt"; then
  rm -rf "$BUILD"
fi
cmake -S fuzz -B "$BUILD" -DCMAKE_CXX_COMPILER="$CXX_FOR_FUZZ" >/dev/null || exit 1
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" >/dev/null || { cmake --build "$BUILD" 2>&1 | tail -40; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvel-fuzz.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failures=0
summary=()
for t in "${TARGETS[@]}"; do
  bin="$BUILD/fuzz_$t"
  if [ ! -x "$bin" ]; then
    echo "fuzz.sh: no target $t" >&2
    failures=$((failures + 1))
    continue
  fi
  corpus="$WORK/corpus-$t"
  artifacts="$WORK/artifacts-$t"
  mkdir -p "$corpus" "$artifacts"
  cp -r "fuzz/corpus/$t/." "$corpus/" 2>/dev/null || true
  log="$WORK/$t.log"

  "$bin" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -max_len=65536 -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" >"$log" 2>&1
  rc=$?

  runs=$(grep -oE '^Done [0-9]+ runs' "$log" | tail -1 | awk '{print $2}')
  reported=0
  grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|CHECK FAILED|SUMMARY: ' "$log" && reported=1

  if [ "$rc" -ne 0 ] || [ "$reported" -ne 0 ] || [ -z "$runs" ]; then
    failures=$((failures + 1))
    keep="fuzz/crashes/$t"
    mkdir -p "$keep"
    cp "$artifacts"/* "$keep/" 2>/dev/null || true
    cp "$log" "$keep/fuzz.log"
    summary+=("$(printf '%-18s FAILED (exit %s, %s runs); input and log in %s' "$t" "$rc" "${runs:-?}" "$keep")")
    echo "---- $t: last lines of the log" >&2
    grep -nE 'CHECK FAILED|ERROR:|runtime error:|SUMMARY:|^    #[0-9]+ ' "$log" | head -40 >&2
  else
    summary+=("$(printf '%-18s ok  %12s runs in %ss' "$t" "$runs" "$FUZZ_SECONDS")")
  fi
done

echo
echo "fuzz results (${FUZZ_SECONDS}s per target):"
for line in "${summary[@]}"; do echo "  $line"; done
[ "$failures" -eq 0 ]
