#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need,
# when any is missing. Safe to run again: it does nothing when all are there.
set -euo pipefail
pkgs=(g++ cmake make pkg-config libpq-dev libsqlite3-dev sqlite3 nlohmann-json3-dev libpugixml-dev libzip-dev libgtest-dev libgmock-dev
      postgresql postgresql-contrib pgbouncer clang-19 libclang-rt-19-dev
      git dpkg-dev lintian man-db)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
