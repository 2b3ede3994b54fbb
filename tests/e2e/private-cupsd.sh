#!/usr/bin/env bash
# A private CUPS scheduler for end-to-end print tests.
#   private-cupsd.sh start DIR FILTER_DIR   -> prints "PORT SOCKET"; the scheduler runs in the background
#   private-cupsd.sh stop DIR
# DIR holds every folder the scheduler writes; FILTER_DIR holds extra filters (linked into ServerBin).
# With CUPSD_SERVERBIN or CUPSD_DATADIR set, the scheduler uses those folders (an install's) for its
# ServerBin or DataDir; what the system's have and they lack is linked into them.
set -euo pipefail
cmd=$1
dir=$(realpath -m "$2")

case "$cmd" in
start)
  filters=${3:-}
  rm -rf "$dir"
  serverbin=${CUPSD_SERVERBIN:-$dir/bin}
  datadir=${CUPSD_DATADIR:-/usr/share/cups}
  mkdir -p "$dir"/{conf,spool,cache,state,tmp,log,out} "$serverbin"/{filter,backend,daemon}
  chmod 1777 "$dir/tmp"
  chmod 777 "$dir/out"
  # link_missing FROM TO: links each entry of FROM that TO does not have.
  link_missing() {
    local entry
    for entry in "$1"/*; do
      [ -e "$2/$(basename "$entry")" ] || [ -L "$2/$(basename "$entry")" ] || ln -s "$entry" "$2/"
    done
  }
  for sub in filter backend daemon; do link_missing "/usr/lib/cups/$sub" "$serverbin/$sub"; done
  if [ "$datadir" != /usr/share/cups ]; then
    mkdir -p "$datadir"
    link_missing /usr/share/cups "$datadir"
  fi
  if [ -n "$filters" ]; then
    for f in "$filters"/*; do ln -sf "$(realpath "$f")" "$serverbin/filter/"; done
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
ServerBin $serverbin
DataDir $datadir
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
