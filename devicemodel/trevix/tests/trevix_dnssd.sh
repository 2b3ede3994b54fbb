#!/usr/bin/env bash
# Usage: trevix_dnssd.sh TESTS NETNS_AVAHI
# Runs the device-services framework's DNS-SD tests inside a network namespace of their own (only
# loopback and a dummy interface: no packet leaves the machine) with its own D-Bus and avahi-daemon.
# The tests start the simulated printer there and publish it themselves with avahi-publish.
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
nsenter -t "$ns" -n env QV_TEST_IN_NAMESPACE=1 "$tests" || fail "the DNS-SD services"
