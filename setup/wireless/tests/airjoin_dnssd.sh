#!/usr/bin/env bash
# Usage: airjoin_dnssd.sh PANE_TESTS NETNS_AVAHI
# Runs the Wi-Fi adjust pane's DNS-SD tests inside a network namespace of their own (only loopback and
# a dummy interface: no packet leaves the machine) with its own D-Bus and avahi-daemon, where the
# printer's service is published with avahi-publish: it is found and reachable; once the service is
# withdrawn, the pane shows its not-found alert.
set -uo pipefail
tests=$1 netns=$2
if ! unshare --net --mount --propagation private true 2>/dev/null; then
  echo "SKIP: no network namespace (needs root)"
  exit 77
fi
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
mkdir -p "$work/ns"
unshare --net --mount --propagation private bash "$netns" "$work/ns" > "$work/ns.log" 2>&1 &
ns=$!
pids+=("$ns")
for _ in $(seq 200); do [ -e "$work/ns/ready" ] && break; sleep 0.05; done
[ -e "$work/ns/ready" ] || fail "no avahi-daemon in the namespace: $(cat "$work/ns.log")"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/ns/bus"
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
run() { nsenter -t "$ns" -n env QV_TEST_IN_NAMESPACE=1 "$tests" --gtest_filter="$1"; }
run 'AdjustInNamespace.FoundThroughAvahiAndReachable' || fail "while the printer's port answers"
kill "$publisher" "$listener"
wait "$publisher" "$listener" 2>/dev/null
for _ in $(seq 50); do # until the daemon no longer lists the service
  avahi-browse -t -p _pdl-datastream._tcp 2>/dev/null | grep -q 'QV Vela' || break
  sleep 0.1
done
run 'AdjustInNamespace.APrinterThatIsNotPublished*' || fail "with the service withdrawn"
echo "airjoin_dnssd: found through Avahi and reachable; not found once withdrawn"
