# Sourced by the DNS-SD test scripts, which keep a work folder in $work, the pids to end on exit in the
# array pids and a fail function.

# start_namespace NETNS_AVAHI: a network namespace with its own D-Bus and avahi-daemon (netns_avahi.sh);
# $ns is its pid, and DBUS_SYSTEM_BUS_ADDRESS points at its bus.
start_namespace() {
  mkdir -p "$work/ns"
  unshare --net --mount --propagation private bash "$1" "$work/ns" > "$work/ns.log" 2>&1 &
  ns=$!
  pids+=("$ns")
  for _ in $(seq 200); do [ -e "$work/ns/ready" ] && break; sleep 0.05; done
  [ -e "$work/ns/ready" ] || fail "no avahi-daemon in the namespace: $(cat "$work/ns.log")"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/ns/bus"
}

# publish_printer: inside the namespace, a printer's raw port at 192.0.2.1:9100 that accepts and closes
# (nsenter runs python in its own place: $listener is its pid) and its service, published with
# avahi-publish ($publisher).
publish_printer() {
  nsenter -t "$ns" -n python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("192.0.2.1", 9100)); s.listen(8)
open(sys.argv[1], "w").close()
while True:
    c, _ = s.accept(); c.close()
' "$work/listening" &
  listener=$!
  pids+=("$listener")
  avahi-publish -s "QV Vela 7 [A1B2C3]" _pdl-datastream._tcp 9100 "ty=QV Vela 7" "product=(QV Vela 7)" \
    > "$work/publish.log" 2>&1 &
  publisher=$!
  pids+=("$publisher")
  for _ in $(seq 100); do [ -e "$work/listening" ] && grep -q Established "$work/publish.log" && break; sleep 0.05; done
  grep -q Established "$work/publish.log" || fail "avahi-publish did not publish: $(cat "$work/publish.log")"
}
