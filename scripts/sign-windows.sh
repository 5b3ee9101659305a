#!/usr/bin/env bash
# Signs Windows programs and DLLs in place with Authenticode (osslsigncode), so that Windows
# names the publisher instead of warning of an unknown one, when the environment names a
# certificate; without ATUALIZAR_SIGN_PKCS12 it does nothing.
#   ATUALIZAR_SIGN_PKCS12     the publisher's code-signing certificate and key (PKCS#12)
#   ATUALIZAR_SIGN_PASSWORD   its password: handed to osslsigncode through a pipe, never on a
#                             command line, in a file or in the output
#   ATUALIZAR_SIGN_TIMESTAMP  a time-stamp server (RFC 3161 URL), so that signatures outlive the
#                             certificate; none unless named
#   scripts/sign-windows.sh file.exe|file.dll...
set -euo pipefail
[ -n "${ATUALIZAR_SIGN_PKCS12:-}" ] || exit 0
[ -f "$ATUALIZAR_SIGN_PKCS12" ] || {
  echo "sign-windows: ATUALIZAR_SIGN_PKCS12 names no file: $ATUALIZAR_SIGN_PKCS12" >&2
  exit 1
}
ts=()
[ -n "${ATUALIZAR_SIGN_TIMESTAMP:-}" ] && ts=(-ts "$ATUALIZAR_SIGN_TIMESTAMP")
for f in "$@"; do
  rm -f "$f.assinando"
  # printf is bash's own: the password reaches the pipe without a process of its own.
  if ! osslsigncode sign -pkcs12 "$ATUALIZAR_SIGN_PKCS12" -readpass /dev/fd/3 -h sha256 \
    -n "Atualizar TESSAVIN" "${ts[@]}" -in "$f" -out "$f.assinando" >"$f.assinando.log" 2>&1 \
    3< <(printf '%s' "${ATUALIZAR_SIGN_PASSWORD:-}"); then
    echo "sign-windows: $f was not signed: $(cat "$f.assinando.log")" >&2
    rm -f "$f.assinando" "$f.assinando.log"
    exit 1
  fi
  rm -f "$f.assinando.log"
  mv -f "$f.assinando" "$f"
done
