#!/usr/bin/env bash
# Configures and builds the project in one build folder that the test command and the demo
# share, so that a second command builds nothing again. ASan+UBSan are on by default
# (SANITIZE=OFF for a plain build); in CI warnings are errors. The test hooks are on: the
# tests and the demo drive the real program through them (never a program to install).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-$(pwd)/build}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd)}
SANITIZE=${SANITIZE:-ON}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
# ccache keeps a second build of the same sources (another clone, a clean CI tree) short.
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${LAUNCHER[@]}" \
  -DATUALIZAR_SANITIZE="$SANITIZE" -DATUALIZAR_WERROR="$WERROR" -DATUALIZAR_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD_DIR" "$@"
