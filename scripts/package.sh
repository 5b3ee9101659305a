#!/usr/bin/env bash
# Builds the Debian package atualizar-tessavin_<version>_<arch>.deb in this folder from a
# Release build of its own (build-package: no sanitizers, no test hooks, Debian's hardening
# flags), then checks it with lintian: an error, or a warning not explained below, fails.
# Install it with `apt install ./atualizar-tessavin_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PACKAGE_BUILD_DIR=${PACKAGE_BUILD_DIR:-$ROOT/build-package}

bash scripts/install-deps.sh

# The compiler and linker flags Debian builds its own packages with (hardening included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)

export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
LAUNCHER=()
mkdir -p "$PACKAGE_BUILD_DIR"
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# ATUALIZAR_TEST_HOOKS is named even where the tree has no such option yet (CMake then only
# warns that it went unused), so a package never carries the hooks.
cmake -S . -B "$PACKAGE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${LAUNCHER[@]}" \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DATUALIZAR_SANITIZE=OFF -DATUALIZAR_TEST_HOOKS=OFF -DATUALIZAR_TESTS=OFF -DATUALIZAR_BENCH=OFF \
  >/dev/null 2>"$PACKAGE_BUILD_DIR/cmake.err" || { cat "$PACKAGE_BUILD_DIR/cmake.err" >&2; exit 1; }
cmake --build "$PACKAGE_BUILD_DIR"

rm -f "$PACKAGE_BUILD_DIR"/*.deb
(cd "$PACKAGE_BUILD_DIR" && cpack -G DEB >cpack.log) || { cat "$PACKAGE_BUILD_DIR/cpack.log" >&2; exit 1; }
debs=("$PACKAGE_BUILD_DIR"/atualizar-tessavin_*.deb)
[ -f "${debs[0]}" ] || { echo "package.sh: cpack made no .deb (see $PACKAGE_BUILD_DIR/cpack.log)" >&2; exit 1; }
deb=$ROOT/$(basename "${debs[0]}")
mv -f "${debs[0]}" "$deb"

# The package version is the project's; packaging/changelog must have an entry for it.
version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
if [ "$version" != "$changelog_version" ]; then
  echo "package.sh: the package is $version but packaging/changelog's last entry is $changelog_version" >&2
  exit 1
fi

# lintian: no error; each warning it may still give is named here with the reason it stays
# (none today). Its info tags (e.g. the .comment section strip leaves in) are not shown.
declare -A explained=(
)
lintian_log=$PACKAGE_BUILD_DIR/lintian.log
lintian --fail-on none --tag-display-limit 0 "$deb" >"$lintian_log" 2>&1 ||
  { cat "$lintian_log" >&2; echo "package.sh: lintian could not check $deb" >&2; exit 1; }
errors=0
warnings=0
unexplained=0
while IFS= read -r line; do
  tag=$(echo "$line" | cut -d' ' -f3)
  case "$line" in
    E:*) echo "lintian: $line" >&2; errors=$((errors + 1)) ;;
    W:*)
      warnings=$((warnings + 1))
      if [ -n "${explained[$tag]:-}" ]; then
        echo "lintian: $line (${explained[$tag]})"
      else
        echo "lintian: $line (unexplained)" >&2
        unexplained=$((unexplained + 1))
      fi
      ;;
  esac
done <"$lintian_log"
echo "lintian: $errors errors, $warnings warnings ($unexplained unexplained)"
if [ "$errors" -ne 0 ] || [ "$unexplained" -ne 0 ]; then
  echo "package.sh: lintian reports errors or unexplained warnings on $deb" >&2
  exit 1
fi
echo "package.sh: $deb"
