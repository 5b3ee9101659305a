#!/usr/bin/env bash
# Builds a small Windows executable (a real PE, with no code of its own) whose version
# resource carries the file version asked for. Tests and the demo use it wherever an
# installed ERP or a downloaded updater must answer a version read.
#
#   scripts/make-pe.sh [--32] [--product A.B.C.D] [--no-version] [--no-resources] VERSION OUT
#   scripts/make-pe.sh [--32] --rc FILE.rc OUT
#
# VERSION is A.B.C.D (or A,B,C,D), each a number 0..65535; it becomes FILEVERSION.
# --32            a 32-bit PE (PE32) instead of a 64-bit one (PE32+).
# --product V     PRODUCTVERSION differs from FILEVERSION (default: the same).
# --no-version    a resource section without a version resource (VERSION is ignored).
# --no-resources  no resource section at all (VERSION is ignored).
# --rc FILE       the resources of a resource script of one's own (several versions, languages).
# Needs Debian's binutils-mingw-w64-x86-64 / -i686 and cpp (scripts/install-deps.sh).
set -euo pipefail

usage() {
  echo "uso: $0 [--32] [--product A.B.C.D] [--no-version] [--no-resources] VERSAO SAIDA" >&2
  echo "     $0 [--32] --rc ARQUIVO.rc SAIDA" >&2
  exit 2
}

triple=x86_64-w64-mingw32
product=""
kind=version
while [ $# -gt 0 ]; do
  case "$1" in
    --32) triple=i686-w64-mingw32; shift ;;
    --product) [ $# -ge 2 ] || usage; product=$2; shift 2 ;;
    --no-version) kind=other; shift ;;
    --no-resources) kind=none; shift ;;
    --rc) [ $# -ge 2 ] || usage; kind=rc; rc=$2; shift 2 ;;
    --*) usage ;;
    *) break ;;
  esac
done
if [ "$kind" = rc ]; then
  [ $# -eq 1 ] || usage
  set -- "" "$1"
fi
[ $# -eq 2 ] || usage
version=$1
out=$2

# "15.2.3.4" -> "15,2,3,4", refusing anything that is not four 16-bit numbers.
words() {
  local text=${1//./,}
  if ! [[ $text =~ ^[0-9]{1,5},[0-9]{1,5},[0-9]{1,5},[0-9]{1,5}$ ]]; then
    echo "make-pe: versão inválida: $1" >&2; exit 2
  fi
  local IFS=,
  for w in $text; do
    if [ "$((10#$w))" -gt 65535 ]; then echo "make-pe: versão inválida: $1" >&2; exit 2; fi
  done
  echo "$text"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case "$kind" in
  version)
    fv=$(words "$version")
    pv=$fv
    [ -n "$product" ] && pv=$(words "$product")
    cat > "$work/res.rc" <<RC
1 VERSIONINFO
FILEVERSION $fv
PRODUCTVERSION $pv
FILEFLAGSMASK 0x3f
FILEOS 0x40004
FILETYPE 1
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "041604b0"
    BEGIN
      VALUE "CompanyName", "Tessavin"
      VALUE "FileVersion", "${fv//,/.}"
      VALUE "ProductVersion", "${pv//,/.}"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x416, 1200
  END
END
RC
    ;;
  other)
    printf '1 RCDATA { "Tessavin" }\n' > "$work/res.rc"
    ;;
  rc)
    cp "$rc" "$work/res.rc"
    ;;
esac

if [ "$kind" = none ]; then
  printf '' | "$triple-as" -o "$work/res.o"
else
  "$triple-windres" --preprocessor=cpp -i "$work/res.rc" -o "$work/res.o"
fi
mkdir -p "$(dirname "$out")"
"$triple-ld" --subsystem windows -e 0 -o "$work/out.exe" "$work/res.o"
mv -f "$work/out.exe" "$out"
