#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds (ASan+UBSan), starts the servers
# the tests need, runs ctest, and stops the servers it started by their pid.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-$ROOT/build}
SANITIZE=${SANITIZE:-ON}
WERROR=OFF
[ "${CI:-}" = "true" ] && WERROR=ON
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DATUALIZAR_SANITIZE="$SANITIZE" -DATUALIZAR_WERROR="$WERROR" >/dev/null
cmake --build "$BUILD_DIR"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

RUNTIME_DIR=$(mktemp -d /tmp/atualizar-test.XXXXXX)
cleanup() {
  # >>> servers: stop
  if [ -f "$RUNTIME_DIR/firebird/stop.sh" ]; then bash "$RUNTIME_DIR/firebird/stop.sh" || true; fi
  # <<< servers: stop
  rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT

# >>> servers: start
# <<< servers: start

# >>> fuzz
# <<< fuzz

ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 "$@"
