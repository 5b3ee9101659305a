#!/usr/bin/env bash
# Builds the Windows program on this machine (Debian 12, as root): the libraries once into
# a cache (scripts/windows-deps.sh), then the program, atualizar-cli and the Windows test
# programs with MinGW-w64, and writes
#   out/windows/Atualizar_TESSAVIN/                             the program folder
#   out/windows/atualizar-tessavin-<version>-win64-setup.exe   the NSIS installer
# BUILD_DIR: the build folder (default build-windows). In CI warnings are errors.
# ATUALIZAR_PROGRAM_VERSION builds the same program as another version (two numbers, "1.1"),
# and ATUALIZAR_SHIP_TEST_PROGRAM=1 puts the test program (with its test hooks) in the folder
# and the installer in place of the program: both only for the tests under Wine, which
# publish such an installer to a site's program; never for a release.
# With ATUALIZAR_SIGN_PKCS12 (and ATUALIZAR_SIGN_PASSWORD, ATUALIZAR_SIGN_TIMESTAMP: see
# scripts/sign-windows.sh) every program and DLL of the folder, the uninstaller and the
# installer are signed with Authenticode.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-windows}
OUT=${OUT:-$ROOT/out/windows}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}

PREFIX=$(bash scripts/windows-deps.sh | tail -n 1)
MINGW=x86_64-w64-mingw32
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# pkg-config answers for Windows' libraries only (libsodium).
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig"
export PKG_CONFIG_PATH=
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DATUALIZAR_WINDOWS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/scripts/wine-run.sh" \
  -DATUALIZAR_WERROR="$WERROR" -DATUALIZAR_TESTS=ON -DATUALIZAR_BENCH=OFF -DATUALIZAR_TEST_HOOKS=OFF \
  -DATUALIZAR_PROGRAM_VERSION="${ATUALIZAR_PROGRAM_VERSION:-}" >/dev/null
cmake --build "$BUILD_DIR" "$@"

VERSION=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$BUILD_DIR/generated/atualizar/Version.h")

# The DLLs a Windows program or library imports, found among those built here and MinGW's
# own run-time, copied beside it, and theirs in turn. Windows' own DLLs are not in those
# folders and stay out.
DLL_DIRS=("$PREFIX/bin" "/usr/lib/gcc/$MINGW/12-posix" "/usr/$MINGW/lib")
copy_imports() { # file folder
  local dll found d
  for dll in $($MINGW-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
    [ -e "$2/$dll" ] && continue
    found=
    for d in "${DLL_DIRS[@]}"; do
      if [ -f "$d/$dll" ]; then
        found="$d/$dll"
        break
      fi
    done
    [ -n "$found" ] || continue
    cp "$found" "$2/"
    copy_imports "$2/$dll" "$2"
  done
}

APP="$OUT/Atualizar_TESSAVIN"
rm -rf "$APP"
mkdir -p "$APP/platforms" "$APP/styles" "$APP/imageformats"
if [ "${ATUALIZAR_SHIP_TEST_PROGRAM:-}" = 1 ]; then
  cp "$BUILD_DIR/src/app/Atualizar_TESSAVIN_testes.exe" "$APP/Atualizar_TESSAVIN.exe"
  cp "$BUILD_DIR/tools/atualizar-cli/atualizar-cli.exe" "$APP/"
else
  cp "$BUILD_DIR/src/app/Atualizar_TESSAVIN.exe" "$BUILD_DIR/tools/atualizar-cli/atualizar-cli.exe" "$APP/"
fi
cp "$PREFIX/plugins/platforms/qwindows.dll" "$APP/platforms/"
cp "$PREFIX/plugins/styles/qwindowsvistastyle.dll" "$APP/styles/"
cp "$PREFIX/plugins/imageformats/qjpeg.dll" "$APP/imageformats/"
for f in "$APP"/*.exe "$APP"/*/*.dll; do
  copy_imports "$f" "$APP"
done
$MINGW-strip --strip-unneeded "$APP"/*.exe "$APP"/*.dll "$APP"/*/*.dll
cp "$BUILD_DIR/packaging/windows/Atualizar_TESSAVIN.ini" "$APP/Atualizar_TESSAVIN.exemplo.ini"
# After strip, which would break the signatures. MinGW's run-time DLLs too: everything that
# ships carries the publisher's name.
SIGN=()
if [ -n "${ATUALIZAR_SIGN_PKCS12:-}" ]; then
  bash scripts/sign-windows.sh "$APP"/*.exe "$APP"/*.dll "$APP"/*/*.dll
  SIGN=("-DSIGN=bash \"$ROOT/scripts/sign-windows.sh\"")
fi

# The uninstaller's list: every file the installer puts, then the folders deepest first.
LIST="$BUILD_DIR/packaging/windows/installed-files.nsh"
(
  cd "$APP"
  find . -type f | sort | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed -e 's|^\./||' -e 's|/|\\|g' -e 's|.*|  RMDir "$INSTDIR\\&"|'
) > "$LIST"
SETUP="$OUT/atualizar-tessavin-$VERSION-win64-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 -DAPPDIR="$APP" -DOUTFILE="$SETUP" -DFILELIST="$LIST" "${SIGN[@]}" \
  "$BUILD_DIR/packaging/windows/installer.nsi" >&2
[ ${#SIGN[@]} -eq 0 ] || bash scripts/sign-windows.sh "$SETUP"
echo "build-windows: $APP" >&2
echo "build-windows: $SETUP" >&2
