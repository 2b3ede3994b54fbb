#!/usr/bin/env bash
# A private CUPS scheduler for end-to-end print tests.
#   private-cupsd.sh start DIR FILTER_DIR   -> prints "PORT SOCKET"; the scheduler runs in the background
#   private-cupsd.sh stop DIR
# DIR holds every folder the scheduler writes; FILTER_DIR holds extra filters (linked into ServerBin).
set -euo pipefail
cmd=$1
dir=$(realpath -m "$2")

case "$cmd" in
start)
  filters=${3:-}
  rm -rf "$dir"
  mkdir -p "$dir"/{conf,spool,cache,state,tmp,log,bin/filter,bin/backend,bin/daemon,out}
  chmod 1777 "$dir/tmp"
  chmod 777 "$dir/out"
  for f in /usr/lib/cups/filter/*; do ln -s "$f" "$dir/bin/filter/"; done
  for b in /usr/lib/cups/backend/*; do ln -s "$b" "$dir/bin/backend/"; done
  ln -s /usr/lib/cups/daemon/cups-exec "$dir/bin/daemon/cups-exec"
  if [ -n "$filters" ]; then
    for f in "$filters"/*; do ln -sf "$(realpath "$f")" "$dir/bin/filter/"; done
  fi
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  sock="$dir/cups.sock"
  cat >"$dir/conf/cupsd.conf" <<CONF
Listen 127.0.0.1:$port
Listen $sock
LogLevel debug
WebInterface No
Browsing No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Location /admin>
  Order allow,deny
  Allow all
</Location>
CONF
  cat >"$dir/conf/cups-files.conf" <<CONF
ServerRoot $dir/conf
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ServerBin $dir/bin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
FileDevice Yes
Sandboxing Relaxed
SystemGroup root
CONF
  mkdir -p "$dir/conf/ppd"
  cupsd -f -c "$dir/conf/cupsd.conf" -s "$dir/conf/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
  echo $! >"$dir/cupsd.pid"
  for _ in $(seq 1 100); do
    [ -S "$sock" ] && break
    sleep 0.1
  done
  [ -S "$sock" ] || { cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null >&2; exit 1; }
  echo "$port $sock"
  ;;
stop)
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/cupsd.pid"
  fi
  ;;
*)
  echo "usage: $0 start DIR [FILTER_DIR] | stop DIR" >&2
  exit 2
  ;;
esac
