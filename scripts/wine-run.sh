#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests: in the Wine prefix ATUALIZAR_WINEPREFIX
# (default: a folder beside the Windows build), made on first use, with the DLLs of the
# Windows build on its search path, Wine's own messages off, and drive C marked as the tests'
# own (tests/support/Sandbox writes there), and a launcher of the Linux programs the tests
# need. The program's exit code is this script's.
#   scripts/wine-run.sh program.exe [arguments...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${ATUALIZAR_WINEPREFIX:-${WINEPREFIX:-$ROOT/build-windows/wineprefix}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}
export ATUALIZAR_TEST_SCRATCH_DRIVE_C=1
# Qt finds its platform plugin beside the DLLs' folder otherwise.
if [ -z "${ATUALIZAR_WINDOWS_PREFIX:-}" ]; then
  ATUALIZAR_WINDOWS_PREFIX=$(sed -n 's/^ATUALIZAR_WINDOWS_PREFIX:[A-Z]*=//p' "$ROOT/build-windows/CMakeCache.txt" 2>/dev/null || true)
fi
# WINEPATH_EXTRA: more folders to look for DLLs in, first (the tests' Firebird client).
dirs=(${WINEPATH_EXTRA:+"$WINEPATH_EXTRA"} "$ATUALIZAR_WINDOWS_PREFIX/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix
  /usr/x86_64-w64-mingw32/lib)
WINEPATH=
for d in "${dirs[@]}"; do
  WINEPATH="${WINEPATH:+$WINEPATH;}Z:${d//\//\\}"
done
export WINEPATH
export QT_PLUGIN_PATH="Z:${ATUALIZAR_WINDOWS_PREFIX//\//\\}\\plugins"
new_prefix() { # folder
  mkdir -p "$1"
  WINEPREFIX=$1 wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX=$1 wineserver -w
}
# ATUALIZAR_WINEPREFIX_TEMPLATE: a prefix made once (under a lock) that the new ones are copies
# of. Wine's own DLLs and programs (system32: nearly all of a prefix's 700 MB) are hard links to
# the template's, which nothing rewrites; every other file is a copy of its own (wineserver
# rewrites the registry files in place).
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  template=${ATUALIZAR_WINEPREFIX_TEMPLATE:-}
  if [ -n "$template" ]; then
    mkdir -p "$(dirname "$template")"
    (
      flock 9
      [ -f "$template/system.reg" ] || new_prefix "$template"
    ) 9>"$template.lock"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    tar -C "$template" --exclude=./drive_c/windows/system32 -cf - . | tar -C "$WINEPREFIX" -xf -
    cp -al "$template/drive_c/windows/system32" "$WINEPREFIX/drive_c/windows/"
  else
    new_prefix "$WINEPREFIX"
  fi
fi
# The Linux programs a Windows test needs (its servers, openssl, the Firebird script) are
# started by a launcher beside it (tests/support/test_launcher.py), stopped by its pid when
# the program ends; the launcher stops what it started, and ends by itself should this
# script be killed.
if [ -n "${ATUALIZAR_TEST_LAUNCHER:-}" ]; then
  exec wine "$@"
fi
launcher_out=$(mktemp)
/usr/bin/python3 "$ROOT/tests/support/test_launcher.py" >"$launcher_out" &
launcher_pid=$!
trap 'kill "$launcher_pid" 2>/dev/null || true; wait "$launcher_pid" 2>/dev/null || true; rm -f "$launcher_out"' EXIT
for _ in $(seq 100); do
  [ -s "$launcher_out" ] && break
  sleep 0.05
done
read -r _ launcher_port launcher_token <"$launcher_out" || true
[ -n "${launcher_token:-}" ] || { echo "wine-run: the launcher of Linux programs did not start" >&2; exit 1; }
export ATUALIZAR_TEST_LAUNCHER="$launcher_port $launcher_token"
set +e
wine "$@"
rc=$?
set -e
exit "$rc"
