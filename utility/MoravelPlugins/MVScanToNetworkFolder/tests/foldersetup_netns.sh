#!/usr/bin/env bash
# Usage: foldersetup_netns.sh SHARE_TESTS PRINTERSIM NETNS_AVAHI UTILITYHOST FOLDERSETUP STATUSMONITOR IPPEVEPRINTER SCREENS
# The folder task against a real smbd, inside a network namespace of its own (loopback and a dummy
# interface only: no packet leaves the machine) with its own D-Bus and avahi-daemon (the server's
# DNS-SD service), printersim on the namespace's 127.0.0.1, and a mount table of the test's (this
# machine's kernel has no SMB client, so the mounted volume is a line of the table: the browser
# reads it as it reads /proc/self/mountinfo). The share tests run there, then utilityhost with the
# plug-in under Xvfb, driven by a script, leaving its pictures in SCREENS.
set -uo pipefail
tests=$1 printersim=$2 netns=$3 utilityhost=$4 foldersetup=$5 statusmonitor=$6 ippeve=$7 screens=$8
if [ "$(id -u)" != 0 ] || ! unshare --net --mount --propagation private true 2>/dev/null; then
  echo "SKIP: no network namespace (needs root)"
  exit 77
fi
for tool in smbd pdbedit net testparm avahi-daemon avahi-publish dbus-daemon ip nsenter; do
  command -v "$tool" >/dev/null || { echo "SKIP: missing $tool (scripts/setup.sh installs it)"; exit 77; }
done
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
here=$(dirname "$0")
source "$(dirname "$netns")/printer_service.sh"
source "$here/smb_namespace.sh"
start_namespace "$netns"
start_smbd

# The mounted volume: the usershare of the server qvnas, mounted at mnt/qvnas.
mkdir -p "$work/mnt/qvnas/2024"
echo "91 22 0:91 / $work/mnt/qvnas rw,relatime shared:91 - cifs //qvnas.local/scanshare rw,vers=3.1.1,username=qvscan,uid=0" \
  > "$work/mountinfo"

# The device: printersim's setup service on the namespace's loopback; its test of a profile takes a
# second more, for the picture of the progress sheet.
start_printersim() {
  local scan_test_delay=$1
cat > "$work/scenario.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>Features</key><dict>
<key>ScanToNetworkFolderFeature</key><dict><key>Supported</key><true/><key>Enabled</key><true/></dict>
</dict>
<key>ScanTestDelay</key><integer>$scan_test_delay</integer>
</dict></plist>
PLIST
in_ns "$printersim" --scenario "$work/scenario.plist" --address 127.0.0.1 --received "$work/received.plist" \
  > "$work/printersim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q listening "$work/printersim.out" && break; sleep 0.05; done
grep -q listening "$work/printersim.out" || fail "printersim: $(cat "$work/printersim.out")"
}
start_printersim 1

export QV_SMB_CONF=$smb_conf QV_MOUNT_TABLE=$work/mountinfo
in_ns env QV_TEST_IN_NAMESPACE=1 QV_TEST_SHARE_DIR="$share_dir" QV_TEST_CONF_SHARE_DIR="$conf_share_dir" \
  QV_TEST_MOUNT_POINT="$work/mnt/qvnas" QV_TEST_SMB_PASSWORD="$smb_password" QV_TEST_RECEIVED="$work/received.plist" \
  "$tests" || fail "the share tests"

# utilityhost under Xvfb: the device's status over IPP from ippeveprinter, its setup service printersim's.
if [ -z "$ippeve" ] || ! command -v xvfb-run >/dev/null; then
  echo "foldersetup_netns: share tests passed; no ippeveprinter or xvfb-run, so no window run"
  exit 0
fi
mkdir -p "$work/ipp/spool" "$screens"
rm -f "$screens"/*.png
in_ns env HOME="$work/ipp" TMPDIR="$work/ipp" "$ippeve" -r off -n localhost -p 8631 -d "$work/ipp/spool" \
  -m "QV 4200" -M QV -f application/octet-stream "QV Office" > "$work/ipp/log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do in_ns bash -c 'exec 3<>/dev/tcp/127.0.0.1/8631' 2>/dev/null && break; sleep 0.1; done
cat > "$work/script" <<SCRIPT
wait Printer Ready 20
task 0
show
screenshot $screens/1-form.png
click Choose Folder…
windows
screen $screens/2-browser.png
select-row 4
browse 0 0
windows
screen $screens/3-browser-mounted.png
select-row 2
click Select
show
type 3 qvscan
type 4 $smb_password
type 0 Front office
screenshot $screens/4-settings.png
click Test
windows
screen $screens/6-result.png
click OK
show
SCRIPT
# The screen is taken while the progress sheet is up (printersim has the test's request).
before=$(grep -c TestScanProfile "$work/received.plist" 2>/dev/null || true)
cat > "$work/run-host.sh" <<RUN
"$utilityhost" --uri ipp://127.0.0.1:8631/ipp/print --script "$work/script" "$statusmonitor" "$foldersetup" &
host=\$!
for _ in \$(seq 300); do [ "\$(grep -c TestScanProfile "$work/received.plist")" -gt "$before" ] && break; sleep 0.05; done
sleep 0.5
import -window root "$screens/5-progress.png" 2>/dev/null
wait \$host
RUN
in_ns env QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/run-host.sh" > "$work/host.out" 2>&1
status=$?
cat "$work/host.out"
grep -q "Printer Status: Ready" "$work/host.out" || { echo "ippeveprinter:"; cat "$work/ipp/log"; }
[ $status = 0 ] || fail "utilityhost ended with $status"
grep -q "The device wrote a test file into the network folder" "$work/host.out" || fail "no test result in the window"
ls "$share_dir"/QVScanTest-*.txt >/dev/null 2>&1 || fail "no test file in the share"
echo "foldersetup_netns: share tests passed; utilityhost tested a profile; pictures in $screens"
