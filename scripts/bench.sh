#!/usr/bin/env bash
# Runs the benchmarks in an optimised build (build-bench) with the servers they need: the
# version reader against file size, the FTP layer against curl, and a whole production run
# of the real program, its window on an Xvfb display, from the click to its end, against
# curl on a private vsftpd.
# Figures go to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/install-deps.sh
# The run benchmark drives the real program through its test hooks (the demo driver).
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DATUALIZAR_SANITIZE=OFF -DATUALIZAR_TEST_HOOKS=ON >/dev/null
cmake --build build-bench --target bench_pe_version ftp_download update_run many_sites atualizar-cli publish_bench

RUNTIME_DIR=$(mktemp -d /tmp/atualizar-bench.XXXXXX)
chmod 711 "$RUNTIME_DIR"
VSFTPD_PID=""
cleanup() {
  [ -n "$VSFTPD_PID" ] && { kill "$VSFTPD_PID" 2>/dev/null; wait "$VSFTPD_PID" 2>/dev/null; } || true
  # The bench's FTP account lives as long as the bench: no account with a password stays.
  [ -n "${BENCH_FTP_USER:-}" ] && id "$BENCH_FTP_USER" >/dev/null 2>&1 && { userdel "$BENCH_FTP_USER" || true; }
  [ -f "$RUNTIME_DIR/firebird/stop.sh" ] && bash "$RUNTIME_DIR/firebird/stop.sh" || true
  # The release pairs' source trees are worktrees of this repository: unregistered again.
  for tree in "$RUNTIME_DIR"/pairs/src-*; do
    [ -d "$tree" ] && { git worktree remove --force "$tree" || true; }
  done
  rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT
# 3050, or a free port when the machine's own Firebird holds it (or ATUALIZAR_FIREBIRD_PORT).
fb_env=$(bash scripts/firebird-server.sh start "$RUNTIME_DIR/firebird") ||
  { echo "bench: the Firebird server did not start (the reason is above); nothing was measured" >&2; exit 1; }
eval "$fb_env"
export ATUALIZAR_FIREBIRD_PORT=$ATUALIZAR_TEST_FIREBIRD_PORT
echo "bench: the private Firebird server listens on 127.0.0.1:$ATUALIZAR_FIREBIRD_PORT"
export QT_QPA_PLATFORM=offscreen
# Qt wants a private runtime folder; without one it says so on every start of the program.
export XDG_RUNTIME_DIR=$RUNTIME_DIR/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A private vsftpd on loopback: its own configuration file, a free port, anonymous logins
# off, one local account made here with a fresh password; stopped by its pid.
# With an argument, the server takes at most that many logins at once (as shared hosts cap an
# account), refusing the others; with a second, it sends each transfer at most that many bytes
# a second.
start_vsftpd() {
  local cap=${1:-} rate=${2:-} dir=$RUNTIME_DIR/vsftpd port
  mkdir -p "$dir/root" "$dir/empty"
  chmod 755 "$dir" "$dir/root"
  chmod 555 "$dir/empty"
  BENCH_FTP_USER=atualizar-bench
  if ! id "$BENCH_FTP_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir / --shell /bin/sh "$BENCH_FTP_USER"
  fi
  BENCH_FTP_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  # A cheap password hash: each login costs the server a millisecond, not a deliberate
  # half second of yescrypt, so that the figures are about the transfer and our work.
  echo "$BENCH_FTP_USER:$BENCH_FTP_PASSWORD" | chpasswd -c SHA512 -s 1000
  port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$dir/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=NO
chroot_local_user=YES
local_root=$dir/root
secure_chroot_dir=$dir/empty
pam_service_name=vsftpd
seccomp_sandbox=NO
xferlog_enable=NO
connect_from_port_20=NO
CONF
  [ -n "$cap" ] && printf 'max_clients=%s\nmax_per_ip=%s\n' "$cap" "$cap" >>"$dir/vsftpd.conf"
  [ -n "$rate" ] && printf 'local_max_rate=%s\n' "$rate" >>"$dir/vsftpd.conf"
  /usr/sbin/vsftpd "$dir/vsftpd.conf" &
  VSFTPD_PID=$!
  for _ in $(seq 50); do
    if curl -s --max-time 2 -u "$BENCH_FTP_USER:$BENCH_FTP_PASSWORD" "ftp://127.0.0.1:$port/" >/dev/null; then
      export BENCH_FTP_HOST=127.0.0.1 BENCH_FTP_PORT=$port BENCH_FTP_USER BENCH_FTP_PASSWORD BENCH_FTP_ROOT=$dir/root
      return 0
    fi
    sleep 0.1
  done
  echo "bench: vsftpd did not start" >&2
  return 1
}
start_vsftpd

# Real release pairs, into $RUNTIME_DIR/pairs: this program at BENCH_EARLIER (default HEAD~6)
# and at HEAD, each built alone (Release, no tests) from a worktree of that commit and
# stripped; and an NSIS installer of each (bench/publish/installer.nsi: the program,
# atualizar-cli and the Qt libraries it ships with), uncompressed and LZMA.
build_pairs() {
  local dir=$RUNTIME_DIR/pairs n commit
  mkdir -p "$dir"
  for n in earlier now; do
    commit=$([ "$n" = earlier ] && echo "${BENCH_EARLIER:-HEAD~6}" || echo HEAD)
    git worktree add --detach "$dir/src-$n" "$commit" >/dev/null
    cmake -S "$dir/src-$n" -B "$dir/build-$n" -G Ninja -DCMAKE_BUILD_TYPE=Release -DATUALIZAR_SANITIZE=OFF \
      -DATUALIZAR_TESTS=OFF -DATUALIZAR_BENCH=OFF >/dev/null
    cmake --build "$dir/build-$n" -j"${JOBS:-8}" --target Atualizar_TESSAVIN atualizar-cli >/dev/null
    mkdir -p "$dir/app-$n"
    strip -o "$dir/program-$n" "$dir/build-$n/src/app/Atualizar_TESSAVIN"
    cp "$dir/program-$n" "$dir/app-$n/Atualizar_TESSAVIN"
    strip -o "$dir/app-$n/atualizar-cli" "$dir/build-$n/tools/atualizar-cli/atualizar-cli"
    cp -L /usr/lib/x86_64-linux-gnu/libQt6Core.so.6 /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6 \
      /usr/lib/x86_64-linux-gnu/libQt6Widgets.so.6 "$dir/app-$n/"
    makensis -V2 -DPLAIN "-DOUT=$dir/setup-plain-$n.exe" "-DDIR=$dir/app-$n" bench/publish/installer.nsi >/dev/null
    makensis -V2 "-DOUT=$dir/setup-lzma-$n.exe" "-DDIR=$dir/app-$n" bench/publish/installer.nsi >/dev/null
  done
  echo "bench: release pairs built: this program at $(git rev-parse --short "${BENCH_EARLIER:-HEAD~6}") and $(git rev-parse --short HEAD)"
}

# With an argument, only that benchmark: pe_version, ftp_download, update_run, delta (the
# partial update part of update_run), ahead (the click after a scheduled download, also part of
# update_run), publish (real release pairs, published and applied, and runs of the real program
# on the uncompressed installers) or many_sites.
ONLY=${1:-}
wanted() { [ -z "$ONLY" ] || [ "$ONLY" = "$1" ]; }
if wanted pe_version; then
echo "== version reader: cost against file size"
build-bench/bench/pe_version/bench_pe_version
fi
if wanted ftp_download; then
echo "== FTP download: our layer against curl"
build-bench/bench/ftp_download/ftp_download
fi
if wanted update_run; then
echo "== production run of the real program, click to end, against curl alone (vsftpd); then a transfer cut at 50 %"
# The window on a display server (Xvfb), as a user's screen has it: its repaints count.
BENCH_PLATFORM=${BENCH_PLATFORM:-xcb} xvfb-run -a -s "-screen 0 1024x768x24" build-bench/bench/update_run/update_run 9 64
fi
if wanted update_run || wanted delta; then
echo "== partial update against the full download, click to end, vsftpd at 10 MB/s"
kill "$VSFTPD_PID" 2>/dev/null; wait "$VSFTPD_PID" 2>/dev/null || true
VSFTPD_PID=""
start_vsftpd "" 10485760
BENCH_PLATFORM=${BENCH_PLATFORM:-xcb} xvfb-run -a -s "-screen 0 1024x768x24" build-bench/bench/update_run/update_run --delta 64
fi
if wanted update_run || wanted ahead; then
echo "== the click after atualizar-cli baixar against the plain click, vsftpd at 10 MB/s"
kill "$VSFTPD_PID" 2>/dev/null; wait "$VSFTPD_PID" 2>/dev/null || true
VSFTPD_PID=""
start_vsftpd "" 10485760
BENCH_PLATFORM=${BENCH_PLATFORM:-xcb} xvfb-run -a -s "-screen 0 1024x768x24" build-bench/bench/update_run/update_run --ahead 64
fi
if wanted publish; then
echo "== publishing real release pairs: bytes fetched, time to make, time and peak memory to apply"
build_pairs
P=$RUNTIME_DIR/pairs
build-bench/bench/publish/publish_bench \
  program-6-commits "$P/program-earlier" "$P/program-now" patch=0.04,whole=0.45,apply \
  installer-uncompressed "$P/setup-plain-earlier.exe" "$P/setup-plain-now.exe" patch=0.07,whole=0.45,apply \
  installer-lzma "$P/setup-lzma-earlier.exe" "$P/setup-lzma-now.exe" warn || PUBLISH_GOALS=missed
echo "== the uncompressed installers as updaters, click to end: whole, compressed whole, patch (vsftpd at 10 MB/s)"
kill "$VSFTPD_PID" 2>/dev/null; wait "$VSFTPD_PID" 2>/dev/null || true
VSFTPD_PID=""
start_vsftpd "" 10485760
BENCH_PLATFORM=${BENCH_PLATFORM:-xcb} xvfb-run -a -s "-screen 0 1024x768x24" \
  build-bench/bench/update_run/update_run --real "$P/setup-plain-earlier.exe" "$P/setup-plain-now.exe"
[ -z "${PUBLISH_GOALS:-}" ] || echo "bench: a publishing goal was not met (above)"
fi
wanted many_sites || exit 0
echo "== many sites at once: a vsftpd capped at 20 logins, alone and with an HTTPS mirror (nginx)"
kill "$VSFTPD_PID" 2>/dev/null; wait "$VSFTPD_PID" 2>/dev/null || true
VSFTPD_PID=""
start_vsftpd 20
${BENCH_WRAP:-} build-bench/bench/many_sites/many_sites ${BENCH_SITES:-50 200 500}
