#!/usr/bin/env bash
# Runs the benchmarks in an optimised build (build-bench) with the servers they need: the
# version reader against file size, the FTP layer against curl, and a whole production run
# against curl. Figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DATUALIZAR_SANITIZE=OFF >/dev/null
cmake --build build-bench --target bench_pe_version ftp_download update_run

RUNTIME_DIR=$(mktemp -d /tmp/atualizar-bench.XXXXXX)
chmod 711 "$RUNTIME_DIR"
trap '[ -f "$RUNTIME_DIR/firebird/stop.sh" ] && bash "$RUNTIME_DIR/firebird/stop.sh"; rm -rf "$RUNTIME_DIR"' EXIT
export ATUALIZAR_FIREBIRD_PORT=${ATUALIZAR_FIREBIRD_PORT:-3050}
fb_env=$(bash scripts/firebird-server.sh start "$RUNTIME_DIR/firebird") ||
  { echo "bench: the Firebird server did not start (the reason is above); nothing was measured" >&2; exit 1; }
eval "$fb_env"
export QT_QPA_PLATFORM=offscreen

echo "== version reader: cost against file size"
build-bench/bench/pe_version/bench_pe_version
echo "== FTP download: our layer against curl"
build-bench/bench/ftp_download/ftp_download
echo "== whole production run against curl alone"
build-bench/bench/update_run/update_run 5 64
echo "== the same, with a small previous updater to keep (the download's own share)"
BENCH_SMALL_PREVIOUS=1 build-bench/bench/update_run/update_run 5 64
