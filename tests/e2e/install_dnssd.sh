#!/usr/bin/env bash
# Usage: install_dnssd.sh CMAKE BUILD_DIR DRIVER NETNS_AVAHI ROOT_PREFIX
# Installs the build into an empty staging folder (DESTDIR): Core's DNS-SD and IP channel plug-ins,
# the device-services framework with its plug-ins, the root helper with its polkit actions and
# queuedrop must be there, the helper root-owned and writable by its owner only. Then, inside a
# network namespace of its own with its own D-Bus and avahi-daemon (no packet leaves the machine), a
# printer service published with avahi-publish must be listed by the installed Core framework (its
# library loaded from the staging folder), with its address and model, and be reachable through Core
# while its port answers, and not once its port is closed; a service nobody published is not located.
set -uo pipefail
cmake=$1 build=$2 driver=$3 netns=$4 root=$5
root=${root%/}
if ! unshare --net --mount --propagation private true 2>/dev/null; then
  echo "SKIP: no network namespace (needs root)"
  exit 77
fi
work=$(mktemp -d)
dest="$work/dest"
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

DESTDIR="$dest" "$cmake" --install "$build" --prefix "${root:-/}" > "$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -20 "$work/install.log")"
core="$dest$root/Library/Frameworks/QVDeviceModel.framework/Contents/Frameworks/Core.framework/Contents"
helper="$dest$root/usr/libexec/qv/qv-installer-helper"
for file in "$core/MacOS/libCore.so" "$core/PlugIns/DMDNSSD.plugin/Contents/MacOS/DMDNSSD" \
  "$core/PlugIns/DMDNSSD.plugin/Contents/Info.plist" "$core/PlugIns/DMIPChannel.plugin/Contents/MacOS/DMIPChannel" \
  "$core/PlugIns/DMIPChannel.plugin/Contents/Info.plist" "$helper" "$dest$root/usr/libexec/qv/queuedrop" \
  "$dest$root/usr/share/polkit-1/actions/com.qv.installer.helper.policy"; do
  [ -f "$file" ] || fail "the install has no ${file#"$dest"}"
done
# The device-services framework with its two plug-ins and its list of the default device.
trevix="$dest$root/Library/Printers/qv/Frameworks/QVTrevix.framework"
plugins="$trevix/Versions/C/Resources/Plugins"
for file in "$trevix/Contents/Info.plist" "$trevix/Contents/MacOS/QVTrevix" \
  "$trevix/Versions/C/Resources/DeviceServices/DefaultTxDevice.plist" \
  "$plugins/Device Management Services/QVTrevix_DM_DMF.TxPlugin/Contents/MacOS/QVTrevix_DM_DMF" \
  "$plugins/Device Management Services/QVTrevix_DM_DMF.TxPlugin/Contents/Info.plist" \
  "$plugins/Device Update Services/QVTrevix_FU_NUDM.TxPlugin/Contents/MacOS/QVTrevix_FU_NUDM" \
  "$plugins/Device Update Services/QVTrevix_FU_NUDM.TxPlugin/Contents/Info.plist"; do
  [ -f "$file" ] || fail "the install has no ${file#"$dest"}"
done
[ "$(stat -c '%u %a' "$helper")" = "0 755" ] || fail "the helper is $(stat -c '%U %a' "$helper"), not root's 755"

source "$(dirname "$netns")/printer_service.sh"
start_namespace "$netns"
inside() { nsenter -t "$ns" -n "$@"; }
publish_printer

run() { LD_LIBRARY_PATH="$core/MacOS" inside "$driver" "$@"; }
listing=$(run discover 2) || fail "the discovery did not run: $listing"
echo "$listing"
grep -qx "core $core/MacOS/libCore.so" <<<"$listing" || fail "the driver did not load the installed Core"
uri='dnssd://QV%20Vela%207%20%5bA1B2C3%5d._pdl-datastream._tcp.local./?bidi'
line=$(grep "^found " <<<"$listing")
[ "$(grep -c "^found " <<<"$listing")" = 1 ] || fail "not one service found"
found_uri=$(cut -f1 <<<"${line#found }")
[ "$(cut -f2 <<<"$line")" = "192.0.2.1:9100" ] || fail "the service's address: $line"
[ "$(cut -f3 <<<"$line")" = "QV Vela 7" ] || fail "the service's model: $line"

reach=$(run reach "$found_uri")
[ "$reach" = "reach yes yes" ] || fail "while its port answers: $reach"
kill "$listener"
wait "$listener" 2>/dev/null
reach=$(run reach "$found_uri")
# Each answer is the device's own, also the first one right after the service was located.
[ "$reach" = "reach no no" ] || fail "with its port closed (located, not reachable): $reach"
reach=$(run reach 'dnssd://Nobody._pdl-datastream._tcp.local./?bidi')
[ "$reach" = "reach no no" ] || fail "a service nobody published: $reach"
echo "install_dnssd: the installed Core found $found_uri at 192.0.2.1:9100 and saw it reachable, then not"
