#!/usr/bin/env bash
# The Windows program's tests, under Wine (scripts/test.sh runs them after the Linux suite):
#   1. the unit suites, built for Windows, against the same servers as on Linux (ctest in the
#      Windows build);
#   2. the installer: a silent install into a Wine prefix of its own, the installed programs'
#      versions against the Linux build's, the menu entry and the uninstall entry (in
#      Portuguese), the Authenticode signatures of everything it installs (made with a
#      throw-away certificate), a refused install while the program is open, then a silent
#      uninstall that leaves nothing of what it put, and an install into another folder (its
#      permissions set; a folder with other files refused);
#   3. the installed program's window under Xvfb: its caption, a screenshot kept in
#      out/windows/tests/, and the installed ERP's version it shows;
#   4. a production run from the click to the end against the test FTP server over TLS and a
#      real Firebird server: a signed Windows updater downloaded, checked, put in place with the
#      previous one kept, the version recorded, the updater started, the program ended; the same
#      run with HTTPS mirrors before the FTP server (one whose certificate no known authority
#      signed, refused), and over TLS against vsftpd; atualizar-cli verificar with mirrors, 20
#      times; the Windows root store trusted beside ca=; then "Restaurar VERSÃO ANTERIOR" starts
#      the kept updater.
# LINUX_BUILD_DIR: the Linux build whose atualizar-cli and PE fixtures the results are
# compared with (default build). Ends with "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
export BUILD_DIR=${WINDOWS_BUILD_DIR:-$ROOT/build-windows}
LINUX_BUILD_DIR=${LINUX_BUILD_DIR:-$ROOT/build}
OUT=$ROOT/out/windows
ARTIFACTS=$OUT/tests

# A throw-away code-signing certificate, self-signed: the build signs with it and the installer
# steps check the signatures against it (a publisher's own comes from the environment).
SIGN_DIR=$(mktemp -d /tmp/atualizar-assinatura.XXXXXX)
trap 'rm -rf "$SIGN_DIR"' EXIT
ATUALIZAR_SIGN_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
export ATUALIZAR_SIGN_PASSWORD ATUALIZAR_SIGN_PKCS12=$SIGN_DIR/teste.p12
unset ATUALIZAR_SIGN_TIMESTAMP
SIGN_CA=$SIGN_DIR/teste.pem
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Atualizar TESSAVIN (teste)/O=QVT Sistemas" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=critical,digitalSignature \
  -keyout "$SIGN_DIR/teste.key" -out "$SIGN_CA" 2>/dev/null
openssl pkcs12 -export -inkey "$SIGN_DIR/teste.key" -in "$SIGN_CA" -out "$ATUALIZAR_SIGN_PKCS12" \
  -passout env:ATUALIZAR_SIGN_PASSWORD
rm -f "$SIGN_DIR/teste.key"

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
    # The tests' client library by its path, as a site's is found in the ERP's folder: the
    # program looks for a bare name only in its own folder and the system's, never on PATH.
    export ATUALIZAR_FBCLIENT="Z:${FBCLIENT_DIR//\//\\}\\fbclient.dll"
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
SERVER_PIDS=() # the mirrors and vsftpd
cleanup() {
  wineserver -k 2>/dev/null || true
  [ -n "$FTP_PID" ] && kill "$FTP_PID" 2>/dev/null || true
  for pid in "${SERVER_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -f "$RUN/firebird/stop.sh" ] && bash "$RUN/firebird/stop.sh" || true
  rm -rf "$RUN" "$SIGN_DIR"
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
  timeout -k 5 120 wine "$SETUP" /S || fail "o instalador terminou com erro"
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

# The scheduled download's task, as Wine's Task Scheduler keeps it (windows\system32\tasks):
# registered under its name, or not at all. Wine 8 stores a task's description and settings but
# writes its triggers and action back empty, so what the task runs is read from the definition
# the installer registered it from (kept in the program folder, UTF-16).
task_registered() {
  local file
  file=$(find "$DRIVE/windows/system32" -maxdepth 2 -ipath '*/tasks/Atualizar TESSAVIN' 2>/dev/null | head -n 1)
  [ -n "$file" ] && tr -d '\000' <"$file" | grep -qF 'atualizar-cli baixar'
}
schedule_task_registered() {
  task_registered || fail "a instalação silenciosa não registrou a tarefa \"Atualizar TESSAVIN\""
  local xml
  xml=$(iconv -f UTF-16 -t UTF-8 "$INSTALLED_DIR/agendamento-baixar.xml") ||
    fail "sem a definição da tarefa em $INSTALLED_WIN\\agendamento-baixar.xml"
  echo "$xml" | grep -qF "<Command>\"$INSTALLED_WIN\\atualizar-cli.exe\"</Command>" ||
    fail "a tarefa não inicia o atualizar-cli.exe instalado: $xml"
  echo "$xml" | grep -qF '<Arguments>baixar --espera-aleatoria 60</Arguments>' ||
    fail "a tarefa não executa baixar --espera-aleatoria 60: $xml"
  echo "$xml" | grep -qF '<LogonTrigger>' || fail "a tarefa não tem o gatilho de logon: $xml"
  echo "$xml" | grep -qF '<DaysInterval>1</DaysInterval>' || fail "a tarefa não é diária: $xml"
  echo "$xml" | grep -qF '<GroupId>S-1-5-32-545</GroupId>' || fail "a tarefa não é da conta que usa o programa: $xml"
}
step "tarefa agendada do download registrada" schedule_task_registered

# What Add/Remove Programs and the installer's own window show a shop, in Portuguese (the
# window is seen under Xvfb, below).
uninstall_entry_in_portuguese() {
  win reg query "$UNINSTALL_KEY" /v Publisher | grep -q 'QVT Sistemas' || fail "a entrada de desinstalação não diz o editor"
  # reg writes in the console's OEM code page (437 here, 850 on a Brazilian Windows: é is 0x82
  # in both).
  win reg query "$UNINSTALL_KEY" /v Comments | iconv -f CP850 -t UTF-8 |
    grep -qF 'Mantém o ERP TESSAVIN deste computador atualizado' ||
    fail "a entrada de desinstalação não tem o comentário em português: $(win reg query "$UNINSTALL_KEY" /v Comments | iconv -f CP850 -t UTF-8)"
  [ -d "$DRIVE/qvtutils" ] || fail "o instalador não criou c:\\qvtutils"
}
step "entrada de Adicionar/Remover em português" uninstall_entry_in_portuguese

# Every program and DLL of the folder, the installer, and the uninstaller as installed
# (WriteUninstaller must keep the signature it was made with): the signature verifies against
# the throw-away certificate; a copy changed by one byte does not.
authenticode_signatures_verify() {
  local f n=0
  for f in "$OUT/Atualizar_TESSAVIN"/*.exe "$OUT/Atualizar_TESSAVIN"/*.dll "$OUT/Atualizar_TESSAVIN"/*/*.dll \
    "$SETUP" "$INSTALLED_DIR/Desinstalar.exe" "$INSTALLED_DIR/Atualizar_TESSAVIN.exe"; do
    osslsigncode verify -CAfile "$SIGN_CA" -in "$f" >"$RUN/verify.log" 2>&1 ||
      fail "assinatura de $f: $(grep -iE 'fail|error|no signature' "$RUN/verify.log" | head -n 3)"
    n=$((n + 1))
  done
  cp "$INSTALLED_DIR/atualizar-cli.exe" "$RUN/alterado.exe"
  printf 'X' | dd of="$RUN/alterado.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
  ! osslsigncode verify -CAfile "$SIGN_CA" -in "$RUN/alterado.exe" >/dev/null 2>&1 ||
    fail "a assinatura de um atualizar-cli.exe alterado foi aceita"
  echo "windows: $n assinaturas verificadas"
}
step "assinaturas Authenticode" authenticode_signatures_verify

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

# The installed atualizar-cli.exe signs as minisign does (libsodium's Windows build): a key
# encrypted with a password, read from a descriptor and from the environment; minisign -V
# accepts the result, and a wrong password writes no signature.
windows_cli_signs() {
  local dir=$RUN/assinar cli="$INSTALLED_DIR/atualizar-cli.exe"
  mkdir -p "$dir"
  printf 'senha do publicador\nsenha do publicador\n' | minisign -G -p "$dir/chave.pub" -s "$dir/chave.key" >/dev/null 2>&1 ||
    fail "minisign -G não fez a chave"
  cp "$FIXTURES/v64_15_2_3_4.exe" "$dir/Tessavin_Atualizador_ERP.exe"
  printf 'senha do publicador\n' | wine "$cli" publicar 15.2.3.4 "$dir/Tessavin_Atualizador_ERP.exe" \
    --assinar "$dir/chave.key" --senha-fd 0 --canal testes --saida "$dir/enviar" >/dev/null 2>&1 ||
    fail "publicar --assinar --senha-fd 0 falhou no Windows"
  minisign -V -p "$dir/chave.pub" -m "$dir/enviar/Tessavin_Atualizador_ERP.exe" |
    grep -qx "Trusted comment: versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe canal=testes" ||
    fail "o minisign não aceitou a assinatura do atualizar-cli.exe"
  ATUALIZAR_SENHA_CHAVE='senha do publicador' wine "$cli" publicar 15.2.3.4 "$dir/Tessavin_Atualizador_ERP.exe" \
    --assinar "$dir/chave.key" >/dev/null 2>&1 || fail "publicar --assinar com ATUALIZAR_SENHA_CHAVE falhou no Windows"
  minisign -V -p "$dir/chave.pub" -m "$dir/Tessavin_Atualizador_ERP.exe" >/dev/null || fail "assinatura recusada pelo minisign"
  rm "$dir/Tessavin_Atualizador_ERP.exe.minisig"
  if ATUALIZAR_SENHA_CHAVE=errada wine "$cli" publicar 15.2.3.4 "$dir/Tessavin_Atualizador_ERP.exe" \
    --assinar "$dir/chave.key" >/dev/null 2>&1; then
    fail "publicar aceitou uma senha errada"
  fi
  [ ! -e "$dir/Tessavin_Atualizador_ERP.exe.minisig" ] || fail "uma senha errada deixou uma assinatura"
}
step "publicar --assinar no Windows: o minisign confere" windows_cli_signs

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

# With the program open (without fbclient.dll its message box waits), a silent install ends with
# code 2 and replaces nothing, and so does a silent uninstall (run in place with _?=, so that its
# code is its own: NSIS's uninstaller otherwise goes on from a copy and returns at once; _?=
# takes the rest of the line unquoted, hence a batch file). The interactive install, in
# Portuguese (MUI's PortugueseBR: its caption), asks first to close it; once it is closed,
# Repetir goes on through the pages (keys sent by xdotool) to the last one, which says what the
# site still needs. Each is kept as a screenshot.
installer_refuses_the_running_program() {
  wine "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" >/dev/null 2>&1 &
  local pid=$! id rc=0 before
  id=$(wait_for_window "Atualizar_TESSAVIN" "$pid")
  [ -n "$id" ] || fail "o programa instalado não abriu"
  # An older install, as far as the files tell: one file changed, every time older.
  echo "; antigo" >"$INSTALLED_DIR/Atualizar_TESSAVIN.exemplo.ini"
  find "$INSTALLED_DIR" -type f -exec touch -d 2020-01-01 {} +
  before=$(cd "$INSTALLED_DIR" && find . -type f -printf '%p %T@ %s\n' | sort | sha256sum)
  timeout -k 5 120 wine "$SETUP" /S >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "com o programa aberto, o instalador silencioso terminou com $rc, não 2"
  printf '"%s\\Desinstalar.exe" /S _?=%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$INSTALLED_WIN" "$INSTALLED_WIN" >"$RUN/desinstalar.cmd"
  rc=0
  timeout -k 5 120 wine cmd /c "Z:${RUN//\//\\}\\desinstalar.cmd" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "com o programa aberto, o desinstalador silencioso terminou com $rc, não 2"
  [ "$(cd "$INSTALLED_DIR" && find . -type f -printf '%p %T@ %s\n' | sort | sha256sum)" = "$before" ] ||
    fail "com o programa aberto, o instalador ou o desinstalador silencioso mudou arquivos"

  local caption="Instalação do Atualizar TESSAVIN $VERSION" setup_pid box page
  wine "$SETUP" >/dev/null 2>&1 &
  setup_pid=$!
  box=$(wait_for_window "$caption" "$setup_pid")
  [ -n "$box" ] || fail "com o programa aberto, o instalador não pediu para fechá-lo ($(window_titled ''))"
  sleep 1
  import -window root "$ARTIFACTS/instalador-programa-aberto.png"
  [ "$(cd "$INSTALLED_DIR" && find . -type f -printf '%p %T@ %s\n' | sort | sha256sum)" = "$before" ] ||
    fail "antes de o programa fechar, o instalador mudou arquivos"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  xdotool key --window "$box" Return # Repetir
  page=""
  for _ in $(seq 100); do
    page=$(window_titled "$caption")
    [ -n "$page" ] && [ "$page" != "$box" ] && break
    page=""
    sleep 0.1
  done
  [ -n "$page" ] || fail "com o programa fechado, Repetir não abriu o instalador"
  sleep 1
  import -window root "$ARTIFACTS/instalador.png"
  xdotool key --window "$page" Return # Próximo
  sleep 1
  xdotool key --window "$page" Return # Próximo, in the folder of the installed one
  sleep 1
  import -window root "$ARTIFACTS/instalador-componentes.png"
  xdotool key --window "$page" Return # Instalar, with the scheduled download ticked
  for _ in $(seq 600); do
    cmp -s "$OUT/Atualizar_TESSAVIN/Atualizar_TESSAVIN.exemplo.ini" "$INSTALLED_DIR/Atualizar_TESSAVIN.exemplo.ini" &&
      [ -f "$DRIVE/ProgramData/Microsoft/Windows/Start Menu/Programs/Atualizar TESSAVIN/Atualizar TESSAVIN.lnk" ] && break
    sleep 0.1
  done
  cmp -s "$OUT/Atualizar_TESSAVIN/Atualizar_TESSAVIN.exemplo.ini" "$INSTALLED_DIR/Atualizar_TESSAVIN.exemplo.ini" ||
    fail "com o programa fechado, o instalador não pôs os arquivos novos"
  sleep 2 # the last page
  import -window root "$ARTIFACTS/instalador-fim.png"
  xdotool key --window "$page" Return # Concluir
  for _ in $(seq 100); do
    kill -0 "$setup_pid" 2>/dev/null || break
    sleep 0.1
  done
  rc=0
  kill -0 "$setup_pid" 2>/dev/null && { kill -KILL "$setup_pid"; fail "o instalador não terminou com Concluir"; }
  wait "$setup_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "o instalador terminou com $rc"
  wineserver -w
}
step "instalador com o programa aberto" installer_refuses_the_running_program
# The ERP's own fbclient.dll is loaded with the libraries beside it (its folder first, then
# the program's and the system's; never PATH): the tests' client library, which needs a
# library of its own, with it and without it. Read through the test program's scripted
# dialogs, which log each message (backslashes doubled) and end it at once.
client_in_the_erp_folder() { # with-dependency(yes|no) -> the messages shown
  local client_dir=$BUILD_DIR/tests/windows/erp-client
  cp "$client_dir/fbclient.dll" "$ERP_DIR/fbclient.dll"
  [ "$1" = no ] || cp "$client_dir/fbdep.dll" "$ERP_DIR/fbdep.dll"
  rm -f "$RUN/cliente.log"
  ATUALIZAR_TEST_DIALOG_LOG="$RUN/cliente.log" timeout -k 5 120 bash scripts/wine-run.sh \
    "$BUILD_DIR/src/app/Atualizar_TESSAVIN_testes.exe" >"$RUN/cliente.out" 2>&1 || true
  wineserver -w
  rm -f "$ERP_DIR/fbclient.dll" "$ERP_DIR/fbdep.dll"
  cat "$RUN/cliente.log" 2>/dev/null || true
}
erp_client_without_its_library_is_named() {
  local shown
  shown=$(client_in_the_erp_folder no)
  echo "$shown" | grep -qF 'Biblioteca cliente do Firebird não carregada: "c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\fbclient.dll" existe, mas uma biblioteca de que ela depende não foi encontrada na pasta dela nem nas pastas do sistema (erro 126 do sistema' ||
    fail "sem fbdep.dll ao lado, a mensagem não diz qual arquivo nem por quê: $shown"
  ! echo "$shown" | grep -qF 'Cannot load library' || fail "a mensagem ainda tem o texto do Qt: $shown"
  shown=$(client_in_the_erp_folder yes)
  echo "$shown" | grep -qF 'Biblioteca cliente do Firebird sem fb_get_master_interface: c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\fbclient.dll' ||
    fail "com fbdep.dll ao lado, o fbclient.dll da pasta do ERP não carregou: $shown"
}
step "fbclient.dll da pasta do ERP: com a biblioteca de que depende ao lado, e sem ela" erp_client_without_its_library_is_named

# From here on the Firebird client of the tests sits in the ERP's folder, where a site's is
# found: the program looks for a client on PATH no more.
ln -sf "$FBCLIENT_DIR/fbclient.dll.so" "$ERP_DIR/fbclient.dll"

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
# Over TLS, as the example deployment file has it (tls=exigir); ATUALIZAR_WINDOWS_FTP_TLS=não
# runs the same test over plain FTP.
FTP_TLS=${ATUALIZAR_WINDOWS_FTP_TLS:-exigir}
tls_args=()
[ "$FTP_TLS" = "não" ] || tls_args=(--tls-cert "$DRIVE/qvtSistemas/ftp-ca.pem" --tls-key "$RUN/ftp/key.pem")
FTP_TEST_PASSWORD=$FTP_PASSWORD /usr/bin/python3 tests/support/ftp_server.py \
  --root "$FTP_ROOT" --state "$RUN/ftp" --user atualizador "${tls_args[@]}" >"$RUN/ftp/out" 2>"$RUN/ftp/err" &
FTP_PID=$!
for _ in $(seq 100); do grep -q '^PORT ' "$RUN/ftp/out" && break; sleep 0.1; done
FTP_PORT=$(sed -n 's/^PORT //p' "$RUN/ftp/out")
[ -n "$FTP_PORT" ] || { echo "windows: o servidor FTP não iniciou: $(cat "$RUN/ftp/err")" >&2; exit 1; }
# By its IP address, which the certificate names (ca= trusts it).
deployment_file() { # port user password [espelhos lines]
  for client in IdFTP_MasterWEB IdFTP_Contabo1 IdFTP_LocaWeb IdFTP_contabo IdFTP_KingHost IdFTP1_hostnet; do
    printf '[%s]\r\nhost=127.0.0.1\r\nporta=%s\r\nusuario=%s\r\nsenha=%s\r\ntls=%s\r\nca=%s\r\n' \
      "$client" "$1" "$2" "$3" "${FTP_TLS/não/}" 'c:\qvtSistemas\ftp-ca.pem'
  done
  printf '[assinatura]\r\nchave_publica=%s\r\n' "$(sed -n 2p "$RUN/keys/chave.pub")"
  [ -z "${4:-}" ] || printf '%s\r\n' "$4"
}
deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" >"$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini"

CAPTION='TESSAVIN: Atualizar Versão( MW-FD 2025 )'
window_shows_caption_and_version() {
  # The Firebird client of the tests is in the ERP's folder, as a site's is.
  wine "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" >"$RUN/janela.log" 2>&1 &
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
    timeout -k 5 120 bash scripts/wine-run.sh "$BUILD_DIR/src/app/Atualizar_TESSAVIN_testes.exe" \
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
    timeout -k 5 120 bash scripts/wine-run.sh \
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
  # A file of its own, never a second name of the updater that a later run rewrites.
  [ "$(stat -c %h "$kept")" = 1 ] || fail "a cópia guardada $kept tem $(stat -c %h "$kept") nomes no disco"
  # Paths in the log as Windows spells them, never "c:/...".
  ! grep -iE '"[a-z]:/' "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" ||
    fail "o log mostra caminhos com \"/\" em vez da barra invertida"
  grep -F "atualizador novo" "$DRIVE/qvtutils/atualizador.log" | grep -qF 'novo C:\qvtutils\Tessavin_Atualizador_ERP.exe ' ||
    fail "o novo atualizador não foi iniciado de c:\\qvtutils: $(cat "$DRIVE/qvtutils/atualizador.log")"
  local recorded
  recorded=$(echo "select versao from ATUALIZAR;" | isql-fb -q -user SYSDBA -password "${ATUALIZAR_TEST_FIREBIRD_PASSWORD:-lanternox}" \
    "localhost/$ATUALIZAR_FIREBIRD_PORT:C:\\QVTDADOS\\qvtUpdate.FDB" 2>&1 | grep -E '^[0-9]' | tr -d ' ' || true)
  echo "$recorded" | grep -qx "$PUBLISHED_ERP" || fail "a versão registrada no Firebird é \"$recorded\", não $PUBLISHED_ERP"
  grep -qF 'atualização parcial "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe.de-' \
    "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" ||
    fail "o atualizador não foi feito da atualização parcial: $(grep -F parcial "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log")"
  # curl's own account of the connections, in the program's log.
  [ "$FTP_TLS" = "não" ] || grep -qF "SSL connection using TLSv1.3" "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" ||
    fail "a conexão FTP não foi com TLS 1.3: $(grep -F SSL "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" | head -n 5)"
}
step "execução de produção sob Wine" production_run

# --- 4b. TLS as a site meets it: mirrors, vsftpd, the Windows root store -------------------
# Certificates of the HTTPS mirrors: an authority of the tests that [espelhos] ca= names, a
# mirror whose certificate it signed, one whose self-signed certificate no known authority
# signed (refused, as on Linux), and one signed by an authority that only the prefix's Windows
# root store holds.
CERTS=$RUN/certs
mkdir -p "$CERTS"
new_key() { # name openssl-req-arguments...
  local name=$1
  shift
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$CERTS/$name.key" "$@" 2>/dev/null
}
authority() { # name common-name
  new_key "$1" -x509 -days 2 -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign -out "$CERTS/$1.pem"
}
signed_by() { # name authority
  new_key "$1" -new -subj /CN=localhost -out "$CERTS/$1.csr"
  printf 'subjectAltName=DNS:localhost\n' >"$CERTS/$1.ext"
  openssl x509 -req -in "$CERTS/$1.csr" -CA "$CERTS/$2.pem" -CAkey "$CERTS/$2.key" -days 2 \
    -set_serial "0x$(openssl rand -hex 8)" -extfile "$CERTS/$1.ext" -out "$CERTS/$1.pem" 2>/dev/null
}
authority espelhos-ca "Autoridade dos espelhos de teste"
authority raiz-windows "Raiz do Windows de teste"
signed_by espelho espelhos-ca
signed_by espelho-raiz raiz-windows
new_key espelho-desconhecido -x509 -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost \
  -out "$CERTS/espelho-desconhecido.pem"
cp "$CERTS/espelhos-ca.pem" "$DRIVE/qvtSistemas/espelhos-ca.pem"

# The test's HTTPS server over the FTP server's files (http_server.py), stopped by its pid at
# the end; sets MIRROR_PORT.
start_mirror() { # name
  mkdir -p "$RUN/$1"
  /usr/bin/python3 tests/support/http_server.py --root "$FTP_ROOT" --state "$RUN/$1" \
    --tls-cert "$CERTS/$1.pem" --tls-key "$CERTS/$1.key" >"$RUN/$1/out" 2>"$RUN/$1/err" &
  SERVER_PIDS+=($!)
  for _ in $(seq 100); do grep -q '^PORT ' "$RUN/$1/out" && break; sleep 0.1; done
  MIRROR_PORT=$(sed -n 's/^PORT //p' "$RUN/$1/out")
  [ -n "$MIRROR_PORT" ] || { echo "windows: o espelho $1 não iniciou: $(cat "$RUN/$1/err")" >&2; exit 1; }
}
start_mirror espelho
GOOD_PORT=$MIRROR_PORT
start_mirror espelho-desconhecido
UNKNOWN_PORT=$MIRROR_PORT
start_mirror espelho-raiz
ROOT_PORT=$MIRROR_PORT
mirrors() { # port... -> the [espelhos] section of the production run, ca= the tests' authority
  local urls="" port
  for port in "$@"; do urls="${urls:+$urls,}https://localhost:$port/"; done
  printf '[espelhos]\r\nproducao=%s\r\nca=%s' "$urls" 'c:\qvtSistemas\espelhos-ca.pem'
}

# vsftpd, the FTP server of many hosting companies, over TLS only, with require_ssl_reuse=YES:
# each data connection must resume the control connection's TLS session, or it is refused
# ("522 SSL connection failed: session reuse required"). Anonymous logins over the same files,
# so the test needs no system account; stopped by its pid at the end.
VSFTPD_DIR=$RUN/vsftpd
mkdir -p "$VSFTPD_DIR/empty"
chmod 555 "$VSFTPD_DIR/empty"
VSFTPD_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$VSFTPD_DIR/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VSFTPD_PORT
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$FTP_ROOT
secure_chroot_dir=$VSFTPD_DIR/empty
seccomp_sandbox=NO
xferlog_enable=NO
connect_from_port_20=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$DRIVE/qvtSistemas/ftp-ca.pem
rsa_private_key_file=$RUN/ftp/key.pem
CONF
/usr/sbin/vsftpd "$VSFTPD_DIR/vsftpd.conf" >"$VSFTPD_DIR/out" 2>&1 &
SERVER_PIDS+=($!)
vsftpd_up=""
for _ in $(seq 50); do
  if curl -s --max-time 2 --ssl-reqd --cacert "$DRIVE/qvtSistemas/ftp-ca.pem" -u anonymous:atualizador \
    "ftp://127.0.0.1:$VSFTPD_PORT/contratos/tessavin_erp/versaoonlineerp.ini" >/dev/null; then
    vsftpd_up=1
    break
  fi
  sleep 0.1
done
[ -n "$vsftpd_up" ] || { echo "windows: o vsftpd não iniciou: $(cat "$VSFTPD_DIR/out")" >&2; exit 1; }

# The site as it was before the first run: the previous updater in place and nothing kept,
# no version recorded, no logs.
site_as_before_the_run() {
  cp "$OLD_UPDATER" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"
  sign "$INSTALLED_ERP" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"
  find "$DRIVE/qvtUtils/Atualizaca_Ant_2" -mindepth 1 -delete
  rm -f "$DRIVE/qvtutils/atualizador.log" "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log"
  echo "delete from ATUALIZAR; commit;" | isql-fb -q -user SYSDBA -password "${ATUALIZAR_TEST_FIREBIRD_PASSWORD:-lanternox}" \
    "localhost/$ATUALIZAR_FIREBIRD_PORT:C:\\QVTDADOS\\qvtUpdate.FDB" || fail "a versão registrada não foi apagada"
}
DEPLOYMENT=$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini

# The same run with the mirror of unknown certificate first, then the good one, then the FTP
# server: the first is refused at its TLS handshake, the release comes whole from the second.
production_run_with_mirrors() {
  site_as_before_the_run
  : >"$RUN/ftp/commands.log"
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" "$(mirrors "$UNKNOWN_PORT" "$GOOD_PORT")" >"$DEPLOYMENT"
  production_run
  grep -qF "GET /contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe.de-" "$RUN/espelho/requests.log" ||
    fail "a atualização parcial não veio do espelho: $(cat "$RUN/espelho/requests.log")"
  ! grep -q "^RETR .*Tessavin_Atualizador_ERP" "$RUN/ftp/commands.log" ||
    fail "o atualizador veio do servidor FTP: $(grep RETR "$RUN/ftp/commands.log")"
  [ ! -s "$RUN/espelho-desconhecido/requests.log" ] ||
    fail "o espelho de certificado desconhecido foi aceito: $(cat "$RUN/espelho-desconhecido/requests.log")"
}
step "execução de produção com espelhos sob Wine" production_run_with_mirrors

production_run_over_vsftpd() {
  local FTP_TLS=exigir # the server takes nothing else
  site_as_before_the_run
  deployment_file "$VSFTPD_PORT" anonymous atualizador >"$DEPLOYMENT"
  production_run
  grep -qF "SSL re-using session ID" "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" ||
    fail "nenhuma conexão de dados retomou a sessão TLS: $(grep -F SSL "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" | head -n 5)"
}
step "execução de produção sob Wine: vsftpd com TLS (require_ssl_reuse)" production_run_over_vsftpd

# The release announced with its compressed whole and no patch, as a site whose updater no patch
# is for meets it: the Windows program turns the .zst back into the updater (libzstd with no
# base) and checks it as a whole download; the version file with the patch is put back after.
production_run_from_the_compressed_whole() {
  local version=$FTP_ROOT/contratos/tessavin_erp/versaoonlineerp.ini log=$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log
  site_as_before_the_run
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" >"$DEPLOYMENT"
  cp "$version" "$RUN/versao-com-parcial.ini"
  "$LINUX_CLI" publicar "$PUBLISHED_ERP" "$PUBLISHED" --comprimir >"$version" 2>/dev/null
  grep -q '^comprimido=' "$version" || fail "publicar --comprimir não anunciou o atualizador comprimido: $(cat "$version")"
  : >"$RUN/ftp/commands.log"
  run_program ATUALIZAR_DEMO_CLICK=btnServ1 || fail "o programa não terminou bem ($?): $(tail -n 5 "$RUN/program.log")"
  wait_for_log "atualizador novo" || fail "o novo atualizador não foi iniciado; caixas: $(cat "$RUN/dialogs.log" 2>/dev/null)"
  cmp -s "$NEW_UPDATER" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe" || fail "o atualizador em c:\\qvtutils não é o novo"
  grep -qF 'atualizador comprimido "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe.zst"' "$log" ||
    fail "o atualizador não foi feito do atualizador comprimido: $(grep -F baixar "$log" | tail -n 5)"
  ! grep -qE '^RETR .*Tessavin_Atualizador_ERP\.exe\s*$' "$RUN/ftp/commands.log" ||
    fail "o atualizador também veio como está: $(grep RETR "$RUN/ftp/commands.log")"
  cp "$RUN/versao-com-parcial.ini" "$version"
  rm -f "$PUBLISHED.zst"
}
step "execução de produção sob Wine: o atualizador comprimido" production_run_from_the_compressed_whole

# atualizar-cli verificar with the two mirrors, 20 times in a row: each mirror is read on a
# thread of its own, which must end cleanly every time (the program once crashed there as
# the thread ended, with exit code 0); the unknown certificate is refused every time.
verificar_once() { # expected source lines...
  local rc=0
  timeout -k 5 60 wine "$INSTALLED_DIR/atualizar-cli.exe" verificar >"$RUN/verificar.out" 2>"$RUN/verificar.err" || rc=$?
  tr -d '\r' <"$RUN/verificar.out" >"$RUN/verificar.txt"
  ! grep -qi "page fault\|unhandled exception" "$RUN/verificar.out" "$RUN/verificar.err" ||
    fail "atualizar-cli.exe verificar caiu: $(grep -i -m 3 "fault\|exception" "$RUN/verificar.err")"
  [ "$rc" -eq 10 ] || fail "atualizar-cli.exe verificar terminou com $rc, não 10 (versão nova): $(cat "$RUN/verificar.txt" "$RUN/verificar.err")"
  local line=3 expected
  sed -n 1,2p "$RUN/verificar.txt" | tr '\n' ' ' | grep -qxF "instalada $INSTALLED_ERP publicada $PUBLISHED_ERP " ||
    fail "atualizar-cli.exe verificar: $(cat "$RUN/verificar.txt")"
  for expected in "$@"; do
    sed -n "${line}p" "$RUN/verificar.txt" | grep -qF "$expected" ||
      fail "atualizar-cli.exe verificar, linha $line sem \"$expected\": $(cat "$RUN/verificar.txt")"
    line=$((line + 1))
  done
}
REFUSED="fonte localhost: falhou: espelho localhost (https://localhost:$UNKNOWN_PORT): "
verificar_with_mirrors_20_times() {
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" "$(mirrors "$UNKNOWN_PORT" "$GOOD_PORT")" >"$DEPLOYMENT"
  local i
  for i in $(seq 20); do
    verificar_once "$REFUSED" "fonte localhost: publicada $PUBLISHED_ERP" "fonte IdFTP_MasterWEB: publicada $PUBLISHED_ERP"
    grep -qF "o certificado TLS do servidor n" "$RUN/verificar.txt" || fail "execução $i: $(cat "$RUN/verificar.txt")"
  done
}
step "atualizar-cli.exe verificar com espelhos, 20 vezes" verificar_with_mirrors_20_times

# ca= adds to the Windows root store, never replaces it: a mirror signed by an authority that
# only the store holds and one signed by the ca= file are both accepted. Under Wine the
# machine's roots are the Linux system's; the current user's "Root" store in the registry is a
# Windows place of its own where the test puts its authority (the certificate under its SHA-1
# thumbprint, as Windows keeps it: property 32, the DER bytes).
root_store_and_ca_both_trusted() {
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" "$(mirrors "$ROOT_PORT" "$GOOD_PORT")" >"$DEPLOYMENT"
  verificar_once "fonte localhost: falhou: espelho localhost (https://localhost:$ROOT_PORT): " \
    "fonte localhost: publicada $PUBLISHED_ERP"
  local thumb key blob
  thumb=$(openssl x509 -in "$CERTS/raiz-windows.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb"
  blob=$(openssl x509 -in "$CERTS/raiz-windows.pem" -outform DER | /usr/bin/python3 -c \
    'import struct, sys; d = sys.stdin.buffer.read(); print((struct.pack("<III", 32, 1, len(d)) + d).hex())')
  win reg add "$key" /v Blob /t REG_BINARY /d "$blob" /f >/dev/null || fail "a raiz de teste não entrou no registro"
  verificar_once "fonte localhost: publicada $PUBLISHED_ERP" "fonte localhost: publicada $PUBLISHED_ERP" \
    "fonte IdFTP_MasterWEB: publicada $PUBLISHED_ERP"
  win reg delete "$key" /f >/dev/null
}
step "o repositório de raízes do Windows e o ca= aceitos juntos" root_store_and_ca_both_trusted

# A ca= file that cannot be read fails the mirror with its own message, as on Linux (libcurl on
# Windows would go on without it, trusting the root store alone).
unreadable_ca_is_said() {
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" "$(mirrors "$GOOD_PORT" | sed 's/espelhos-ca\.pem/nao-existe.pem/')" \
    >"$DEPLOYMENT"
  verificar_once "fonte localhost: falhou: espelho localhost (https://localhost:$GOOD_PORT): " \
    "fonte IdFTP_MasterWEB: publicada $PUBLISHED_ERP"
  grep -qF "o arquivo de certificados indicado em ca=" "$RUN/verificar.txt" || fail "$(cat "$RUN/verificar.txt")"
}
step "ca= que não pode ser lido: o espelho recusado com o motivo" unreadable_ca_is_said
deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" >"$DEPLOYMENT"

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

# An updater that asks for the administrator, as an installer does: CreateProcessW refuses it
# on Windows (ERROR_ELEVATION_REQUIRED) and the run starts it through the shell, which shows the
# elevation prompt. Wine never asks, so the test program is told what Windows answers
# (ATUALIZAR_TEST_START_FAILURES, which only that program reads): the refusal, then the shell's
# ERROR_CANCELLED when the user says no. Each run starts from the site as the production run
# found it, with a record of its own to see put back.
recorded_version() {
  echo "select versao from ATUALIZAR;" | isql-fb -q -user SYSDBA -password "${ATUALIZAR_TEST_FIREBIRD_PASSWORD:-lanternox}" \
    "localhost/$ATUALIZAR_FIREBIRD_PORT:C:\\QVTDADOS\\qvtUpdate.FDB" 2>&1 | grep -E '^[0-9]' | tr -d ' ' || true
}
site_before_a_run() {
  cp "$OLD_UPDATER" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"
  sign "$INSTALLED_ERP" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"
  rm -f "$DRIVE/qvtutils/atualizador.log" "$RUN/dialogs.log"
  echo "update ATUALIZAR set versao = '15020301'; commit;" | isql-fb -q -user SYSDBA \
    -password "${ATUALIZAR_TEST_FIREBIRD_PASSWORD:-lanternox}" "localhost/$ATUALIZAR_FIREBIRD_PORT:C:\\QVTDADOS\\qvtUpdate.FDB"
  [ "$(recorded_version)" = 15020301 ] || fail "o registro de teste não foi gravado: $(recorded_version)"
}
elevated_updater_starts_through_the_shell() {
  site_before_a_run
  run_program ATUALIZAR_DEMO_CLICK=btnServ1 ATUALIZAR_DEMO_FIRST=elevacao ATUALIZAR_TEST_START_FAILURES=740 ||
    fail "o programa não terminou bem ($?): $(tail -n 5 "$RUN/program.log")"
  wait_for_log "atualizador novo" || fail "o atualizador não foi iniciado pelo Windows; caixas: $(cat "$RUN/dialogs.log" 2>/dev/null)"
  grep -qiF '"C:\qvtutils\Tessavin_Atualizador_ERP.exe" exige permissão de administrador: o Windows pede a confirmação do usuário' \
    "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log" || fail "o registro não diz que o atualizador pediu o administrador"
  [ "$(recorded_version)" = 15020305 ] || fail "a versão registrada é \"$(recorded_version)\", não a de $PUBLISHED_ERP"
}
step "atualizador que pede o administrador: iniciado pelo Windows com a confirmação" elevated_updater_starts_through_the_shell

refused_elevation_puts_the_record_back() {
  site_before_a_run
  run_program ATUALIZAR_DEMO_CLICK=btnServ1 ATUALIZAR_DEMO_FIRST=elevacao-recusada \
    ATUALIZAR_TEST_START_FAILURES=740,1223 &
  local pid=$! said=1
  for _ in $(seq 600); do
    grep -qF 'e ela foi recusada.' "$RUN/dialogs.log" 2>/dev/null && said=0 && break
    sleep 0.1
  done
  wineserver -k 2>/dev/null || true # the window stays open after a failed start
  wait "$pid" 2>/dev/null || true
  cp "$RUN/dialogs.log" "$ARTIFACTS/caixas-elevacao-recusada.log" 2>/dev/null || true
  [ "$said" -eq 0 ] || fail "a recusa não foi dita; caixas: $(cat "$RUN/dialogs.log" 2>/dev/null)"
  grep -F 'e ela foi recusada.' "$RUN/dialogs.log" | grep -qiF 'O atualizador não foi iniciado. A versão registrada antes foi restabelecida.\r\nNão foi possível iniciar "C:\\qvtutils\\Tessavin_Atualizador_ERP.exe": o programa precisa da permissão de administrador, e ela foi recusada.' ||
    fail "a mensagem não é a esperada: $(cat "$RUN/dialogs.log")"
  [ "$(recorded_version)" = 15020301 ] || fail "o registro anterior não foi restabelecido: \"$(recorded_version)\""
  ! grep -qF "atualizador novo" "$DRIVE/qvtutils/atualizador.log" 2>/dev/null || fail "o atualizador começou apesar da recusa"
  # The installed program holds no such answers; the test program does.
  bash scripts/check-no-seams.sh "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" >/dev/null ||
    fail "o programa instalado lê ATUALIZAR_TEST_START_FAILURES"
  strings -a "$BUILD_DIR/src/app/Atualizar_TESSAVIN_testes.exe" | grep -F ATUALIZAR_TEST_START_FAILURES >/dev/null ||
    fail "o programa de teste não tem as respostas do Windows"
}
step "atualizador que pede o administrador, e o usuário recusa: a mensagem e o registro anterior" refused_elevation_puts_the_record_back

# --- 4c. the program updates itself -----------------------------------------------------------
# The next version of the same program (built once, as $NEXT_VERSION, in a build folder beside
# this one that ccache makes short), published with atualizar-cli publicar-programa on the FTP
# server, signed with the publisher's key. Its installer holds the test program in place of the
# program, so that a test can tell a start of it to fail (ATUALIZAR_TEST_START_EXIT): never a
# release. The installed version before each case is $VERSION, installed silently from the
# build's own installer, which keeps itself in the program's folder beside its data.
SELF_DIR=$DRIVE/qvtSistemas/Atualizar_TESSAVIN.programa
SELF_LOG=$DRIVE/qvtSistemas/Atualizar_TESSAVIN.log
PROGRAM_RELEASES=$FTP_ROOT/contratos/atualizar_tessavin
NEXT_VERSION=${VERSION%%.*}.$((${VERSION#*.} + 1))
NEXT_BUILD=$BUILD_DIR-$NEXT_VERSION
NEXT_SETUP_NAME=atualizar-tessavin-$NEXT_VERSION-win64-setup.exe
NEXT_SETUP=$NEXT_BUILD/out/$NEXT_SETUP_NAME
installed_display_version() {
  win reg query "$UNINSTALL_KEY" /v DisplayVersion | sed -n 's/.*REG_SZ *//p' | tr -d ' '
}
wait_for() { # seconds command... -> whether the command succeeded within that time
  local seconds=$1 i
  shift
  for i in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
self_log_has() { grep -qF "$1" "$SELF_LOG" 2>/dev/null; }
installed_is() { [ "$(installed_display_version)" = "$1" ]; }
# The site with $VERSION installed by the technician's silent install, nothing of an update of
# itself, the previous ERP updater in place, the release of $NEXT_VERSION as published.
# Every program of the prefix ended, and its server with them (its registry saved): wineserver -k
# returns before they are gone, and an installer started meanwhile may still find the program
# open, or write to a server that is going down.
end_every_program() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  local pid left
  for _ in $(seq 100); do
    left=
    for pid in $(grep -lsaF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3); do
      case $(readlink "/proc/$pid/exe" 2>/dev/null) in */wine*) left=$pid ;; esac
    done
    [ -z "$left" ] && return 0
    sleep 0.1
  done
  fail "um programa do Wine não terminou: $(tr '\0' ' ' <"/proc/$left/cmdline" 2>/dev/null)"
}
site_with_the_installed_version() {
  end_every_program
  rm -rf "$SELF_DIR"
  local rc=0
  timeout -k 5 120 wine "$SETUP" /S || rc=$?
  [ "$rc" -eq 0 ] || fail "a instalação silenciosa de $VERSION terminou com $rc"
  wineserver -w
  installed_is "$VERSION" || fail "a versão instalada é \"$(installed_display_version)\", não $VERSION"
  cmp -s "$SETUP" "$SELF_DIR/instalado/$(basename "$SETUP")" ||
    fail "o instalador não se guardou em c:\\qvtSistemas\\Atualizar_TESSAVIN.programa\\instalado: $(ls -R "$SELF_DIR" 2>&1)"
  cp "$RUN/programa/$NEXT_SETUP_NAME" "$RUN/programa/$NEXT_SETUP_NAME.minisig" "$PROGRAM_RELEASES/"
  site_as_before_the_run
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" >"$DEPLOYMENT"
}
program_release_published() {
  local started=$SECONDS
  ATUALIZAR_PROGRAM_VERSION=$NEXT_VERSION ATUALIZAR_SHIP_TEST_PROGRAM=1 BUILD_DIR=$NEXT_BUILD OUT=$NEXT_BUILD/out \
    bash scripts/build-windows.sh --target Atualizar_TESSAVIN_testes atualizar-cli windows_installer_files >/dev/null ||
    fail "a versão $NEXT_VERSION não foi construída"
  echo "windows: versão $NEXT_VERSION construída em $((SECONDS - started)) s"
  "$LINUX_CLI" publicar-programa "$NEXT_VERSION" "$NEXT_SETUP" --assinar "$RUN/keys/chave.key" \
    --saida "$PROGRAM_RELEASES" >"$RUN/publicar-programa.out" 2>&1 || fail "publicar-programa: $(cat "$RUN/publicar-programa.out")"
  grep -qx "versao=$NEXT_VERSION.0.0"$'\r' "$PROGRAM_RELEASES/versaoprograma.ini" ||
    fail "versaoprograma.ini: $(cat "$PROGRAM_RELEASES/versaoprograma.ini")"
  # The release as published, put back before each case.
  mkdir -p "$RUN/programa"
  cp "$PROGRAM_RELEASES/$NEXT_SETUP_NAME" "$PROGRAM_RELEASES/$NEXT_SETUP_NAME.minisig" "$RUN/programa/"
}
step "versão $NEXT_VERSION do programa construída e publicada" program_release_published

# A production run downloads and checks the new installer from the run's own source, the ERP's
# updater starts, and as the program ends the installer runs silently: it waits for the program,
# replaces it, keeps the deployment file and the previous installer, and starts the new version,
# whose window marks the update done.
program_updates_itself_after_a_run() {
  site_with_the_installed_version
  local deployment_before
  deployment_before=$(sha256sum <"$DEPLOYMENT")
  run_program ATUALIZAR_DEMO_CLICK=btnServ1 || fail "o programa não terminou bem ($?): $(tail -n 5 "$RUN/program.log")"
  wait_for_log "atualizador novo" || fail "o atualizador do ERP não foi iniciado; caixas: $(cat "$RUN/dialogs.log" 2>/dev/null)"
  wait_for 120 self_log_has "concluída, a versão $NEXT_VERSION.0.0 iniciou" ||
    fail "a versão $NEXT_VERSION não iniciou depois do instalador: $(grep -F '[programa]' "$SELF_LOG" | tail -n 8)"
  end_every_program # the new version's window stays open
  cp "$SELF_LOG" "$ARTIFACTS/autoatualizacao.log"
  installed_is "$NEXT_VERSION" || fail "a versão instalada é \"$(installed_display_version)\", não $NEXT_VERSION"
  [ "$("$LINUX_CLI" versao "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" | cut -f2)" = "$NEXT_VERSION.0.0" ] ||
    fail "o programa instalado não é o da versão $NEXT_VERSION"
  [ "$(sha256sum <"$DEPLOYMENT")" = "$deployment_before" ] || fail "o arquivo da instalação mudou"
  cmp -s "$SETUP" "$SELF_DIR/anterior/$(basename "$SETUP")" || fail "o instalador anterior não foi guardado: $(ls -R "$SELF_DIR")"
  cmp -s "$NEXT_SETUP" "$SELF_DIR/instalado/$NEXT_SETUP_NAME" || fail "o instalador novo não foi guardado: $(ls -R "$SELF_DIR")"
  [ ! -e "$SELF_DIR/pronto.ini" ] && [ ! -e "$SELF_DIR/$NEXT_SETUP_NAME" ] ||
    fail "o instalador baixado ficou depois da atualização: $(ls "$SELF_DIR")"
  grep -F '[programa]' "$SELF_LOG" | grep -qF "atualização do programa de $VERSION.0.0 para $NEXT_VERSION.0.0: instalador" ||
    fail "o log não registra de qual versão para qual: $(grep -F '[programa]' "$SELF_LOG")"
  grep -F '[programa]' "$SELF_LOG" | grep -qF "/S /ATUALIZACAO /REINICIAR" || fail "o instalador não foi pedido em silêncio"
}
step "o programa se atualiza ao fim de uma execução" program_updates_itself_after_a_run

# What the schedule's download finds on the server, refused before anything is kept: the
# release's installer signed with another key, an ERP updater's signature ("producao"), the
# installer damaged on the server (same size). The installed version stays.
refused_release() { # reason how... -> spoils the published release, then baixar
  local reason=$1
  shift
  site_with_the_installed_version
  "$@"
  timeout -k 5 120 wine "$INSTALLED_DIR/atualizar-cli.exe" baixar >"$RUN/baixar.out" 2>&1 || true
  wineserver -w
  [ ! -e "$SELF_DIR/pronto.ini" ] && [ ! -e "$SELF_DIR/$NEXT_SETUP_NAME" ] ||
    fail "um instalador recusado ficou pronto: $(ls "$SELF_DIR")"
  grep -F '[programa]' "$SELF_LOG" | grep -F "instalador da versão $NEXT_VERSION.0.0 do programa recusado" |
    grep -qF "$reason" || fail "a recusa não está no log: $(grep -F '[programa]' "$SELF_LOG" | tail -n 5)"
  installed_is "$VERSION" || fail "com o instalador recusado, a versão instalada é \"$(installed_display_version)\""
}
signed_with_another_key() {
  minisign -G -W -p "$RUN/keys/outra.pub" -s "$RUN/keys/outra.key" -f >/dev/null
  minisign -S -s "$RUN/keys/outra.key" -m "$PROGRAM_RELEASES/$NEXT_SETUP_NAME" \
    -t "canal=programa versao=$NEXT_VERSION.0.0 arquivo=$NEXT_SETUP_NAME" >/dev/null
}
signed_for_the_erp() {
  minisign -S -s "$RUN/keys/chave.key" -m "$PROGRAM_RELEASES/$NEXT_SETUP_NAME" \
    -t "versao=$NEXT_VERSION.0.0 arquivo=$NEXT_SETUP_NAME canal=producao" >/dev/null
}
damaged_on_the_server() {
  printf 'X' | dd of="$PROGRAM_RELEASES/$NEXT_SETUP_NAME" bs=1 seek=70000 conv=notrunc 2>/dev/null
}
step "instalador do programa assinado com outra chave: recusado" \
  refused_release "que não está em [assinatura] chave_publica" signed_with_another_key
step "instalador do programa assinado para o ERP: recusado" \
  refused_release 'a assinatura é do canal "producao", e esta atualização só aceita o canal "programa"' signed_for_the_erp
step "instalador do programa danificado no servidor: recusado" \
  refused_release "não confere com a assinatura SHA-256 publicada" damaged_on_the_server

# A new version that ends at once, twice (the start after its installer, then one more): the
# schedule's next start (atualizar-cli baixar) installs the kept installer of the previous
# version again, says why in the log, and that version is never taken again.
program_that_does_not_start_goes_back() {
  site_with_the_installed_version
  run_program ATUALIZAR_DEMO_CLICK=btnServ1 ATUALIZAR_TEST_START_EXIT="$NEXT_VERSION" ||
    fail "o programa não terminou bem ($?): $(tail -n 5 "$RUN/program.log")"
  wait_for 120 self_log_has "para $NEXT_VERSION.0.0: início 1 da versão nova" ||
    fail "o instalador não iniciou a versão nova: $(grep -F '[programa]' "$SELF_LOG" | tail -n 5)"
  wait_for 60 installed_is "$NEXT_VERSION" || fail "a versão $NEXT_VERSION não foi instalada"
  wineserver -w
  local rc=0
  ATUALIZAR_TEST_START_EXIT="$NEXT_VERSION" timeout -k 5 60 wine "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 3 ] || fail "a versão que não inicia terminou com $rc, não 3"
  self_log_has "para $NEXT_VERSION.0.0: início 2 da versão nova" || fail "o segundo início não foi contado"
  timeout -k 5 60 wine "$INSTALLED_DIR/atualizar-cli.exe" baixar >"$RUN/baixar.out" 2>&1 || true
  grep -qF "o instalador da versão anterior foi iniciado" "$RUN/baixar.out" || fail "baixar: $(cat "$RUN/baixar.out")"
  wait_for 120 installed_is "$VERSION" || fail "a versão $VERSION não voltou: \"$(installed_display_version)\""
  wineserver -w
  [ "$("$LINUX_CLI" versao "$INSTALLED_DIR/Atualizar_TESSAVIN.exe" | cut -f2)" = "$VERSION.0.0" ] ||
    fail "o programa instalado não é o da versão $VERSION"
  grep -F '[programa]' "$SELF_LOG" | grep -qF "a versão $NEXT_VERSION.0.0 não abriu a janela em 2 inícios seguidos; instalando de novo a versão $VERSION.0.0" ||
    fail "o log não diz por que voltou: $(grep -F '[programa]' "$SELF_LOG" | tail -n 5)"
  # The given-up version is not downloaded again.
  timeout -k 5 120 wine "$INSTALLED_DIR/atualizar-cli.exe" baixar >/dev/null 2>&1 || true
  wineserver -w
  [ ! -e "$SELF_DIR/pronto.ini" ] || fail "a versão que não iniciou foi baixada de novo"
  cp "$SELF_LOG" "$ARTIFACTS/autoatualizacao-volta.log"
}
step "versão nova que não inicia: de volta à anterior depois de dois inícios" program_that_does_not_start_goes_back

# Without [assinatura] no installer is looked for, and verificar says so.
no_key_no_self_update() {
  site_with_the_installed_version
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" | sed '/^\[assinatura\]/,+1d' >"$DEPLOYMENT"
  local rc=0
  timeout -k 5 60 wine "$INSTALLED_DIR/atualizar-cli.exe" verificar >"$RUN/verificar.out" 2>"$RUN/verificar.err" || rc=$?
  tr -d '\r' <"$RUN/verificar.out" >"$RUN/verificar.txt"
  grep -qxF "programa: instalado $VERSION.0.0, publicado $NEXT_VERSION.0.0; sem [assinatura] chave_publica no arquivo da instalação o programa não se atualiza sozinho" \
    "$RUN/verificar.txt" || fail "verificar ($rc): $(cat "$RUN/verificar.txt" "$RUN/verificar.err")"
  timeout -k 5 120 wine "$INSTALLED_DIR/atualizar-cli.exe" baixar >/dev/null 2>&1 || true
  wineserver -w
  [ ! -e "$SELF_DIR/pronto.ini" ] || fail "sem chave, o instalador foi baixado"
  self_log_has "sem [assinatura] chave_publica no arquivo da instalação: o programa não procura" ||
    fail "o log não diz por que não procurou"
  deployment_file "$FTP_PORT" atualizador "$FTP_PASSWORD" >"$DEPLOYMENT"
  timeout -k 5 60 wine "$INSTALLED_DIR/atualizar-cli.exe" verificar >"$RUN/verificar.out" 2>/dev/null || true
  tr -d '\r' <"$RUN/verificar.out" | grep -qxF "programa: instalado $VERSION.0.0, publicado $NEXT_VERSION.0.0" ||
    fail "com a chave, verificar não diz a versão publicada: $(cat "$RUN/verificar.out")"
}
step "sem chave, sem atualização do programa: dito pelo verificar" no_key_no_self_update

uninstall_removes_what_it_put() {
  timeout -k 5 120 wine "$INSTALLED_DIR/Desinstalar.exe" /S || fail "o desinstalador terminou com erro"
  wineserver -w
  [ ! -e "$INSTALLED_DIR" ] || fail "ficou em $INSTALLED_WIN: $(cd "$INSTALLED_DIR" && find . | head)"
  [ ! -e "$MENU" ] || fail "ficou a entrada do menu Iniciar"
  ! win reg query "$UNINSTALL_KEY" >/dev/null 2>&1 || fail "ficou a entrada de desinstalação"
  [ -f "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini" ] || fail "o desinstalador apagou o arquivo da instalação"
}
step "desinstalação silenciosa" uninstall_removes_what_it_put

schedule_task_removed() {
  ! task_registered || fail "a desinstalação deixou a tarefa \"Atualizar TESSAVIN\""
}
step "tarefa agendada removida pela desinstalação" schedule_task_removed

# Another folder (/D=, outside Program Files) would inherit the rights of C:\, where users may
# write: the installer gives it its own. Wine's icacls only logs the command it was given (Wine
# keeps no ACLs), so the command is read from that log; on Windows icacls applies it. A folder
# that holds other files (the ERP's, say) is refused, since its users would lose their rights
# there: code 2, nothing of ours in it.
other_folder_gets_its_own_permissions() {
  local dir_win='C:\Aplicativos\Atualizar TESSAVIN' dir="$DRIVE/Aplicativos/Atualizar TESSAVIN" rc=0
  # /D= takes the rest of the command line unquoted, spaces and all, as typed in a console:
  # through cmd, since wine would quote an argument with spaces.
  WINEDEBUG=-all,fixme+icacls timeout -k 5 120 wine cmd /c "Z:${SETUP//\//\\} /S /D=$dir_win" 2>"$RUN/icacls.log" ||
    fail "o instalador terminou com erro em $dir_win"
  wineserver -w
  [ -f "$dir/Atualizar_TESSAVIN.exe" ] || fail "o instalador não pôs o programa em $dir_win"
  local quoted=${dir_win//\\/\\\\}
  grep -F 'icacls.exe' "$RUN/icacls.log" | grep -qF "\"$quoted\" \"/setowner\" \"*S-1-5-32-544\"" ||
    fail "o instalador não deu a pasta aos administradores: $(grep -F icacls "$RUN/icacls.log")"
  grep -F 'icacls.exe' "$RUN/icacls.log" | grep -qF "\"$quoted\" \"/inheritance:r\" \"/grant:r\" \"*S-1-5-18:(OI)(CI)F\" \"*S-1-5-32-544:(OI)(CI)F\" \"*S-1-5-32-545:(OI)(CI)RX\"" ||
    fail "o instalador não restringiu as permissões da pasta: $(grep -F icacls "$RUN/icacls.log")"
  timeout -k 5 120 wine "$dir/Desinstalar.exe" /S || fail "o desinstalador de $dir_win terminou com erro"
  wineserver -w
  [ ! -e "$dir" ] || fail "ficou em $dir_win: $(cd "$dir" && find . | head)"

  mkdir -p "$DRIVE/Outra"
  echo dados >"$DRIVE/Outra/dados.txt"
  timeout -k 5 120 wine "$SETUP" /S '/D=C:\Outra' || rc=$?
  wineserver -w
  [ "$rc" -eq 2 ] || fail "numa pasta com outros arquivos, o instalador terminou com $rc, não 2"
  [ "$(ls "$DRIVE/Outra")" = dados.txt ] || fail "o instalador mexeu numa pasta com outros arquivos: $(ls "$DRIVE/Outra")"
  ! win reg query "$UNINSTALL_KEY" >/dev/null 2>&1 || fail "a instalação recusada deixou a entrada de desinstalação"
}
step "instalação em outra pasta: permissões próprias" other_folder_gets_its_own_permissions

# /SEMAGENDA leaves the task out; the program is installed all the same.
install_without_schedule() {
  timeout -k 5 120 wine "$SETUP" /S /SEMAGENDA || fail "o instalador com /SEMAGENDA terminou com erro"
  wineserver -w
  [ -f "$INSTALLED_DIR/atualizar-cli.exe" ] || fail "com /SEMAGENDA, o programa não foi instalado"
  ! task_registered || fail "com /SEMAGENDA, a tarefa foi registrada"
  timeout -k 5 120 wine "$INSTALLED_DIR/Desinstalar.exe" /S || fail "o desinstalador terminou com erro"
  wineserver -w
  [ ! -e "$INSTALLED_DIR" ] || fail "ficou em $INSTALLED_WIN"
}
step "instalação silenciosa com /SEMAGENDA: sem a tarefa" install_without_schedule

echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
