#!/usr/bin/env bash
# A private Firebird 3 server for tests and the demo: its own configuration, security
# database, aliases and lock folder under DIR, so the machine's own Firebird files stay
# untouched. It listens on 127.0.0.1 only.
#
#   firebird-server.sh start DIR          start a server (port: $ATUALIZAR_FIREBIRD_PORT; without
#                                         it 3050, or a free port when 3050 is taken, e.g. by the
#                                         machine's own Firebird, said on stderr); prints the
#                                         environment lines the tests read (the port among them;
#                                         also kept in DIR/env.sh) and writes DIR/stop.sh
#   firebird-server.sh stop DIR           stop the server of DIR by its saved pid
#   firebird-server.sh create-db DIR ALIAS FILE
#                                         create a fresh database FILE (absolute path, page size
#                                         8192, character set WIN1252) holding the table
#                                         ATUALIZAR (codigo INTEGER, versao VARCHAR(20)), and
#                                         make the server path ALIAS (e.g. C:\QVTDADOS\x.FDB)
#                                         reach it
#   firebird-server.sh add-alias DIR ALIAS FILE
#                                         make the server path ALIAS reach FILE (an existing or
#                                         future database); takes effect on the next attach
#
# start predeclares the two databases the program opens with its default settings:
#   C:\QVTDADOS\qvtUpdate.FDB    -> DIR/data/qvtUpdate.FDB   (update database, empty ATUALIZAR)
#   C:\QVTDADOS\QVTDATAFILE.FDB  -> DIR/data/QVTDATAFILE.FDB (ERP database)
# SYSDBA's password is "lanternox", the deployment's default, so the program reaches these
# databases with no [firebird] settings at all.
#
# Aliases are matched with their case as written: "c:\X\qvtUpdate.FDB" and
# "C:\X\qvtUpdate.FDB" are two aliases. The server re-reads databases.conf when its
# modification time changes, but only to the second: add-alias therefore takes a lock and
# moves the time forward by at least one second on each change, so aliases added one right
# after the other are all seen. Everyone who edits databases.conf must go through add-alias.
set -euo pipefail

FB_BIN=/usr/sbin/firebird
# Debian keeps the server's libraries in this machine's multiarch folder.
MULTIARCH=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch 2>/dev/null || true)
FB_LIB=/usr/lib/$MULTIARCH/firebird/3.0
SYSTEM_SECURITY_DB=/var/lib/firebird/3.0/system/security3.fdb
SYSDBA_PASSWORD=lanternox

die() {
  echo "firebird-server: $*" >&2
  exit 1
}

# As root the server runs as its own user, so the files it creates belong to it; setpriv
# execs the server, so the pid of the background job is the server's.
as_server_user=()
if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
  as_server_user=(setpriv --reuid=firebird --regid=firebird --init-groups)
fi

give_to_server_user() {
  if [ "$(id -u)" -eq 0 ] && id firebird >/dev/null 2>&1; then
    chown -R firebird:firebird "$@"
  fi
}

port_of() { sed -n 's/^RemoteServicePort = //p' "$1/firebird.conf"; }

# True while the process lives; a zombie counts as gone (kill -0 succeeds on one).
alive() {
  local pid=$1 state
  [ -r "/proc/$pid/stat" ] || return 1
  state=$(sed 's/^.*) //' "/proc/$pid/stat" | cut -d' ' -f1)
  [ "$state" != Z ]
}

# True when something answers on 127.0.0.1:PORT. Nobody there refuses at once on loopback; a
# listener that takes no more connections (its queue full, as a busy or hung server's gets)
# leaves the connection unanswered: after 3 s that counts as taken too, never as free.
port_taken() {
  local rc=0
  timeout 3 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ "$1" 2>/dev/null || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ]
}

isql() {
  ISC_USER=SYSDBA ISC_PASSWORD=$SYSDBA_PASSWORD isql-fb -q -b "$@"
}

add_alias() {
  local dir=$1 alias=$2 file=$3
  [ -f "$dir/databases.conf" ] || die "no server set up in $dir"
  case "$file" in /*) ;; *) die "database file must be an absolute path: $file" ;; esac
  (
    flock 9
    local before now next key
    # The server matches aliases without regard to case or slashes, and one alias named twice
    # makes it refuse every connection ("Server misconfigured"): refuse it here instead.
    key=$(printf '%s' "$alias" | tr '\\' / | tr '[:upper:]' '[:lower:]')
    if sed -n 's/ = .*//p' "$dir/databases.conf" | tr '\\' / | tr '[:upper:]' '[:lower:]' | grep -qxF "$key"; then
      die "the alias $alias is in $dir/databases.conf already"
    fi
    before=$(stat -c %Y "$dir/databases.conf")
    printf '%s = %s\n' "$alias" "$file" >>"$dir/databases.conf"
    now=$(date +%s)
    next=$((before + 1))
    [ "$now" -gt "$next" ] && next=$now
    touch -d "@$next" "$dir/databases.conf"
  ) 9>"$dir/databases.conf.lock"
}

# The first database is created by the server; the others are copies of that pristine one
# (a closed database file is self-contained), which is much faster than CREATE DATABASE.
create_db() {
  local dir=$1 alias=$2 file=$3 port
  port=$(port_of "$dir")
  case "$file" in /*) ;; *) die "database file must be an absolute path: $file" ;; esac
  [ -e "$file" ] && die "database file exists already: $file"
  mkdir -p "$(dirname "$file")"
  give_to_server_user "$(dirname "$file")"
  local template=$dir/template/empty.fdb
  if [ ! -f "$template" ]; then
    mkdir -p "$dir/template"
    give_to_server_user "$dir/template"
    isql <<SQL >"$dir/template.log" 2>&1 || die "cannot create a database: $(cat "$dir/template.log")"
CREATE DATABASE '127.0.0.1/$port:$template' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;
CREATE TABLE ATUALIZAR (codigo INTEGER, versao VARCHAR(20));
COMMIT;
SQL
  fi
  cp "$template" "$file"
  give_to_server_user "$file"
  add_alias "$dir" "$alias" "$file"
}

start() {
  local dir=$1 port=${ATUALIZAR_FIREBIRD_PORT:-}
  [ -x "$FB_BIN" ] || die "$FB_BIN is missing (scripts/install-deps.sh installs firebird3.0-server)"
  command -v isql-fb >/dev/null || die "isql-fb is missing (firebird3.0-utils)"
  [ -f "$SYSTEM_SECURITY_DB" ] || die "$SYSTEM_SECURITY_DB is missing"
  [ -f "$FB_LIB/plugins.conf" ] || die "$FB_LIB/plugins.conf is missing (firebird3.0-server-core)"
  if [ -z "$port" ]; then
    # Installing firebird3.0-server starts the machine's own server on 127.0.0.1:3050: then a
    # port the system says is free.
    port=3050
    if port_taken "$port"; then
      port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
      echo "firebird-server.sh: port 3050 on 127.0.0.1 is in use (the machine's own Firebird?); this server listens on $port" >&2
    fi
  elif port_taken "$port"; then
    die "port $port on 127.0.0.1 is in use by another program; set ATUALIZAR_FIREBIRD_PORT to a free port, or leave it unset"
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  [ -e "$dir/firebird.conf" ] && die "$dir holds a server already"
  mkdir -p "$dir/intl" "$dir/lock" "$dir/data"

  cp "$SYSTEM_SECURITY_DB" "$dir/security3.fdb"
  cp "$FB_LIB/plugins.conf" "$FB_LIB/firebird.msg" "$dir/"
  ln -s "$FB_LIB/intl/fbintl.conf" "$dir/intl/fbintl.conf"
  # A symlinked libfbintl.so is not loaded (character sets go missing): copy it.
  cp "$FB_LIB/intl/libfbintl.so" "$dir/intl/"
  cat >"$dir/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
UdfAccess = None
CONF
  cat >"$dir/databases.conf" <<CONF
security.db = $dir/security3.fdb
{
	RemoteAccess = false
}
CONF
  : >"$dir/databases.conf.lock"

  # SYSDBA's password is set in our own copy of the security database, with no server up
  # and without knowing the password of the machine's own server: an embedded connection
  # to a database file asks for none.
  echo "CREATE OR ALTER USER SYSDBA PASSWORD '$SYSDBA_PASSWORD'; COMMIT;" |
    FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock isql-fb -q -b -user SYSDBA "$dir/security3.fdb" >"$dir/setup.log" 2>&1 ||
    die "cannot set SYSDBA's password: $(cat "$dir/setup.log")"
  give_to_server_user "$dir"

  # The server stays in the foreground.
  FIREBIRD=$dir FIREBIRD_LOCK=$dir/lock "${as_server_user[@]}" "$FB_BIN" >"$dir/server.log" 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$dir/pid"
  cat >"$dir/stop.sh" <<STOP
#!/usr/bin/env bash
exec bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" stop "$dir"
STOP

  local i
  for i in $(seq 1 100); do
    if ! alive "$pid"; then
      die "the server ended at once: $(cat "$dir/server.log")"
    fi
    if port_taken "$port"; then
      break
    fi
    sleep 0.1
  done
  port_taken "$port" || {
    stop "$dir"
    die "the server did not listen on 127.0.0.1:$port within 10 s: $(cat "$dir/server.log")"
  }

  create_db "$dir" 'C:\QVTDADOS\qvtUpdate.FDB' "$dir/data/qvtUpdate.FDB"
  create_db "$dir" 'C:\QVTDADOS\QVTDATAFILE.FDB' "$dir/data/QVTDATAFILE.FDB"

  {
    echo "export ATUALIZAR_TEST_FIREBIRD_DIR='$dir'"
    echo "export ATUALIZAR_TEST_FIREBIRD_PORT=$port"
    # Without a port in the connection, the client takes its default from the firebird.conf
    # of $FIREBIRD. Named on the standard port too: a FIREBIRD left in the environment by an
    # outer server (the test command's, on another port) would send such a client there.
    echo "export FIREBIRD='$dir'"
  } >"$dir/env.sh"
  cat "$dir/env.sh"
}

stop() {
  local dir=$1 pid i
  [ -f "$dir/pid" ] || return 0
  pid=$(cat "$dir/pid")
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  rm -f "$dir/pid"
}

cmd=${1:-}
case "$cmd" in
  start) [ $# -eq 2 ] || die "usage: $0 start DIR"; start "$2" ;;
  stop) [ $# -eq 2 ] || die "usage: $0 stop DIR"; stop "$2" ;;
  create-db) [ $# -eq 4 ] || die "usage: $0 create-db DIR ALIAS FILE"; create_db "$2" "$3" "$4" ;;
  add-alias) [ $# -eq 4 ] || die "usage: $0 add-alias DIR ALIAS FILE"; add_alias "$2" "$3" "$4" ;;
  *) die "usage: $0 start|stop|create-db|add-alias DIR ..." ;;
esac
