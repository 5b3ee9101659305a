#!/usr/bin/env bash
# Builds the Wine test pieces into OUTDIR, printing nothing but errors:
#   OUTDIR/fbclient.dll.so  the winelib module (wineg++) that forwards to libfbclient.so.2
#   OUTDIR/fbclient.dll     a link to it: Wine 8 looks for "fbclient.dll" on the DLL search
#                           path and loads an ELF file found there as a winelib module
#   OUTDIR/probe.exe        the MinGW probe program (static: no MinGW DLLs needed)
#
#   build.sh OUTDIR
set -euo pipefail

[ $# -eq 1 ] || {
  echo "usage: $0 OUTDIR" >&2
  exit 2
}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

# The probe sees the same client headers as the Windows build, and nothing else of this
# machine's /usr/include.
mkdir -p "$out/include"
ln -sfn /usr/include/firebird "$out/include/firebird"
ln -sf /usr/include/ibase.h "$out/include/ibase.h"

wineg++ -std=gnu++20 -O1 -fvisibility=hidden -fvisibility-inlines-hidden -Wall -Wextra \
  -c "$here/fbclient.cpp" -o "$out/fbclient.o"
wineg++ -shared "$here/fbclient.spec" "$out/fbclient.o" -o "$out/fbclient.dll.so" -ldl
ln -sf fbclient.dll.so "$out/fbclient.dll"

x86_64-w64-mingw32-g++-posix -std=gnu++20 -O1 -Wall -Wextra -static -isystem "$out/include" \
  "$here/probe.cpp" -o "$out/probe.exe"
