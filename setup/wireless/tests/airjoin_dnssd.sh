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
source "$(dirname "$netns")/printer_service.sh"
start_namespace "$netns"
publish_printer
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
