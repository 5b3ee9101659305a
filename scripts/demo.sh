#!/usr/bin/env bash
# The main job, end to end on this machine: a sandbox drive C with an older ERP installed, a
# private Firebird server with the update database, a local FTP server that publishes a newer
# version and its updater, signed with a publisher's key made here (minisign) that the
# deployment file names, and the program itself. Without a display it runs under Xvfb,
# presses "Atualizar( produção )" by itself and saves screenshots in out/demo/screens/.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh
export BUILD_DIR=${BUILD_DIR:-$ROOT/build}
bash scripts/build.sh --target Atualizar_TESSAVIN atualizar-cli
PROGRAM=$BUILD_DIR/src/app/Atualizar_TESSAVIN

OUT=$ROOT/out/demo
DRIVE=$OUT/drive_c
SCREENS=$OUT/screens
FTP_ROOT=$OUT/ftp
rm -rf "$OUT"
mkdir -p "$DRIVE" "$SCREENS" "$FTP_ROOT"

INSTALLED=15.2.3.4
PUBLISHED=15.2.3.5

# --- drive C: the installed ERP and its INI files ----------------------------------------
mkdir -p "$DRIVE/qvtSistemas/qvtTessavin_COMMERCE_ERP" "$DRIVE/qvtutils" "$DRIVE/qvtUtils/Atualizaca_Ant_2"
bash scripts/make-pe.sh "$INSTALLED" "$DRIVE/qvtSistemas/qvtTessavin_COMMERCE_ERP/Tessavin.exe"
printf '[sistema]\r\nnome=Tessavin_Commerce_Erp\r\n' >"$DRIVE/qvtSistemas/qvtTessavin.Ini"
printf '[acesso]\r\nhostname=127.0.0.1\r\npasta=QVTDADOS\r\nnomebd=QVTDATAFILE\r\nporta=3050\r\ndrive=C\r\n' \
  >"$DRIVE/qvtSistemas/qvtCfgTessavin_Commerce_Erp.Ini"

# The updater the site has now (the one the rollback folder will keep).
make_updater() { # VERSION OUT PAD_BYTES
  local new_pe
  new_pe=$(mktemp)
  bash scripts/make-pe.sh "$1" "$new_pe"
  {
    cat <<'SCRIPT'
#!/bin/sh
# Demo updater: records that it ran and installs the ERP version it carries into the
# sandbox drive C (the executable travels base64-encoded after the end of this script).
log="$ATUALIZAR_DRIVE_C/qvtutils/atualizador.log"
echo "atualizador $0 executado em $(pwd)" >>"$log"
sed -n '/^__PE__$/,/^__FIM__$/p' "$0" | sed '1d;$d' | base64 -d \
  >"$ATUALIZAR_DRIVE_C/qvtSistemas/qvtTessavin_COMMERCE_ERP/Tessavin.exe"
echo "ERP instalado por $(basename "$0")" >>"$log"
exit 0
SCRIPT
    echo "__PE__"
    base64 "$new_pe"
    echo "__FIM__"
    # Padding, so the download lasts long enough to be watched.
    head -c "$3" /dev/urandom | base64 | sed 's/^/# /'
  } >"$2"
  rm -f "$new_pe"
}
make_updater "$INSTALLED" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe" 0

# --- the publisher: a key pair of its own, and each updater signed for its release --------
KEYS=$OUT/publicador
mkdir -p "$KEYS"
minisign -G -W -p "$KEYS/chave.pub" -s "$KEYS/chave.key" >/dev/null
sign() { # VERSION FILE: FILE.minisig beside it, naming the release and the file
  minisign -S -s "$KEYS/chave.key" -m "$2" -t "versao=$1 arquivo=$(basename "$2") canal=producao" >/dev/null
}
sign "$INSTALLED" "$DRIVE/qvtutils/Tessavin_Atualizador_ERP.exe"

# --- the FTP server's tree: published as docs/publishing.md says ---------------------------------
mkdir -p "$FTP_ROOT/contratos/tessavin_erp"
UPDATER=$FTP_ROOT/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe
make_updater "$PUBLISHED" "$UPDATER" 3000000
sign "$PUBLISHED" "$UPDATER"
"$BUILD_DIR/tools/atualizar-cli/atualizar-cli" publicar "$PUBLISHED" "$UPDATER" \
  >"$FTP_ROOT/contratos/tessavin_erp/versaoonlineerp.ini"

# --- servers, stopped by their pid when the demo ends ------------------------------------
RUNTIME_DIR=$(mktemp -d /tmp/atualizar-demo.XXXXXX)
chmod 711 "$RUNTIME_DIR"
FTP_PID=""
cleanup() {
  [ -n "$FTP_PID" ] && kill "$FTP_PID" 2>/dev/null || true
  [ -f "$RUNTIME_DIR/firebird/stop.sh" ] && bash "$RUNTIME_DIR/firebird/stop.sh" || true
  rm -rf "$RUNTIME_DIR"
}
trap cleanup EXIT

# The server takes 3050, or a free port when the machine's own Firebird holds 3050 (or
# ATUALIZAR_FIREBIRD_PORT). The update database has no port setting: on another port the
# server's environment points the client at it; the ERP database's INI names the port.
fb_env=$(bash scripts/firebird-server.sh start "$RUNTIME_DIR/firebird") ||
  { echo "demo: the Firebird server did not start (the reason is above); nothing was run" >&2; exit 1; }
eval "$fb_env"
export ATUALIZAR_FIREBIRD_PORT=$ATUALIZAR_TEST_FIREBIRD_PORT
echo "demo: the private Firebird server listens on 127.0.0.1:$ATUALIZAR_FIREBIRD_PORT"
sed -i "s/^porta=3050/porta=$ATUALIZAR_FIREBIRD_PORT/" "$DRIVE/qvtSistemas/qvtCfgTessavin_Commerce_Erp.Ini"

mkdir -p "$RUNTIME_DIR/ftp"
echo '{"throttle": 1500000, "nlst_style": "vsftpd"}' >"$RUNTIME_DIR/ftp/modes.json"
FTP_PASSWORD=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
# FTP over TLS, as a site should have it (tls=exigir: only that protects the password): a
# certificate made here for 127.0.0.1, which the deployment file names as its ca.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$RUNTIME_DIR/ftp/key.pem" \
  -out "$DRIVE/qvtSistemas/ftp-ca.pem" 2>"$RUNTIME_DIR/ftp/openssl.err" ||
  { echo "demo: openssl could not make the FTP server's certificate: $(cat "$RUNTIME_DIR/ftp/openssl.err")" >&2; exit 1; }
FTP_TEST_PASSWORD=$FTP_PASSWORD /usr/bin/python3 tests/support/ftp_server.py \
  --root "$FTP_ROOT" --state "$RUNTIME_DIR/ftp" --user atualizador \
  --tls-cert "$DRIVE/qvtSistemas/ftp-ca.pem" --tls-key "$RUNTIME_DIR/ftp/key.pem" \
  >"$RUNTIME_DIR/ftp/out" 2>"$RUNTIME_DIR/ftp/err" &
FTP_PID=$!
for _ in $(seq 100); do grep -q '^PORT ' "$RUNTIME_DIR/ftp/out" && break; sleep 0.1; done
FTP_PORT=$(sed -n 's/^PORT //p' "$RUNTIME_DIR/ftp/out")
[ -n "$FTP_PORT" ] || { echo "demo: the FTP server did not start: $(cat "$RUNTIME_DIR/ftp/err")" >&2; exit 1; }

{
  for client in IdFTP_MasterWEB IdFTP_Contabo1 IdFTP_LocaWeb IdFTP_contabo IdFTP_KingHost IdFTP1_hostnet; do
    printf '[%s]\r\nhost=127.0.0.1\r\nporta=%s\r\nusuario=atualizador\r\nsenha=%s\r\ntls=exigir\r\nca=%s\r\n' \
      "$client" "$FTP_PORT" "$FTP_PASSWORD" 'c:\qvtSistemas\ftp-ca.pem'
  done
  printf '[suporte]\r\nemail=suporte@brastovane.com.br\r\n'
  printf '[assinatura]\r\nchave_publica=%s\r\n' "$(sed -n 2p "$KEYS/chave.pub")"
} >"$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini"
chmod 600 "$DRIVE/qvtSistemas/Atualizar_TESSAVIN.ini"

export ATUALIZAR_DRIVE_C=$DRIVE
# Qt wants a private runtime folder; as root none is set up for us.
export XDG_RUNTIME_DIR=$RUNTIME_DIR/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

run_window() { # extra environment for the program
  if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ] && [ -z "${ATUALIZAR_DEMO_AUTO:-}" ]; then
    env "$@" "$PROGRAM"
  else
    env "$@" ATUALIZAR_TEST_DIALOG_LOG="$OUT/dialogs.log" ATUALIZAR_DEMO_SHOTS="$SCREENS" \
      timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" "$PROGRAM"
  fi
}

echo "demo: ERP instalado $INSTALLED; servidor publica $PUBLISHED (FTP sobre TLS 127.0.0.1:$FTP_PORT)," \
  "assinado com a chave $(sed -n '1s/.* //p' "$KEYS/chave.pub")"
if [ -n "${DISPLAY:-}" ] && [ "${CI:-}" != "true" ] && [ -z "${ATUALIZAR_DEMO_AUTO:-}" ]; then
  echo "demo: pressione \"Atualizar( produção )\" na janela."
  run_window || true
else
  run_window ATUALIZAR_DEMO_CLICK=btnServ1 ATUALIZAR_DEMO_FIRST=antes || true
fi

# The updater runs on its own after the program has ended: wait for it.
for _ in $(seq 100); do
  grep -q 'ERP instalado por' "$DRIVE/qvtutils/atualizador.log" 2>/dev/null && break
  sleep 0.1
done

run_window ATUALIZAR_DEMO_FIRST=depois || true

echo
echo "demo: what happened"
[ -f "$OUT/dialogs.log" ] && sed 's/^/  caixa: /' "$OUT/dialogs.log"
[ -f "$DRIVE/qvtutils/atualizador.log" ] && sed 's/^/  /' "$DRIVE/qvtutils/atualizador.log"
echo "  versão instalada agora: $("$BUILD_DIR/tools/atualizar-cli/atualizar-cli" versao \
  "$DRIVE/qvtSistemas/qvtTessavin_COMMERCE_ERP/Tessavin.exe" | cut -f2)"
echo "  assinatura guardada: $(ls "$DRIVE/qvtutils" | grep '\.minisig$' | tr '\n' ' ')"
echo "  cópia de segurança: $(ls "$DRIVE/qvtUtils/Atualizaca_Ant_2" | tr '\n' ' ')"
echo "  registro de versão: $(echo "select versao from ATUALIZAR;" | isql-fb -q -user SYSDBA -password lanternox \
  "localhost/$ATUALIZAR_FIREBIRD_PORT:C:\\QVTDADOS\\qvtUpdate.FDB" 2>&1 | grep -E '^[0-9]' | tr -d ' ')"
# None when you pressed the button yourself on a display.
for screen in "$SCREENS"/*.png; do
  [ -e "$screen" ] && echo "  tela: $screen"
done
true
