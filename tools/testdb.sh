#!/usr/bin/env bash
# Private MariaDB server for the tests: testdb.sh start|stop <dir>
# start: initialises <dir>/data once, starts mariadbd on a free loopback port with its own socket, creates a
# test account with a fresh random password and writes the connection facts to <dir>/testdb.env (mode 0600).
# Safe to run again while the server runs. A server that died (killed) is started again on the port and with the
# account of its facts file when that port is still free, so its clients can reconnect. stop: shuts it down and
# waits for it to end.
set -euo pipefail

cmd="${1:-}"
dir="${2:-}"
if [[ -z "$cmd" || -z "$dir" ]]; then
  echo "usage: $0 start|stop <dir>" >&2
  exit 2
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"
sock="$dir/mysqld.sock"
pidfile="$dir/mysqld.pid"
facts="$dir/testdb.env"
log="$dir/mysqld.log"

MARIADBD="$(command -v mariadbd || echo /usr/sbin/mariadbd)"
ADMIN_USER="$(id -un)"
run_as=()
if [[ "$(id -u)" == "0" ]]; then
  run_as=(--user=root)
  ADMIN_USER=root
fi

# Whether the process runs; one that ended and that nobody has reaped yet (a zombie) counts as ended. One read of
# its state: a zombie reaped between two looks (a liveness probe, then the state) would read as running.
running() {
  local stat
  { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
  stat="${stat##*) }"
  [[ -n "$stat" && "${stat:0:1}" != [ZX] ]]
}

# Whether the process runs and is this folder's server: the pid of a killed server is soon given to another
# process, which is no server of ours to stop, nor a reason to start afresh on another port and account.
ours() {
  local arg args=()
  [[ "$1" =~ ^[0-9]+$ ]] && running "$1" || return 1
  { mapfile -d '' args <"/proc/$1/cmdline"; } 2>/dev/null || return 1
  for arg in "${args[@]}"; do
    [[ "$arg" == "--pid-file=$pidfile" ]] && return 0
  done
  return 1
}

alive() {
  [[ -f "$pidfile" ]] && ours "$(<"$pidfile")"
}

answers() {
  mariadb-admin --no-defaults --socket="$sock" -u "$ADMIN_USER" --connect-timeout=2 ping >/dev/null 2>&1
}

sql() {
  mariadb --no-defaults --socket="$sock" -u "$ADMIN_USER" -N -B -e "$1"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start() {
  if alive && answers && [[ -s "$facts" ]]; then
    echo "test database server already running ($facts)"
    return 0
  fi
  if alive; then
    stop
  fi
  if [[ ! -d "$data/mysql" ]]; then
    rm -rf "$data"
    local extra=()
    [[ "$ADMIN_USER" != root ]] && extra=(--auth-root-socket-user="$ADMIN_USER")
    mkdir -p "$dir/tmp"
    mariadb-install-db --no-defaults --datadir="$data" --tmpdir="$dir/tmp" --auth-root-authentication-method=socket \
      "${extra[@]}" "${run_as[@]}" --skip-test-db >"$dir/install.log" 2>&1 || {
      cat "$dir/install.log" >&2
      exit 1
    }
  fi
  local port="" tries keep_port="" keep_password=""
  if [[ -s "$facts" ]]; then
    keep_port="$(sed -n 's/^port=//p' "$facts")"
    keep_password="$(sed -n 's/^password=//p' "$facts")"
  fi
  for tries in 1 2 3; do
    # A server started again keeps its port, so its clients reconnect: the port of a server just killed may stay
    # taken for a moment while that process ends, so the start waits for it rather than move on at once.
    local port_wait=()
    if [[ "$tries" == 1 && -n "$keep_port" ]]; then
      port="$keep_port"
      port_wait=(--port-open-timeout=60)
    else
      port="$(free_port)"
    fi
    rm -f "$sock" "$pidfile"
    mkdir -p "$dir/tmp"
    "$MARIADBD" --no-defaults --datadir="$data" --tmpdir="$dir/tmp" --socket="$sock" --port="$port" --bind-address=127.0.0.1 \
      --pid-file="$pidfile" --log-error="$log" --skip-name-resolve --max-connections=1000 \
      --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --character-set-server=utf8mb4 \
      --collation-server=utf8mb4_general_ci "${port_wait[@]}" "${run_as[@]}" </dev/null >/dev/null 2>&1 &
    local waited=0
    while (( waited < 600 )); do
      if answers; then break; fi
      if ! running $!; then break; fi
      sleep 0.1
      waited=$((waited + 1))
    done
    if answers; then break; fi
    kill $! 2>/dev/null || true
    port=""
  done
  if [[ -z "$port" ]]; then
    echo "test database server did not start; see $log" >&2
    tail -20 "$log" >&2 || true
    exit 1
  fi
  local password="$keep_password"
  [[ -n "$password" ]] || password="$(python3 -c 'import secrets; print(secrets.token_hex(16))')"
  sql "CREATE USER IF NOT EXISTS 'tztest'@'127.0.0.1'; ALTER USER 'tztest'@'127.0.0.1' IDENTIFIED BY '$password';
       GRANT ALL PRIVILEGES ON *.* TO 'tztest'@'127.0.0.1' WITH GRANT OPTION;
       CREATE USER IF NOT EXISTS 'tztest'@'localhost'; ALTER USER 'tztest'@'localhost' IDENTIFIED BY '$password';
       GRANT ALL PRIVILEGES ON *.* TO 'tztest'@'localhost' WITH GRANT OPTION; FLUSH PRIVILEGES;"
  local tmp="$facts.tmp"
  (umask 077 && printf 'host=127.0.0.1\nport=%s\nsocket=%s\nuser=tztest\npassword=%s\n' \
    "$port" "$sock" "$password" >"$tmp")
  mv -f "$tmp" "$facts"
  # A fresh start (not the restart of a killed server, whose clients come back to their databases): the scratch
  # databases and schema templates that earlier runs left behind go.
  if [[ -z "$keep_port" ]]; then
    local name
    for name in $(sql "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE 'tzt\\_%'"); do
      sql "DROP DATABASE IF EXISTS \`$name\`"
    done
  fi
  echo "test database server on 127.0.0.1:$port ($facts)"
}

stop() {
  if ! alive; then
    rm -f "$facts"
    return 0
  fi
  local pid
  pid="$(<"$pidfile")"
  mariadb-admin --no-defaults --socket="$sock" -u "$ADMIN_USER" shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
  local waited=0
  while ours "$pid" && (( waited < 300 )); do
    sleep 0.1
    waited=$((waited + 1))
  done
  if ours "$pid"; then
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -f "$facts" "$sock"
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
