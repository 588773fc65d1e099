#!/usr/bin/env bash
# Inside the throwaway cluster of scripts/with-pg.sh.
set -euo pipefail
BUILD=${BUILD:-build}
dbname=orvel_demo
psql -q "$ORVEL_TEST_PG_URL" -c "CREATE DATABASE $dbname" >/dev/null
url="${ORVEL_TEST_PG_URL/\/postgres\?//$dbname?}"
args=()
if [ -x "$BUILD/gen_sources" ]; then
  src=$(mktemp -d /tmp/orvel-demo.XXXXXX)
  trap 'rm -rf "$src"' EXIT
  "$BUILD/gen_sources" -out "$src" -scale 1 -seed 1 -layout real >/dev/null
  for s in sonarr sonarr-anime radarr radarr-anime lidarr readarr prowlarr; do
    [ -f "$src/$s.db" ] && args+=("-$s" "$src/$s.db")
  done
fi
echo "== first run: $BUILD/migrate with the seven sample sources (the applications' own layouts)"
"$BUILD/migrate" -database-url "$url" "${args[@]}"
echo "== what landed"
psql -q "$url" -c "SELECT media_type, status, COUNT(*) FROM media GROUP BY 1, 2 ORDER BY 1, 2" \
  -c "SELECT (SELECT COUNT(*) FROM media_files) AS files, (SELECT COUNT(*) FROM media_relations) AS relations,
             (SELECT COUNT(*) FROM quality_profiles) AS profiles, (SELECT COUNT(*) FROM root_folders) AS root_folders,
             (SELECT COUNT(*) FROM tags) AS tags, (SELECT COUNT(*) FROM blocklist) AS blocklist,
             (SELECT COUNT(*) FROM indexers) AS indexers" \
  -c "SELECT id, media_type, title, year, status, external_ids FROM media ORDER BY id LIMIT 5"
echo "== second run: everything is found again"
"$BUILD/migrate" -database-url "$url" "${args[@]}" 2>/dev/null
