#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Idempotent: packages already present are not asked for again.
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-private-dev libgl-dev
  libcurl4-openssl-dev curl
  nlohmann-json3-dev libcpp-httplib-dev libssl-dev openssl
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2
  python3-pyftpdlib python3-openssl libsodium23 libcap2 libpam0g vsftpd
  libsodium-dev minisign nginx libzstd-dev zstd
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 cpp
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools nsis osslsigncode wine wine64 wine64-tools
  autoconf automake libtool
  xvfb xauth x11-utils xdotool imagemagick fonts-crosextra-carlito fonts-dejavu-core
  dpkg-dev lintian desktop-file-utils man-db
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Pure-FTPd, the server many shared hosts run, for the tests that meet it. Its package and
# vsftpd's exclude each other (both are "ftp-server"), so Debian's package is unpacked into
# a folder of its own instead of installed; the test fixture starts a private instance
# from there (tests/support/pure_ftpd_server.py).
PURE_FTPD_DIR=/usr/local/lib/atualizar-tests/pure-ftpd
need_pure_ftpd=false
[ -x "$PURE_FTPD_DIR/usr/sbin/pure-ftpd" ] || need_pure_ftpd=true

if [ ${#missing[@]} -eq 0 ] && [ "$need_pure_ftpd" = false ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]} pure-ftpd); run as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
updated=false
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  # No answers are given for the machine's own Firebird server (its administrator's password
  # stays whatever its package makes it): the tests and the demo run private servers with
  # their own security database (scripts/firebird-server.sh).
  apt-get update -q
  updated=true
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [ "$need_pure_ftpd" = true ]; then
  echo "install-deps: unpacking pure-ftpd into $PURE_FTPD_DIR"
  work=$(mktemp -d)
  chown _apt "$work" 2>/dev/null || true
  if ! (cd "$work" && apt-get download -q pure-ftpd); then
    [ "$updated" = true ] || apt-get update -q
    (cd "$work" && apt-get download -q pure-ftpd)
  fi
  mkdir -p "$PURE_FTPD_DIR"
  dpkg-deb -x "$work"/pure-ftpd_*.deb "$PURE_FTPD_DIR"
  rm -rf "$work"
fi
