#!/usr/bin/env bash
# The Windows program's tests, under Wine (scripts/test.sh runs them after the Linux suite):
#   1. the unit suites, built for Windows, against the same servers as on Linux (ctest in the
#      Windows build);
#   2. the installer: a silent install into a Wine prefix of its own, the installed programs'
#      versions against the Linux build's, the menu entry and the uninstall entry, then a
#      silent uninstall that leaves nothing of what it put;
#   3. the installed program's window under Xvfb: its caption, a screenshot kept in
#      out/windows/tests/, and the installed ERP's version it shows;
#   4. a production run from the click to the end against the test FTP server and a real
#      Firebird server: a signed Windows updater downloaded, checked, put in place with the
#      previous one kept, the version recorded, the updater started, the program ended; then
#      "Restaurar VERSÃO ANTERIOR" starts the kept updater.
# LINUX_BUILD_DIR: the Linux build whose atualizar-cli and PE fixtures the results are
# compared with (default build). Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export BUILD_DIR=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
LINUX_BUILD_DIR=${LINUX_BUILD_DIR:-$ROOT/build}
OUT=$ROOT/out/windows
ARTIFACTS=$OUT/tests

bash scripts/build-windows.sh
PREFIX=$(sed -n 's/^ATUALIZAR_WINDOWS_PREFIX:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
export ATUALIZAR_WINDOWS_PREFIX=$PREFIX
VERSION=$(sed -n 's/.*kVersion = "\(.*\)";/\1/p' "$BUILD_DIR/generated/atualizar/Version.h")
SETUP=$OUT/atualizar-tessavin-$VERSION-win64-setup.exe
LINUX_CLI=$LINUX_BUILD_DIR/tools/atualizar-cli/atualizar-cli
FIXTURES=$LINUX_BUILD_DIR/tests/fixtures
[ -x "$LINUX_CLI" ] && [ -d "$FIXTURES" ] || BUILD_DIR=$LINUX_BUILD_DIR bash scripts/build.sh --target atualizar-cli atualizar_pe_fixtures
rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"

# The Firebird client for Windows under Wine: a Wine module that hands the calls to the Linux
# client (tests/support/wine-fbclient); never part of what is installed.
FBCLIENT_DIR=$BUILD_DIR/wine-fbclient
bash tests/support/wine-fbclient/build.sh "$FBCLIENT_DIR"

passed=0
failed=0
# Each step runs in a subshell that stops at its first failed check (outside any if or ||,
# where bash would ignore set -e).
step() { # name command...
  local name=$1 rc
  shift
  echo "== windows: $name"
  set +e
  (
    set -e
    "$@"
  )
  rc=$?
  set -e
  if [ "$rc" -eq 0 ]; then
    echo "-- windows: $name: ok"
    passed=$((passed + 1))
  else
    echo "-- windows: $name: FALHOU" >&2
    failed=$((failed + 1))
  fi
}
fail() {
  echo "windows: $*" >&2
  return 1
}

# --- 1. the unit suites --------------------------------------------------------------------
# Every suite that tests no Linux-only piece, built for Windows and run under Wine against the
# same real servers as on Linux: FTP (pyftpdlib, Pure-FTPd, FTPS), HTTPS (the test server,
# nginx), the CONNECT proxy, a private Firebird reached through the tests' Wine fbclient module.
# Each program gets a launcher of those Linux servers (scripts/wine-run.sh) and a Wine prefix of
# its own (its drive C), so the suites run in parallel. Left out, and why:
#   platform_drivec_tests   maps drive C onto a folder: the POSIX side's (Windows has a C:)
#   loyalty_tests           its HTTPS server is cpp-httplib inside the test program, which
#                           Debian ships as a Linux library (its header declares only): there
#                           is no Windows build of it
#   app_window_tests, app_exec_wait_tests
#                           widgets in the test program: under Wine a QApplication needs the X
#                           server (Qt's minimal platform gets no Wine display driver), and on
#                           Xvfb this one did not come up; steps 3 and 4 show the real window
#   app_ending_tests, program_tests, db_startup_tests
#                           the real program with its test hooks: steps 3 and 4 run the Windows
#                           one (Atualizar_TESSAVIN_testes.exe) from outside instead
# Rows that test a Linux piece (permission bits, sessions, descriptors, scripts, Wine as the
# starter, symbolic links Wine cannot make) are built on POSIX only, each with its reason; rows
# that fail under Wine for a fault of the program are named in tests/windows/CMakeLists.txt.
unit_suites() {
  local fb=$1 rc=0
  bash scripts/firebird-server.sh start "$fb" >"$fb.env" || fail "o Firebird das suítes não iniciou"
  (
    # shellcheck disable=SC1090
    . "$fb.env"
    export WINEPATH_EXTRA=$FBCLIENT_DIR
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 -j "${JOBS:-8}"
  ) || rc=$?
  bash "$fb/stop.sh" || true
  return "$rc"
}
SUITES_FB=$(mktemp -d /tmp/atualizar-windows-suites.XXXXXX)
chmod 711 "$SUITES_FB"
step "suites de unidade (ctest sob Wine)" unit_suites "$SUITES_FB/firebird"
rm -rf "$SUITES_FB"

# Everything below runs in a Wine prefix and an X server of its own, stopped at the end by
# their own pids (the prefix's wineserver by its prefix).
RUN=$(mktemp -d /tmp/atualizar-windows.XXXXXX)
chmod 711 "$RUN"
export WINEPREFIX=$RUN/prefix
export ATUALIZAR_WINEPREFIX=$WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
XVFB_PID=""
FTP_PID=""
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$FTP_PID" ] && kill "$FTP_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -f "$RUN/firebird/stop.sh" ] && bash "$RUN/firebird/stop.sh" || true
  rm -rf "$RUN"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
DRIVE=$WINEPREFIX/drive_c
INSTALLED_DIR="$DRIVE/Program Files/Atualizar TESSAVIN"
INSTALLED_WIN='C:\Program Files\Atualizar TESSAVIN'
MENU="$DRIVE/ProgramData/Microsoft/Windows/Start Menu/Programs/Atualizar TESSAVIN"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Atualizar_TESSAVIN'

# Runs a Windows program of the prefix and prints its standard output without the CRs.
win() { wine "$@" 2>/dev/null | tr -d '\r'; }

# --- 2. the installer ------------------------------------------------------------------------
install_silently() {
  wine "$SETUP" /S || fail "o instalador terminou com erro"
  wineserver -w
  for f in Atualizar_TESSAVIN.exe atualizar-cli.exe Qt6Core.dll Qt6Widgets.dll platforms/qwindows.dll \
    Atualizar_TESSAVIN.exemplo.ini Desinstalar.exe; do
    [ -f "$INSTALLED_DIR/$f" ] || fail "o instalador não pôs $f em $INSTALLED_WIN"
  done
  [ ! -e "$INSTALLED_DIR/Atualizar_TESSAVIN_testes.exe" ] || fail "o programa com os ganchos de teste foi instalado"
  [ -f "$MENU/Atualizar TESSAVIN.lnk" ] || fail "sem a entrada \"Atualizar TESSAVIN\" no menu Iniciar"
  win reg query "$UNINSTALL_KEY" /v DisplayName | grep -q 'Atualizar TESSAVIN' ||
    fail "sem a entrada de desinstalação em Adicionar/Remover Programas"
  win reg query "$UNINSTALL_KEY" /v DisplayVersion | grep -q "$VERSION" || fail "a entrada de desinstalação não tem a versão $VERSION"
}
step "instalação silenciosa" install_silently

installed_versions_agree() {
  local linux windows fixture
  linux=$("$LINUX_CLI" --version)
  windows=$(win "$INSTALLED_DIR/atualizar-cli.exe" --version)
  [ "$linux" = "$windows" ] || fail "atualizar-cli.exe --version: \"$windows\"; no Linux: \"$linux\""
  for fixture in "$FIXTURES"/*.exe "$FIXTURES"/corrupt/v64_15_2_3_4/*.exe; do
    linux=$("$LINUX_CLI" versao "$fixture" 2>&1 || true)
    windows=$(wine "$INSTALLED_DIR/atualizar-cli.exe" versao "$fixture" 2>&1 | tr -d '\r' || true)
    [ "$linux" = "$windows" ] || fail "versao $(basename "$fixture"): Windows \"$windows\", Linux \"$linux\""
  done
  # Both programs carry the project's version in their version resource.
  for exe in Atualizar_TESSAVIN.exe atualizar-cli.exe; do
    windows=$("$LINUX_CLI" versao "$INSTALLED_DIR/$exe" | cut -f2)
    [ "$windows" = "$VERSION.0.0" ] || fail "$exe tem a versão \"$windows\" no recurso de versão, não $VERSION.0.0"
  done
}
step "versões do programa instalado iguais às do Linux" installed_versions_agree

# --- 3. the installed program's window -------------------------------------------------------
ERP_DIR="$DRIVE/qvtSistemas/qvtTessavin_COMMERCE_ERP"
INSTALLED_ERP=15.2.3.4
PUBLISHED_ERP=15.2.3.5
mkdir -p "$ERP_DIR" "$DRIVE/qvtutils" "$DRIVE/qvtUtils/Atualizaca_Ant_2"
bash scripts/make-pe.sh "$INSTALLED_ERP" "$ERP_DIR/Tessavin.exe"
printf '[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n' >"$DRIVE/qvtSistemas/qvtTessavin.Ini"

# An X server on a display number it finds free (it writes the number when ready).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$RUN/display" >"$RUN/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 100); do [ -s "$RUN/display" ] && break; sleep 0.1; done
[ -s "$RUN/display" ] || { echo "windows: o Xvfb não iniciou: $(cat "$RUN/xvfb.log")" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$RUN/display")


# A top-level window whose title begins with $1, by the X server's list: its id, or nothing.
window_titled() {
  xwininfo -root -tree 2>/dev/null | grep -F " \"$1" | awk '{print $1}' | head -n 1 || true
}
wait_for_window() { # title-start pid -> id
  local id=""
  for _ in $(seq 300); do
    id=$(window_titled "$1")
    [ -n "$id" ] && break
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  echo "$id"
}

# Without the Firebird client the program says so, in the same words as on Linux, and ends.
missing_client_is_said() {
  wine "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" >"$RUN/sem-fbclient.log" 2>&1 &
  local pid=$! id
  id=$(wait_for_window "Atualizar_TESSAVIN" "$pid")
  [ -n "$id" ] || fail "sem fbclient.dll, nenhuma caixa de mensagem"
  sleep 1
  import -window root "$ARTIFACTS/sem-fbclient.png"
  kill -KILL "$pid" 2>/dev/null || true # a Wine program takes no SIGTERM
  wineserver -w
}
step "sem fbclient.dll: a mensagem do banco de dados" missing_client_is_said

# --- 4. a production run, from the click to the end ------------------------------------------
FTP_ROOT=$RUN/ftp-root
mkdir -p "$FTP_ROOT/contratos/tessavin_erp" "$RUN/ftp" "$RUN/keys"
NEW_UPDATER=$BUILD_DIR/tests/windows/marker_updater_novo.exe
OLD_UPDATER=$BUILD_DIR/tests/windows/marker_updater_anterior.exe
minisign -G -W -p "$RUN/keys/chave.pub" -s "$RUN/keys/chave.key" >/dev/null
sign() { # VERSION FILE
  minisign -S -s "$RUN/keys/chave.key" -m "$2" -t "versao=$1 arquivo=$(basename "$2") canal=producao" >/dev/null
}
cp "$OLD_UPDATER" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"
sign "$INSTALLED_ERP" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"
PUBLISHED=$FTP_ROOT/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe
cp "$NEW_UPDATER" "$PUBLISHED"
sign "$PUBLISHED_ERP" "$PUBLISHED"
# With a patch from the updater the site has: the run makes the new one from it (libzstd and
# the file mapping of the Windows build) and checks it as a whole download.
"$LINUX_CLI" publicar "$PUBLISHED_ERP" "$PUBLISHED" --delta-de "$OLD_UPDATER" \
  >"$FTP_ROOT/contratos/tessavin_erp/versaoonlineerp.ini"
grep -q '^delta\.' "$FTP_ROOT/contratos/tessavin_erp/versaoonlineerp.ini" ||
  { echo "windows: publicar não fez a atualização parcial dos atualizadores de teste" >&2; exit 1; }

fb_env=$(bash scripts/firebird-server.sh start "$RUN/firebird") || { echo "windows: o Firebird não iniciou" >&2; exit 1; }
eval "$fb_env"
export ATUALIZAR_FIREBIRD_PORT=$ATUALIZAR_TEST_FIREBIRD_PORT
printf '[acesso]\r\nhostname=127.0.0.1\r\npasta=QVTDADOS\r\nnomebd=QVTDATAFILE\r\nporta=%s\r\ndrive=C\r\n' \
  "$ATUALIZAR_FIREBIRD_PORT" >"$DRIVE/qvtSistemas/qvtCfgTessavin_Commerce_Erp.Ini"

FTP_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$RUN/ftp/key.pem" \
  -out "$DRIVE/qvtSistemas/ftp-ca.pem" 2>/dev/null
echo '{"nlst_style": "vsftpd"}' >"$RUN/ftp/modes.json"
# Plain FTP by default: under Wine, Schannel (Wine's, over GnuTLS) takes the end of each TLS
# data connection of the test server for an abrupt close ("missing close_notify") and fails
# the transfer; ATUALIZAR_WINDOWS_FTP_TLS=exigir runs the same test over TLS.
FTP_TLS=${ATUALIZAR_WINDOWS_FTP_TLS:-não}
tls_args=()
[ "$FTP_TLS" = "não" ] || tls_args=(--tls-cert "$DRIVE/qvtSistemas/ftp-ca.pem" --tls-key "$RUN/ftp/key.pem")
FTP_TEST_PASSWORD=$FTP_PASSWORD /usr/bin/python3 tests/support/ftp_server.py \
  --root "$FTP_ROOT" --state "$RUN/ftp" --user atualizador "${tls_args[@]}" >"$RUN/ftp/out" 2>"$RUN/ftp/err" &
FTP_PID=$!
for _ in $(seq 100); do grep -q '^PORT ' "$RUN/ftp/out" && break; sleep 0.1; done
FTP_PORT=$(sed -n 's/^PORT //p' "$RUN/ftp/out")
[ -n "$FTP_PORT" ] || { echo "windows: o servidor FTP não iniciou: $(cat "$RUN/ftp/err")" >&2; exit 1; }
# By name: curl's Schannel matches the server's name against the certificate's DNS names
# only, never an IP address (the certificate names both).
{
  for client in IdFTP_MasterWEB IdFTP_Contabo1 IdFTP_LocaWeb IdFTP_contabo IdFTP_KingHost IdFTP1_hostnet; do
    printf '[%s]\r\nhost=localhost\r\nporta=%s\r\nusuario=atualizador\r\nsenha=%s\r\ntls=%s\r\nca=%s\r\n' \
      "$client" "$FTP_PORT" "$FTP_PASSWORD" "${FTP_TLS/não/}" 'c:\qvtSistemas\ftp-ca.pem'
  done
  printf '[assinatura]\r\nchave_publica=%s\r\n' "$(sed -n 2p "$RUN/keys/chave.pub")"
} >"$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini"

CAPTION='TESSAVIN: Atualizar Versão( MW-FD 2025 )'
window_shows_caption_and_version() {
  # The Firebird client of the tests, found on Wine's search path as a site's would be.
  WINEPATH="Z:${FBCLIENT_DIR//\//\\}" wine "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" >"$RUN/janela.log" 2>&1 &
  local pid=$! id
  id=$(wait_for_window "TESSAVIN: Atualizar Vers" "$pid")
  if [ -z "$id" ]; then
    kill "$pid" 2>/dev/null || true
    fail "nenhuma janela com o título \"$CAPTION\" ($(window_titled ''))"
  fi
  sleep 2 # the first paint
  import -window root "$ARTIFACTS/janela-instalada.png"
  kill -KILL "$pid" 2>/dev/null || true # a Wine program takes no SIGTERM
  wineserver -w
  # The label the window fills from the installed ERP: read through the test program, which
  # writes what its window says beside its screenshot and closes itself.
  ATUALIZAR_DEMO_SHOTS="$RUN/shots" ATUALIZAR_DEMO_FIRST=janela \
    WINEPATH_EXTRA="$FBCLIENT_DIR" timeout 120 bash scripts/wine-run.sh "$BUILD_DIR/src/app/Atualizar_TESSAVIN_testes.exe" \
    >/dev/null 2>&1 || true
  wineserver -w
  cp "$RUN/shots/janela.png" "$ARTIFACTS/janela-testes.png" 2>/dev/null || true
  grep -qxF "caption	$CAPTION" "$RUN/shots/janela.txt" || fail "o título da janela não é \"$CAPTION\""
  grep -qF "btnAtu	 v. 15.02.03.04 ( instalada )" "$RUN/shots/janela.txt" ||
    fail "a janela não mostra a versão instalada $INSTALLED_ERP: $(grep '^btnAtu' "$RUN/shots/janela.txt")"
}
step "janela do programa instalado" window_shows_caption_and_version

run_program() { # extra environment
  env "$@" ATUALIZAR_TEST_DIALOG_LOG="$RUN/dialogs.log" ATUALIZAR_DEMO_SHOTS="$RUN/shots" \
    WINEPATH_EXTRA="$FBCLIENT_DIR" timeout 120 bash scripts/wine-run.sh \
    "$BUILD_DIR/src/app/Atualizar_TESSAVIN_testes.exe" >>"$RUN/program.log" 2>&1
}
wait_for_log() { # text
  for _ in $(seq 300); do
    grep -qF "$1" "$DRIVE/qvtutils/atualizador.log" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

production_run() {
  run_program ATUALIZAR_DEMO_CLICK=btnServ1 ATUALIZAR_DEMO_FIRST=antes-da-execucao ||
    fail "o programa não terminou bem ($?): $(tail -n 5 "$RUN/program.log")"
  cp "$RUN"/shots/*.png "$ARTIFACTS/" 2>/dev/null || true
  cp "$RUN/dialogs.log" "$ARTIFACTS/caixas.log" 2>/dev/null || true
  wait_for_log "atualizador novo" || fail "o novo atualizador não foi iniciado; caixas: $(cat "$RUN/dialogs.log" 2>/dev/null)"
  cmp -s "$NEW_UPDATER" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe" || fail "o atualizador em c:\\qvtutils não é o novo"
  # Windows ignores case; the folder under Wine keeps the names as the program spells them.
  local kept
  kept=$(find "$DRIVE/qvtUtils/Atualizaca_Ant_2" -maxdepth 1 -iname Tessavin_Atualizador_ERP.exe | head -n 1)
  [ -n "$kept" ] && cmp -s "$OLD_UPDATER" "$kept" ||
    fail "o atualizador anterior não foi guardado em c:\\qvtUtils\\Atualizaca_Ant_2: $(ls "$DRIVE/qvtUtils/Atualizaca_Ant_2")"
  grep -F "atualizador novo" "$DRIVE/qvtutils/atualizador.log" | grep -qF 'novo C:\qvtutils\Tessavin_Atualizador_ERP.exe ' ||
    fail "o novo atualizador não foi iniciado de c:\\qvtutils: $(cat "$DRIVE/qvtutils/atualizador.log")"
  local recorded
  recorded=$(echo "select versao from ATUALIZAR;" | isql-fb -q -user SYSDBA -password "${ATUALIZAR_TEST_FIREBIRD_PASSWORD:-lanternox}" \
    "localhost/$ATUALIZAR_FIREBIRD_PORT:C:\\QVTDADOS\\qvtUpdate.FDB" 2>&1 | grep -E '^[0-9]' | tr -d ' ' || true)
  echo "$recorded" | grep -qx "$PUBLISHED_ERP" || fail "a versão registrada no Firebird é \"$recorded\", não $PUBLISHED_ERP"
  grep -qF 'atualização parcial "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe.de-' \
    "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" ||
    fail "o atualizador não foi feito da atualização parcial: $(grep -F parcial "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log")"
}
step "execução de produção sob Wine" production_run

# The restore asks first ("Prossegue com a restauração ?": yes, then the server of the last
# update: 2, where production runs keep theirs) and starts the plain updater kept there,
# "tessavin_atualizador.exe", after checking its signature: the copy a site on the 14.x line
# keeps (an ERP of 15 or later keeps "tessavin_atualizador_erp.exe", which the restore does not
# start). The window stays open after it, so the prefix's programs are ended once the kept
# updater has written its line.
restore_starts_the_kept_updater() {
  local kept_plain="$DRIVE/qvtUtils/Atualizaca_Ant_2/tessavin_atualizador.exe"
  cp "$OLD_UPDATER" "$kept_plain"
  sign 14.9.0.0 "$kept_plain"
  run_program ATUALIZAR_DEMO_CLICK=RzButton3 ATUALIZAR_DEMO_FIRST=restaurar "ATUALIZAR_TEST_DIALOG_ANSWERS=yes;text:2" &
  local pid=$! started=0
  wait_for_log "atualizador anterior" || started=1
  wineserver -k 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cp "$RUN/dialogs.log" "$ARTIFACTS/caixas.log" 2>/dev/null || true
  [ "$started" -eq 0 ] || fail "\"Restaurar VERSÃO ANTERIOR\" não iniciou o atualizador guardado: $(cat "$RUN/dialogs.log")"
  grep -F "atualizador anterior" "$DRIVE/qvtutils/atualizador.log" | grep -qiF 'atualizaca_ant_2\tessavin_atualizador.exe ' ||
    fail "não foi a cópia guardada que começou: $(cat "$DRIVE/qvtutils/atualizador.log")"
}
step "restaurar a versão anterior" restore_starts_the_kept_updater

uninstall_removes_what_it_put() {
  wine "$INSTALLED_DIR/Desinstalar.exe" /S || fail "o desinstalador terminou com erro"
  wineserver -w
  [ ! -e "$INSTALLED_DIR" ] || fail "ficou em $INSTALLED_WIN: $(cd "$INSTALLED_DIR" && find . | head)"
  [ ! -e "$MENU" ] || fail "ficou a entrada do menu Iniciar"
  ! win reg query "$UNINSTALL_KEY" >/dev/null 2>&1 || fail "ficou a entrada de desinstalação"
  [ -f "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini" ] || fail "o desinstalador apagou o arquivo da instalação"
}
step "desinstalação silenciosa" uninstall_removes_what_it_put

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
