#!/usr/bin/env bash
# A timed discovery of 30 DNS-SD print services with the discovery driver (the DNS-SD plug-in over
# Avahi), beside `avahi-browse -rtpk` of the same services in the same run. avahi-daemon runs with its
# own D-Bus in a network namespace this script makes (as the DNS-SD tests do), so no packet leaves the
# machine. Run by hand, as root:
#   bash bench/dnssd_discovery_bench.sh [BUILD_DIR] [RUNS] [DISCOVERY_TIMEOUT]
# Checks that both list all 30 services, prints the median time of each, and exits 1 when the driver's
# median is above 2.5 s.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}
timeout=${3:-1}
count=30
driver="$build/devicemodel/tests/dmdiscovery_driver"
[ -x "$driver" ] || { echo "no $driver: build the target dmdiscovery_driver first" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "needs root for the network namespace" >&2; exit 2; }
for tool in unshare ip dbus-daemon avahi-daemon avahi-publish avahi-browse; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing (scripts/setup.sh)" >&2; exit 2; }
done

work=$(mktemp -d)
harness=""
publishers=()
cleanup() {
  for p in "${publishers[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$harness" ]; then kill -TERM -- "-$harness" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

setsid unshare --net --mount --propagation private bash devicemodel/tests/dnssd/netns_avahi.sh "$work" \
  >"$work/harness.log" 2>&1 </dev/null &
harness=$!
for _ in $(seq 400); do [ -e "$work/ready" ] && break; sleep 0.05; done
[ -e "$work/ready" ] || { echo "avahi-daemon did not start" >&2; cat "$work/harness.log" >&2; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus"

for i in $(seq -w 1 $count); do
  avahi-publish -s "QV Bench $i" _pdl-datastream._tcp $((9100 + 10#$i)) "ty=QV Bench" >"$work/pub-$i.log" 2>&1 </dev/null &
  publishers+=($!)
done
for i in $(seq -w 1 $count); do
  for _ in $(seq 200); do grep -q Established "$work/pub-$i.log" && break; sleep 0.05; done
  grep -q Established "$work/pub-$i.log" || { echo "service $i was not published" >&2; exit 1; }
done

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
: >"$work/driver.ms"
: >"$work/browse.ms"
for r in $(seq "$runs"); do
  t0=$(now)
  "$driver" --timeout "$timeout" >"$work/driver.out"
  t1=$(now)
  avahi-browse -rtpk _pdl-datastream._tcp >"$work/browse.out"
  t2=$(now)
  found=$(grep -c '^dnssd://QV%20Bench%20' "$work/driver.out" || true)
  resolved=$(grep '^=;' "$work/browse.out" | cut -d';' -f4 | sort -u | grep -c 'QV\\032Bench' || true)
  if [ "$found" -ne $count ] || [ "$resolved" -ne $count ]; then
    echo "run $r: the driver listed $found, avahi-browse resolved $resolved of $count services" >&2
    exit 1
  fi
  echo $(((t1 - t0) / 1000000)) >>"$work/driver.ms"
  echo $(((t2 - t1) / 1000000)) >>"$work/browse.ms"
done
driver_ms=$(median <"$work/driver.ms")
browse_ms=$(median <"$work/browse.ms")
echo "$count services, $runs runs, discovery time-out ${timeout} s"
echo "discovery driver (timed discovery): median ${driver_ms} ms  [$(tr '\n' ' ' <"$work/driver.ms")]"
echo "avahi-browse -rtpk:                 median ${browse_ms} ms  [$(tr '\n' ' ' <"$work/browse.ms")]"
head -1 "$work/driver.out"
[ "$driver_ms" -le 2500 ] || { echo "the discovery took more than 2.5 s" >&2; exit 1; }
