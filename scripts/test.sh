#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds (ASan+UBSan), starts the servers
# the tests need, runs ctest, and stops the servers it started by their pid.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

# >>> format
# In CI the tracked C++ sources must be as .clang-format (Debian's clang-format) leaves them.
if [ "${CI:-}" = "true" ]; then
  mapfile -t sources < <(git ls-files '*.cpp' '*.h')
  if ! clang-format --dry-run --Werror "${sources[@]}"; then
    echo "test.sh: the files above are not formatted: run clang-format -i on them (or: cmake --build build --target format)" >&2
    exit 1
  fi
fi
# <<< format

export BUILD_DIR=${BUILD_DIR:-$ROOT/build}
bash scripts/build.sh

# >>> test names
# Every test has a name a person can read and that stays the same from build to build: a
# parameterised suite whose rows have no names shows them by their printed value, which
# for a pointer or a plain struct changes per build (0x..., N-byte object <...>).
unstable=$(ctest --test-dir "$BUILD_DIR" -N | grep -E '^ *Test +#' | grep -E '0x|byte object' || true)
if [ -n "$unstable" ]; then
  echo "$unstable" >&2
  echo "test.sh: the tests above have no stable name: give their suite a name generator" >&2
  exit 1
fi
# <<< test names

# >>> release seams
# The program of the package build, when there is one already (PACKAGE_BUILD_DIR, as
# scripts/package.sh names it), must hold no test hook.
RELEASE_PROGRAM=${PACKAGE_BUILD_DIR:-$ROOT/build-package}/src/app/Atualizar_TESSAVIN
if [ -f "$RELEASE_PROGRAM" ]; then
  bash scripts/check-no-seams.sh "$RELEASE_PROGRAM"
fi
# <<< release seams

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
# Firebird: a private server on 127.0.0.1:3050 (scripts/firebird-server.sh). When it cannot
# start, the database tests read the reason from ATUALIZAR_TEST_FIREBIRD_ERROR and fail with it.
chmod 711 "$RUNTIME_DIR" # the server runs as its own user and must reach its folder
if fb_env=$(bash scripts/firebird-server.sh start "$RUNTIME_DIR/firebird" 2>"$RUNTIME_DIR/firebird-start.err"); then
  eval "$fb_env"
else
  fb_error=$(cat "$RUNTIME_DIR/firebird-start.err")
  export ATUALIZAR_TEST_FIREBIRD_ERROR="${fb_error:-scripts/firebird-server.sh start failed}"
  echo "test.sh: $ATUALIZAR_TEST_FIREBIRD_ERROR" >&2
fi
# <<< servers: start

# >>> fuzz
# The parsers of outside bytes under libFuzzer (clang), each for a short bounded run from a
# seed corpus: the PE fixtures of the test tree, fuzz/corpus/ini and fuzz/corpus/minisig. A
# crash, a hang or a blown memory limit fails the run; the input that caused it is kept in
# build-fuzz/crashes.
FUZZ_SECONDS=${FUZZ_SECONDS:-20}
FUZZ_DIR=$ROOT/build-fuzz
cmake -S fuzz -B "$FUZZ_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$FUZZ_DIR"
mkdir -p "$FUZZ_DIR/crashes" "$RUNTIME_DIR/fuzz/pe_version" "$RUNTIME_DIR/fuzz/ini" "$RUNTIME_DIR/fuzz/minisig"
while IFS= read -r -d '' f; do
  cp "$f" "$RUNTIME_DIR/fuzz/pe_version/$(echo "${f#"$BUILD_DIR"/tests/fixtures/}" | tr / _)"
done < <(find "$BUILD_DIR/tests/fixtures" -name '*.exe' -print0 2>/dev/null)
if [ -z "$(ls -A "$RUNTIME_DIR/fuzz/pe_version")" ]; then
  echo "test.sh: no PE fixtures in $BUILD_DIR/tests/fixtures to seed the fuzzer" >&2
  exit 1
fi
cp fuzz/corpus/ini/* "$RUNTIME_DIR/fuzz/ini/"
cp fuzz/corpus/minisig/* "$RUNTIME_DIR/fuzz/minisig/"
for target in pe_version ini minisig; do
  if ! "$FUZZ_DIR/${target}_fuzzer" -max_total_time="$FUZZ_SECONDS" -runs=10000000 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$FUZZ_DIR/crashes/$target-" \
      "$RUNTIME_DIR/fuzz/$target" 2>"$RUNTIME_DIR/fuzz/$target.log"; then
    tail -n 40 "$RUNTIME_DIR/fuzz/$target.log" >&2
    echo "test.sh: ${target}_fuzzer failed; the input is in $FUZZ_DIR/crashes" >&2
    exit 1
  fi
done
# <<< fuzz

ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 "$@"

# >>> package
# In CI, after a whole run (no ctest arguments), the Debian package is built and checked:
# lintian, its files, and its atualizar-cli reading a fixture's version (scripts/check-package.sh).
if [ "${CI:-}" = "true" ] && [ $# -eq 0 ]; then
  bash scripts/check-package.sh || { echo "test.sh: the Debian package check failed" >&2; exit 1; }
fi
# <<< package
