#!/usr/bin/env bash
# A private D-Bus and avahi-daemon for the DNS-SD tests, run as
#     unshare --net --mount --propagation private bash netns_avahi.sh DIR
# The new network namespace holds only the loopback and a dummy interface (or, where the kernel has no
# dummy interfaces, a veth pair with both ends inside), so no mDNS packet leaves the machine; the mount namespace gives avahi-daemon a pid folder and an empty services folder of its own.
# Clients outside reach the bus through DIR/bus (DBUS_SYSTEM_BUS_ADDRESS=unix:path=DIR/bus). DIR/ready
# appears once avahi-daemon is on the bus; the script runs until it is signalled.
set -euo pipefail
dir=$1
iface=qvdnssd0

ip link set lo up
if ! ip link add "$iface" type dummy 2>/dev/null; then
  ip link add "$iface" type veth peer name qvdnssd1
  ip link set qvdnssd1 up
fi
ip link set "$iface" multicast on up
# A documentation address, on an interface of this namespace only.
ip addr add 192.0.2.1/24 dev "$iface"

mkdir -p /run/avahi-daemon "$dir/services"
mount -t tmpfs qvdnssd /run/avahi-daemon
mount --bind "$dir/services" /etc/avahi/services

cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF

cat > "$dir/avahi-daemon.conf" <<CONF
[server]
host-name=qvdnssd
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$iface
enable-dbus=yes
ratelimit-interval-usec=0
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 0' TERM INT

dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile >"$dir/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$dir/bus" ] && break; sleep 0.05; done
[ -S "$dir/bus" ] || { echo "dbus-daemon did not start" >&2; exit 1; }

export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus"
avahi-daemon --no-drop-root --no-chroot --no-rlimits -f "$dir/avahi-daemon.conf" >"$dir/avahi.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  grep -q "Server startup complete" "$dir/avahi.log" 2>/dev/null && break
  kill -0 "${pids[1]}" 2>/dev/null || { echo "avahi-daemon ended" >&2; cat "$dir/avahi.log" >&2; exit 1; }
  sleep 0.05
done
grep -q "Server startup complete" "$dir/avahi.log" || { echo "avahi-daemon did not start" >&2; exit 1; }
touch "$dir/ready"
wait
