#!/usr/bin/env bash
# Benchmark of migrate on a large generated library, against a fresh
# throwaway PostgreSQL cluster (scripts/with-pg.sh).
#
#   bash scripts/bench.sh          scale 100 (about 150 000 episode files ...)
#   BENCH_SCALE=10 bash scripts/bench.sh
#
# Settings (environment): BUILD (build), BENCH_SCALE (100), BENCH_SEED (1),
# BENCH_FLOOR_TX (50000, the pgbench transactions of the floor measurement),
# BENCH_RSS=proc to read the peak RSS from /proc even when /usr/bin/time exists,
# BENCH_LAYOUT (fixed, or real: the layouts of current application releases),
# BENCH_DURABLE (1: the server flushes every commit to disk, fsync and
# synchronous_commit on, as a production server runs; 0: both off, as the
# tests run, which hides the cost of each commit).
#
# It generates the seven sources, then imports them one run of
# migrate per source in the order migrate itself uses, all into the same
# database, and for each run reports:
#   rows        target rows added, counted per table before and after the run
#   statements  transactions the run made the server commit or roll back in
#               the target database (pg_stat_database xact_commit +
#               xact_rollback): every statement of the import autocommits, a
#               batch of many rows being one statement, so that is one per
#               statement (a few more come from migrate's schema check and
#               sequence reset, and from autovacuum)
#   wall time, rows/s, statements/s, and the peak RSS of migrate
# Then this server's own limit for those rows: a binary COPY of every row
# the first run stored (its ledger's too), all tables in one transaction, into a freshly
# migrated database with the same indexes (timed on its own, after the
# rows were copied out), and the first run against it;
# then the floor of this server for the tool's write pattern (pgbench, one
# autocommitted INSERT ... ON CONFLICT DO NOTHING RETURNING id into
# media_files per transaction, one client, prepared), and a second run of
# all seven sources in one migrate against the same database, where
# everything is already present. The last lines give the ratios of this
# one run side by side: first run / copy, second run / first run, and the
# first run's rows per second against the floor's statements per second.
# Last, the library from PostgreSQL-hosted sources: the same scale written
# in the applications' real layout both as SQLite files and as PostgreSQL
# databases on this server (gen_sources -postgres); the reader alone reads
# each set (build/read_sources) BENCH_READS times (5), the two sets in
# turn, so that each pair is read under the same load, and one migrate
# imports each set into a fresh database; both times side by side, with the
# ratio of each pair, the best and the median, and the reader's peak RSS.
# BENCH_PART=reads runs only the reader alone over the two sets (no
# imports, no first or second run): the quick measure of the reader.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
BENCH_SCALE=${BENCH_SCALE:-100}
BENCH_SEED=${BENCH_SEED:-1}
BENCH_FLOOR_TX=${BENCH_FLOOR_TX:-50000}
BENCH_LAYOUT=${BENCH_LAYOUT:-fixed}
BENCH_DURABLE=${BENCH_DURABLE:-1}
BENCH_READS=${BENCH_READS:-5}
BENCH_PART=${BENCH_PART:-all}
export BENCH_READS BENCH_PART
export BUILD BENCH_SCALE BENCH_SEED BENCH_FLOOR_TX BENCH_LAYOUT BENCH_DURABLE

if [ "${ORVEL_BENCH_IN_CLUSTER:-}" != 1 ]; then
  for b in migrate gen_sources read_sources; do
    [ -x "$BUILD/$b" ] || { echo "bench: $BUILD/$b is not built (make build)" >&2; exit 1; }
  done
  ORVEL_PG_DURABLE=$BENCH_DURABLE ORVEL_BENCH_IN_CLUSTER=1 exec scripts/with-pg.sh bash "$0" "$@"
fi

# ---- inside the throwaway cluster ---------------------------------------------
sources=(prowlarr sonarr sonarr-anime radarr radarr-anime lidarr readarr)
admin=$ORVEL_TEST_PG_URL
db=orvel_bench
floordb=orvel_floor
url_of() { echo "${admin/\/postgres\?//$1?}"; }
url=$(url_of "$db")
work=$(mktemp -d /tmp/orvel-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

q() { psql -X -q -At -v ON_ERROR_STOP=1 "$@"; }
now() { echo "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
per_sec() { awk -v n="$1" -v s="$2" 'BEGIN { if (s > 0) printf "%.0f", n / s; else print "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Committed plus rolled-back transactions of the target database, once the
# figure has settled: a backend hands over its counts when its transaction
# ends or when it exits, which can lag the client by a moment.
xacts_now() { q "$admin" -c "SELECT xact_commit + xact_rollback FROM pg_stat_database WHERE datname = '$1'"; }
xacts() {
  local a b i
  a=$(xacts_now "$1")
  for i in $(seq 1 50); do
    sleep 0.2
    b=$(xacts_now "$1")
    [ "$a" = "$b" ] && break
    a=$b
  done
  echo "$a"
}

# Runs migrate with the given arguments against the target; sets run_wall
# (seconds), run_rss (KiB), run_rc, run_errors (the report's Errors line).
run_migrate() {
  local tag=$1
  shift
  local start end
  run_rc=0
  start=$(now)
  if [ "${BENCH_RSS:-}" != proc ] && command -v /usr/bin/time >/dev/null 2>&1; then
    /usr/bin/time -v -o "$work/$tag.time" "$BUILD/migrate" -database-url "$url" "$@" >"$work/$tag.out" 2>"$work/$tag.err" || run_rc=$?
    end=$(now)
    run_rss=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$work/$tag.time")
  else
    "$BUILD/migrate" -database-url "$url" "$@" >"$work/$tag.out" 2>"$work/$tag.err" &
    local pid=$! v
    run_rss=0
    while kill -0 "$pid" 2>/dev/null; do
      v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
      if [ -n "$v" ] && [ "$v" -gt "$run_rss" ]; then run_rss=$v; fi
      sleep 0.02
    done
    wait "$pid" || run_rc=$?
    end=$(now)
  fi
  run_wall=$(elapsed "$start" "$end")
  run_errors=$(awk '/^ *Errors:/ { print $2 }' "$work/$tag.out")
  if [ "$run_rc" -ne 0 ]; then
    echo "bench: migrate ($tag) ended with status $run_rc; its log:" >&2
    tail -n 20 "$work/$tag.err" >&2
    exit 1
  fi
}

# Row counts of every table of the target (partitioned tables counted once,
# through their parent), as "table count" lines.
count_sql=""
counts() { q "$url" -F ' ' -c "$count_sql"; }
declare -A before after first_total second_total

load_counts() {  # into the named associative array
  local -n into=$1
  local t n
  while read -r t n; do into[$t]=$n; done < <(counts)
}

# Sets added to the sum over tables of after - before, and adds each
# table's difference to the named associative array.
rows_added() {
  local -n total=$1
  local t d
  added=0
  for t in "${!after[@]}"; do
    d=$(( ${after[$t]} - ${before[$t]:-0} ))
    added=$(( added + d ))
    total[$t]=$(( ${total[$t]:-0} + d ))
  done
}

case $BENCH_PART in
  all | reads) ;;
  *) echo "bench: BENCH_PART is all or reads, not $BENCH_PART" >&2; exit 2 ;;
esac
server=$(q "$admin" -c "SHOW server_version")

if [ "$BENCH_PART" = all ]; then
# ---- sources --------------------------------------------------------------------------
echo "== generating scale-$BENCH_SCALE sources (seed $BENCH_SEED, $BENCH_LAYOUT layout)"
t0=$(now)
"$BUILD/gen_sources" -out "$work/src" -scale "$BENCH_SCALE" -seed "$BENCH_SEED" -layout "$BENCH_LAYOUT" | sed 's/^/   /'
echo "   generated in $(elapsed "$t0" "$(now)") s, $(du -sh "$work/src" | cut -f1) on disk"

settings=$(q "$admin" -c "SELECT string_agg(name || '=' || setting, ', ' ORDER BY name) FROM pg_settings
                            WHERE name IN ('fsync', 'synchronous_commit', 'full_page_writes', 'shared_buffers')")
q "$admin" -c "CREATE DATABASE $db" >/dev/null
q "$admin" -c "CREATE DATABASE $floordb" >/dev/null

echo "== schema (migrate without sources)"
run_migrate schema
echo "   migrations applied in $run_wall s"

tables=$(q "$url" -c "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
                      WHERE n.nspname = 'public' AND c.relkind IN ('r', 'p') AND NOT c.relispartition
                        AND c.relname <> 'schema_migrations' ORDER BY 1")
for t in $tables; do
  count_sql+="${count_sql:+ UNION ALL }SELECT '$t', COUNT(*) FROM \"$t\""
done

# ---- first run: one migrate per source ----------------------------------------------------
echo "== first run: one migrate per source, in migrate's own order, into one database"
load_counts before
base=$(xacts "$db")
declare -A r_rows r_stmts r_wall r_rss r_err
total_rows=0 total_stmts=0 total_wall=0 max_rss=0
for s in "${sources[@]}"; do
  run_migrate "$s" "-$s" "$work/src/$s.db"
  x1=$(xacts "$db")
  after=()
  load_counts after
  rows_added first_total
  r_rows[$s]=$added
  r_stmts[$s]=$(( x1 - base ))
  r_wall[$s]=$run_wall
  r_rss[$s]=$run_rss
  r_err[$s]=${run_errors:-?}
  total_rows=$(( total_rows + ${r_rows[$s]} ))
  total_stmts=$(( total_stmts + ${r_stmts[$s]} ))
  total_wall=$(awk -v a="$total_wall" -v b="$run_wall" 'BEGIN { printf "%.3f", a + b }')
  [ "$run_rss" -gt "$max_rss" ] && max_rss=$run_rss
  printf '   %-13s done in %s s\n' "$s" "$run_wall"
  before=()
  for t in "${!after[@]}"; do before[$t]=${after[$t]}; done
  base=$(xacts "$db")  # the row count above ran in the target database too
done

# ---- copy: the server's own limit for the rows the first run stored ------------------------------
# Every row the first run stored (the media manager's tables and the
# tool's own ledger; a table the schema step fills, and the run leaves as
# it was, is left out) goes out with a binary COPY, and then in again, all
# tables in one transaction and in the order they were created (a
# referenced table first), into a freshly migrated database with the same
# indexes.
echo "== copy: binary COPY of the rows the first run stored, in one transaction, into a fresh database"
copydb=orvel_copy
q "$admin" -c "CREATE DATABASE $copydb" >/dev/null
copyurl=$(url_of "$copydb")
"$BUILD/migrate" -database-url "$copyurl" >/dev/null 2>"$work/copy-schema.err" ||
  { echo "bench: schema of the copy database failed" >&2; cat "$work/copy-schema.err" >&2; exit 1; }
copy_tables=$(q "$url" -c "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname) FROM pg_class c
                           JOIN pg_namespace n ON n.oid = c.relnamespace
                           WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND n.nspname NOT LIKE 'pg\\_%'
                             AND c.relkind IN ('r', 'p') AND NOT c.relispartition
                             AND c.relname <> 'schema_migrations' ORDER BY c.oid")
copy_rows=0
copy_in="$work/copy-in.sql"
: >"$copy_in"
for t in $copy_tables; do
  n=$(q "$url" -c "SELECT count(*) FROM $t")
  held=$(q "$copyurl" -c "SELECT count(*) FROM $t")
  [ "$n" -ne "$held" ] || continue
  [ "$held" -eq 0 ] || { echo "bench: $t holds $held rows after the schema step and $n after the first run" >&2; exit 1; }
  f="$work/copy-${t//[^a-z_.]/}.bin"
  q "$url" -c "\\copy (SELECT * FROM $t) TO '$f' (FORMAT binary)"
  echo "\\copy $t FROM '$f' (FORMAT binary)" >>"$copy_in"
  copy_rows=$(( copy_rows + n ))
done
t0=$(now)
q -1 -f "$copy_in" "$copyurl" >/dev/null
copy_wall=$(elapsed "$t0" "$(now)")
echo "   $copy_rows rows in $copy_wall s"

# ---- floor: the server's rate for one autocommitted insert-returning ----------------------------
echo "== floor: pgbench, 1 client, prepared, $BENCH_FLOOR_TX transactions of one INSERT ... RETURNING id into media_files"
floorurl=$(url_of "$floordb")
"$BUILD/migrate" -database-url "$floorurl" >/dev/null 2>"$work/floor-schema.err" ||
  { echo "bench: schema of the floor database failed" >&2; cat "$work/floor-schema.err" >&2; exit 1; }
cat >"$work/floor.sql" <<'SQL'
\set id random(1, 1000000000000)
INSERT INTO media_files (media_id, media_type, path, file_name, file_size, quality) VALUES (:id, 'series', '/tv/Bench Series (2020)/Season 01/Bench Series - S01E01 - ' || :id::text || '.mkv', 'Season 01/Bench Series - S01E01.mkv', 2147483648, '{"quality": {"id": 3, "name": "WEBDL-1080p", "source": "web", "resolution": 1080}, "revision": {"version": 1, "real": 0, "isRepack": false}}'::jsonb) ON CONFLICT (media_id, media_type, path) DO NOTHING RETURNING id;
SQL
pgbench -n -c 1 -M prepared -t "$BENCH_FLOOR_TX" -f "$work/floor.sql" "$floorurl" >"$work/floor.out" 2>&1 ||
  { echo "bench: pgbench failed" >&2; cat "$work/floor.out" >&2; exit 1; }
floor_tps=$(awk '/^tps = / { printf "%.0f", $3; exit }' "$work/floor.out")

# ---- second run: all seven sources again, everything already present -----------------------------
echo "== second run: all seven sources in one migrate, against the same database"
args=()
for s in "${sources[@]}"; do args+=("-$s" "$work/src/$s.db"); done
base=$(xacts "$db")
run_migrate second "${args[@]}"
x1=$(xacts "$db")
after=()
load_counts after
rows_added second_total
second_rows=$added
second_stmts=$(( x1 - base ))
second_wall=$run_wall
second_rss=$run_rss
second_err=${run_errors:-?}

fi  # BENCH_PART = all

# ---- PostgreSQL-hosted sources: the same library read and imported from both engines ----------
echo "== PostgreSQL-hosted sources: scale $BENCH_SCALE, real layout, as SQLite files and as databases on this server"
"$BUILD/gen_sources" -out "$work/pgsrc" -scale "$BENCH_SCALE" -seed "$BENCH_SEED" -layout real \
  -postgres "$admin" -pg-prefix bench_ >/dev/null
pg_files=() pg_urls=()
for s in "${sources[@]}"; do
  pg_files+=("$work/pgsrc/$s.db")
  pg_urls+=("$(url_of "bench_$s-main")")
done
# The reader alone over each set in turn, BENCH_READS pairs: the seconds of
# each read into read_s and read_p, each pair's ratio into read_r, and the
# records and the largest peak RSS of each set.
read_once() {  # the sources; sets one_s (seconds), one_n (records), one_rss (KiB)
  local out
  out=$("$BUILD/read_sources" "$@" 2>/dev/null) || { echo "bench: read_sources failed" >&2; "$BUILD/read_sources" "$@" >&2; exit 1; }
  one_s=$(awk '/^total / { print $(NF - 1) }' <<<"$out")
  one_n=$(awk '/^total / { print $2 }' <<<"$out")
  one_rss=$(awk '/^peak RSS / { print $3 }' <<<"$out")
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
read_s=() read_p=() read_r=()
read_rss_s=0 read_rss_p=0
for i in $(seq 1 "$BENCH_READS"); do
  read_once "${pg_files[@]}"
  read_s+=("$one_s") read_records=$one_n
  [ "$one_rss" -gt "$read_rss_s" ] && read_rss_s=$one_rss
  read_once "${pg_urls[@]}"
  [ "$one_n" = "$read_records" ] || { echo "bench: read $read_records records from the SQLite files, $one_n from PostgreSQL" >&2; exit 1; }
  read_p+=("$one_s")
  [ "$one_rss" -gt "$read_rss_p" ] && read_rss_p=$one_rss
  read_r+=("$(ratio "$one_s" "${read_s[-1]}")")
  echo "   read $i: SQLite files ${read_s[-1]} s, PostgreSQL databases $one_s s, ratio ${read_r[-1]}"
done
read_sqlite=$(printf '%s\n' "${read_s[@]}" | sort -g | head -n 1)
read_pg=$(printf '%s\n' "${read_p[@]}" | sort -g | head -n 1)
read_ratio_median=$(printf '%s\n' "${read_r[@]}" | median)
read_ratio_best=$(printf '%s\n' "${read_r[@]}" | sort -g | head -n 1)
read_ratio_worst=$(printf '%s\n' "${read_r[@]}" | sort -g | tail -n 1)
echo "   reader alone, $read_records records: SQLite files $read_sqlite s, PostgreSQL databases $read_pg s (best of $BENCH_READS)"
read_report() {
  echo "PostgreSQL-hosted sources (real layout, scale $BENCH_SCALE, the same rows as SQLite files and as databases):"
  echo "  reader alone ($read_records records, $BENCH_READS pairs, each pair read in turn): best SQLite $read_sqlite s," \
    "best PostgreSQL $read_pg s; PostgreSQL / SQLite of each pair: median $read_ratio_median," \
    "best $read_ratio_best, worst $read_ratio_worst"
  echo "  the reader's peak RSS: SQLite $(awk -v k="$read_rss_s" 'BEGIN { printf "%.1f", k / 1024 }') MiB," \
    "PostgreSQL $(awk -v k="$read_rss_p" 'BEGIN { printf "%.1f", k / 1024 }') MiB"
}
if [ "$BENCH_PART" = reads ]; then
  echo
  echo "migrate reader benchmark: scale $BENCH_SCALE, seed $BENCH_SEED, PostgreSQL $server, $(nproc) CPUs"
  read_report
  exit 0
fi
import_from() {  # tag, then the sources
  local tag=$1
  shift
  q "$admin" -c "CREATE DATABASE orvel_from_$tag" >/dev/null
  local saved=$url
  url=$(url_of "orvel_from_$tag")
  local a=() i=0
  for s in "${sources[@]}"; do
    a+=("-$s" "$1")
    shift
  done
  run_migrate "from-$tag" "${a[@]}"
  url=$saved
}
import_from sqlite "${pg_files[@]}"
import_sqlite_wall=$run_wall import_sqlite_err=${run_errors:-?}
import_from pg "${pg_urls[@]}"
import_pg_wall=$run_wall import_pg_err=${run_errors:-?}
if ! diff <(sed 1d "$work/from-sqlite.out") <(sed 1d "$work/from-pg.out") >/dev/null; then
  echo "bench: the two imports' reports differ" >&2
  diff "$work/from-sqlite.out" "$work/from-pg.out" >&2 || true
  exit 1
fi
echo "   one migrate of all seven: from SQLite files $import_sqlite_wall s, from PostgreSQL databases $import_pg_wall s"

# ---- report ---------------------------------------------------------------------------
echo
echo "migrate benchmark: scale $BENCH_SCALE, seed $BENCH_SEED, $BENCH_LAYOUT layout, PostgreSQL $server, $(nproc) CPUs"
echo "server: $settings"
echo
printf '%-14s %10s %11s %9s %9s %9s %9s %7s\n' "source" "rows" "statements" "wall s" "rows/s" "stmts/s" "RSS MiB" "errors"
printf '%-14s %10s %11s %9s %9s %9s %9s %7s\n' "--------------" "----------" "-----------" "---------" "---------" "---------" "---------" "-------"
for s in "${sources[@]}"; do
  printf '%-14s %10d %11d %9s %9s %9s %9s %7s\n' "$s" "${r_rows[$s]}" "${r_stmts[$s]}" "${r_wall[$s]}" \
    "$(per_sec "${r_rows[$s]}" "${r_wall[$s]}")" "$(per_sec "${r_stmts[$s]}" "${r_wall[$s]}")" \
    "$(awk -v k="${r_rss[$s]}" 'BEGIN { printf "%.1f", k / 1024 }')" "${r_err[$s]}"
done
printf '%-14s %10d %11d %9s %9s %9s %9s\n' "total" "$total_rows" "$total_stmts" "$total_wall" \
  "$(per_sec "$total_rows" "$total_wall")" "$(per_sec "$total_stmts" "$total_wall")" \
  "$(awk -v k="$max_rss" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '%-14s %10d %11d %9s %9s %9s %9s %7s\n' "second run" "$second_rows" "$second_stmts" "$second_wall" \
  "$(per_sec "$second_rows" "$second_wall")" "$(per_sec "$second_stmts" "$second_wall")" \
  "$(awk -v k="$second_rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$second_err"
echo
echo "rows per table (first run / second run):"
for t in $tables; do
  a=${first_total[$t]:-0} b=${second_total[$t]:-0}
  if [ "$a" -ne 0 ] || [ "$b" -ne 0 ]; then printf '  %-22s %10d / %d\n' "$t" "$a" "$b"; fi
done
echo
first_sps=$(per_sec "$total_stmts" "$total_wall")
first_rps=$(per_sec "$total_rows" "$total_wall")
floor_wall=$(awk -v n="$total_rows" -v t="$floor_tps" 'BEGIN { if (t > 0) printf "%.3f", n / t; else print "-" }')
echo "floor (pgbench, 1 client, prepared, one autocommitted INSERT ... ON CONFLICT DO NOTHING RETURNING id):"
echo "  $floor_tps statements/s; migrate's first run made $first_sps transactions/s = $(ratio "$first_sps" "$floor_tps") of the floor"
echo "  one row per floor statement, the first run's $total_rows rows take $floor_wall s; migrate wrote them at"
echo "  $first_rps rows/s = $(ratio "$first_rps" "$floor_tps") times the floor"
echo "copy (binary COPY of the $copy_rows rows the first run stored, its ledger included, one transaction, fresh database, same indexes):"
echo "  $copy_wall s; first run / copy = $(ratio "$total_wall" "$copy_wall") (copy / first run = $(ratio "$copy_wall" "$total_wall"))"
echo "second run (everything present): $second_wall s = $(ratio "$second_wall" "$total_wall") of the first run's $total_wall s"
echo
echo "ratios of this run: first run / copy $(ratio "$total_wall" "$copy_wall"), second / first $(ratio "$second_wall" "$total_wall"),"
echo "  first run rows/s / floor $(ratio "$first_rps" "$floor_tps")"
echo
read_report
echo "  import of all seven in one migrate: from SQLite $import_sqlite_wall s (errors $import_sqlite_err), from" \
  "PostgreSQL $import_pg_wall s (errors $import_pg_err), PostgreSQL / SQLite = $(ratio "$import_pg_wall" "$import_sqlite_wall")"
echo
echo "statements = the target database's committed + rolled-back transactions (pg_stat_database"
echo "xact_commit + xact_rollback) during the run; the import autocommits every statement (a batch of"
echo "many rows is one), so each is one transaction. Each run adds a few of its own (schema check,"
echo "sequence reset), autovacuum a few."
echo "RSS = peak resident set size of migrate ($( [ "${BENCH_RSS:-}" != proc ] && command -v /usr/bin/time >/dev/null && echo '/usr/bin/time -v' || echo 'VmHWM polled from /proc'))."
