#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds (ASan+UBSan), starts the servers
# the tests need, runs ctest (after a whole run, the tests of the threaded code once more
# under TSan), and stops the servers it started by their pid.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

usage() {
  cat <<'USAGE'
Usage: bash scripts/test.sh [--quick] [ctest arguments...]

  (no arguments)  the whole run, as CI calls it: the Linux suite (ASan+UBSan build, the servers
                  it needs), the fuzzers, the threaded code under TSan, the Debian package (in
                  CI) and the Windows build and tests under Wine
  --quick         the Linux suite alone: without fuzzers, TSan, package and Windows
  ctest arguments the Linux suite alone, with these arguments to ctest (-R regex, -j N, ...);
                  after --quick too
  -h, --help      this text
USAGE
}
WHOLE_RUN=1
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
  --quick)
    shift
    WHOLE_RUN=0
    ;;
esac
[ $# -gt 0 ] && WHOLE_RUN=0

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

# >>> windows libraries
# A whole run ends with the Windows tests, whose libraries (scripts/windows-deps.sh) are built
# once into a cache: most of an hour on a fresh 2-core machine. They are built from the start,
# in the background and at the lowest priority (SCHED_IDLE), so they take only the processor
# time the Linux build and tests leave idle; the Windows step waits for them. Their output goes
# to out/windows-deps.log. With the cache in place this ends at once.
WINDOWS_DEPS_PID=""
if [ "$WHOLE_RUN" = 1 ]; then
  mkdir -p "$ROOT/out"
  setsid chrt --idle 0 bash scripts/windows-deps.sh >"$ROOT/out/windows-deps.log" 2>&1 </dev/null &
  WINDOWS_DEPS_PID=$!
  trap '[ -n "$WINDOWS_DEPS_PID" ] && kill -- -"$WINDOWS_DEPS_PID" 2>/dev/null || true' EXIT
fi
# <<< windows libraries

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
PORT_HOLDER_PID=""
cleanup() {
  # The Windows libraries' build, when the run ends before it does (its whole process group).
  if [ -n "$WINDOWS_DEPS_PID" ]; then kill -- -"$WINDOWS_DEPS_PID" 2>/dev/null || true; fi
  # >>> servers: stop
  if [ -f "$RUNTIME_DIR/firebird/stop.sh" ]; then bash "$RUNTIME_DIR/firebird/stop.sh" || true; fi
  if [ -n "$PORT_HOLDER_PID" ]; then kill "$PORT_HOLDER_PID" 2>/dev/null || true; fi
  # <<< servers: stop
  rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT

# >>> servers: start
# Firebird: a private server on 127.0.0.1:3050, or on a free port it names when 3050 is taken
# (scripts/firebird-server.sh). When it cannot start, the database tests read the reason from
# ATUALIZAR_TEST_FIREBIRD_ERROR and fail with it. In CI a listener of ours holds 3050 while the
# suite runs, as the machine's own Firebird would on a site or a fresh Debian machine that
# installed firebird3.0-server: every test must pass on the other port.
if [ "${CI:-}" = "true" ] && [ -z "${ATUALIZAR_FIREBIRD_PORT:-}" ]; then
  /usr/bin/python3 -c 'import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", 3050))
except OSError:
    sys.exit(0)  # taken already: by the machine'"'"'s own server, the case itself
s.listen()
print("held", flush=True)
# It takes every connection and hangs up: a listener that never accepted would fill its
# queue during a whole run, and then a connection to 3050 would hang instead of failing.
s.settimeout(86400)
while True:
    try:
        s.accept()[0].close()
    except OSError:
        break' >"$RUNTIME_DIR/port-holder.out" 2>&1 &
  PORT_HOLDER_PID=$!
  for _ in $(seq 50); do
    grep -q held "$RUNTIME_DIR/port-holder.out" 2>/dev/null && break
    kill -0 "$PORT_HOLDER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "test.sh: 127.0.0.1:3050 is held while the suite runs (the machine's own Firebird would be there)"
fi
chmod 711 "$RUNTIME_DIR" # the server runs as its own user and must reach its folder
if fb_env=$(bash scripts/firebird-server.sh start "$RUNTIME_DIR/firebird" 2>"$RUNTIME_DIR/firebird-start.err"); then
  eval "$fb_env"
  echo "test.sh: the private Firebird server listens on 127.0.0.1:$ATUALIZAR_TEST_FIREBIRD_PORT"
else
  fb_error=$(cat "$RUNTIME_DIR/firebird-start.err")
  export ATUALIZAR_TEST_FIREBIRD_ERROR="${fb_error:-scripts/firebird-server.sh start failed}"
  echo "test.sh: $ATUALIZAR_TEST_FIREBIRD_ERROR" >&2
fi
# <<< servers: start

# >>> fuzz
# The parsers of outside bytes under libFuzzer (clang), each for a short bounded run from a
# seed corpus: the PE fixtures of the test tree, fuzz/corpus/ini, fuzz/corpus/minisig and
# patches made by the zstd command (fuzz/patch_seeds.py). A crash, a hang or a blown memory
# limit fails the run; the input that caused it is kept in build-fuzz/crashes. Only in a whole run: a run of some tests (ctest arguments) skips them.
if [ "$WHOLE_RUN" = 1 ]; then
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
python3 fuzz/patch_seeds.py "$RUNTIME_DIR/fuzz/patch"
for target in pe_version ini minisig patch; do
  if ! "$FUZZ_DIR/${target}_fuzzer" -max_total_time="$FUZZ_SECONDS" -runs=10000000 -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$FUZZ_DIR/crashes/$target-" \
      "$RUNTIME_DIR/fuzz/$target" 2>"$RUNTIME_DIR/fuzz/$target.log"; then
    tail -n 40 "$RUNTIME_DIR/fuzz/$target.log" >&2
    echo "test.sh: ${target}_fuzzer failed; the input is in $FUZZ_DIR/crashes" >&2
    exit 1
  fi
done
fi
# <<< fuzz

ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 "$@"

# >>> tsan
# After a whole run (no ctest arguments), the tests of the code that runs threads of its own
# once more under ThreadSanitizer, which sees the data races ASan and UBSan cannot: the FTP
# layer, the update runs (second login on a thread of its own, SHA-256 and flush behind the
# download), rollback, the flush-behind writer, the processes and their reaper, the diagnostics
# log. TSan and ASan exclude each other, so these test programs (and the programs they start)
# have a build folder of their own, TSAN_BUILD_DIR; they use the servers started above. Any
# report fails the run; tests/tsan.supp holds only what happens inside libraries we do not
# build (each line says why).
if [ "$WHOLE_RUN" = 1 ]; then
  TSAN_BUILD_DIR=${TSAN_BUILD_DIR:-$ROOT/build-tsan}
  tsan_targets=(ftp_tests http_tests source_contract_tests update_run_tests update_download_tests
    update_rollback_tests platform_filecopy_tests platform_process_tests update_version_tests core_tests
    update_patch_tests)
  # tests/platform holds tests/platform/process: ctest runs a folder's subfolders too.
  tsan_suites=(tests/update/ftp tests/update/http tests/update/sources tests/update/runs tests/update/download
    tests/update/rollback tests/platform tests/update/version tests/core tests/update/patch)
  SANITIZE=thread BUILD_DIR="$TSAN_BUILD_DIR" bash scripts/build.sh --target "${tsan_targets[@]}"
  # GCC 12's TSan stops with "unexpected memory mapping" where the kernel randomises the
  # address space with more than 28 bits (vm.mmap_rnd_bits=32 on some hosts): the tests run
  # without that randomisation wherever the system lets setarch turn it off.
  no_aslr=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr=(setarch "$(uname -m)" -R); fi
  tsan_failed=()
  for suite in "${tsan_suites[@]}"; do
    # Only the programs built above: the other programs of a folder (here DriveC's) are not
    # built in this folder and are left out by name. Left out too: the six runs that each
    # start seven FTP servers (StatusHistory), where GCC 12's TSan runtime, in a whole run
    # of this script, fails to map its own memory ("ThreadSanitizer failed to allocate ...");
    # their code paths are those of the other run tests, and they run under ASan above.
    if ! TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp" \
        "${no_aslr[@]}" ctest --test-dir "$TSAN_BUILD_DIR/$suite" --output-on-failure -j2 \
        --no-tests=error -E '_NOT_BUILT$|StatusHistory'; then
      tsan_failed+=("$suite")
    fi
  done
  if [ ${#tsan_failed[@]} -gt 0 ]; then
    echo "test.sh: under ThreadSanitizer ($TSAN_BUILD_DIR) these failed: ${tsan_failed[*]}" >&2
    exit 1
  fi
fi
# <<< tsan

# >>> package
# In CI, after a whole run (no ctest arguments), the Debian package is built and checked:
# lintian, its files, and its atualizar-cli reading a fixture's version (scripts/check-package.sh).
if [ "${CI:-}" = "true" ] && [ "$WHOLE_RUN" = 1 ]; then
  bash scripts/check-package.sh || { echo "test.sh: the Debian package check failed" >&2; exit 1; }
fi
# <<< package

# >>> windows
# After a whole run, the Windows program: cross-built with MinGW (its libraries once, into a
# cache), its unit suites, its installer, its window and a whole update run under Wine
# (scripts/test-windows.sh, which starts the servers it needs and stops them by their pid).
if [ "$WHOLE_RUN" = 1 ]; then
  echo "test.sh: waiting for the Windows libraries (out/windows-deps.log)"
  if ! wait "$WINDOWS_DEPS_PID"; then
    WINDOWS_DEPS_PID=""
    tail -n 40 "$ROOT/out/windows-deps.log" >&2
    echo "test.sh: the Windows libraries did not build (out/windows-deps.log)" >&2
    exit 1
  fi
  WINDOWS_DEPS_PID=""
  LINUX_BUILD_DIR=$BUILD_DIR bash scripts/test-windows.sh || { echo "test.sh: the Windows tests failed" >&2; exit 1; }
fi
# <<< windows
