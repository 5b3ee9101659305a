#!/usr/bin/env bash
# The program loads the Firebird client itself when a connection first needs it, so the
# loader must not be asked for libfbclient before main() runs.
#   no-fbclient-needed.sh PROGRAM
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no NEEDED entries read from $1" >&2; exit 1; }
if grep fbclient <<<"$needed" >&2; then
  echo "$1 names the Firebird client among the libraries loaded at start" >&2
  exit 1
fi
echo "$1 needs: $(echo $needed)"
