#!/usr/bin/env bash
# Builds the Wine fbclient.dll and the probe, and runs the probe under Wine against the
# Firebird server that scripts/firebird-server.sh started (its environment lines):
#   ATUALIZAR_TEST_FIREBIRD_DIR, ATUALIZAR_TEST_FIREBIRD_PORT  (required)
#   ATUALIZAR_TEST_FIREBIRD_USER / _PASSWORD                   (default SYSDBA / the script's)
# The probe gets a fresh database of its own; Wine runs headless in a private prefix under a
# temporary folder, removed at the end with its wineserver. Exit code: the probe's (124 when
# it ran out of time).
#   run-probe.sh [BUILDDIR]   (default: inside the temporary folder)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
: "${ATUALIZAR_TEST_FIREBIRD_DIR:?source the env lines of scripts/firebird-server.sh start}"
: "${ATUALIZAR_TEST_FIREBIRD_PORT:?source the env lines of scripts/firebird-server.sh start}"
user=${ATUALIZAR_TEST_FIREBIRD_USER:-SYSDBA}
password=${ATUALIZAR_TEST_FIREBIRD_PASSWORD:-lanternox}

tmp=$(mktemp -d /tmp/wine-fbclient.XXXXXX)
db_file=$ATUALIZAR_TEST_FIREBIRD_DIR/data/wine-probe-$(basename "$tmp").fdb
export WINEPREFIX=$tmp/prefix
cleanup() {
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
  fi
  rm -rf "$tmp"
  rm -f "$db_file"
}
trap cleanup EXIT

build=${1:-$tmp/build}
bash "$here/build.sh" "$build"
build=$(cd "$build" && pwd)

alias="C:\\WINEPROBE\\$(basename "$tmp").FDB"
bash "$root/scripts/firebird-server.sh" create-db "$ATUALIZAR_TEST_FIREBIRD_DIR" "$alias" "$db_file"

# The probe runs from a folder of its own: fbclient.dll is found on WINEPATH, as it is for
# the program under test.
mkdir -p "$tmp/app"
cp "$build/probe.exe" "$tmp/app/"

unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="fbclient=b;winemenubuilder.exe=d;mscoree=d;mshtml=d"
export WINEPATH="Z:${build//\//\\}"
wineboot -i >/dev/null 2>&1
wineserver -w

# Within five minutes: a call that never returns fails the run instead of holding it.
status=0
timeout --kill-after=10 300 wine "$tmp/app/probe.exe" "127.0.0.1/$ATUALIZAR_TEST_FIREBIRD_PORT:$alias" "$user" "$password" || status=$?
exit "$status"
