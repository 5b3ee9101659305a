#!/usr/bin/env bash
# Fails when the program BINARY holds a test seam: the scripted dialogs, the demo driver or
# the injected answers of Windows at a start, which only a build configured with
# -DATUALIZAR_TEST_HOOKS=ON (or the Windows test program) compiles in. They are found
# by the names of their environment variables and classes among the binary's bytes. For the
# release package and the test command.
#
#   check-no-seams.sh BINARY
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BINARY" >&2; exit 2; }
bin=$1
[ -f "$bin" ] || { echo "check-no-seams: $bin does not exist" >&2; exit 2; }
command -v strings >/dev/null || { echo "check-no-seams: strings is missing (binutils)" >&2; exit 2; }
found=$(strings -a "$bin" | grep -oE 'ATUALIZAR_TEST_DIALOG_[A-Z_]+|ATUALIZAR_TEST_START_[A-Z_]+|ATUALIZAR_DEMO_[A-Z_]+|ScriptedEnvDialogs|DemoDriver' |
  sort -u || true)
if [ -n "$found" ]; then
  echo "check-no-seams: $bin holds test seams (a program to install is configured without ATUALIZAR_TEST_HOOKS):" >&2
  echo "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-no-seams: $bin holds no test seam"
