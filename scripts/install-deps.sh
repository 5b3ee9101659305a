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
  python3-pyftpdlib
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 cpp
  xvfb xauth x11-utils imagemagick fonts-crosextra-carlito fonts-dejavu-core
  dpkg-dev lintian desktop-file-utils man-db
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
# No answers are given for the machine's own Firebird server (its administrator's password
# stays whatever its package makes it): the tests and the demo run private servers with
# their own security database (scripts/firebird-server.sh).
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
