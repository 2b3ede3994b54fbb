#!/usr/bin/env bash
# Twenty small Debian packages installed through the install pane (setuphost as the installer: the
# "Installation Type" page's standard install, then the pane running dpkg through the root helper,
# unprivileged) beside dpkg itself installing the same files into the same kind of scratch root, in
# paired rounds: `dpkg --root R -i` of each file in turn (what the pane does, one
# package at a time) and, for comparison, one `dpkg --root R -i` of all twenty. Every run starts from
# an empty dpkg database; dpkg's database after each kind of run is checked first. Run by hand:
#   bash bench/install_panel_bench.sh [BUILD_DIR] [RUNS]
# Prints the median times and the median per-round ratios; exits 1 when the pane takes more than 1.3x
# either of dpkg's runs.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-build}" && pwd)
runs=${2:-7}
setuphost="$build/platform/installerplugin/setuphost"
hostbundle="$build/tests/data/hostbundle"
for p in "$setuphost" "$hostbundle/Contents/Plugins/installpanel.plugin" "$hostbundle/Contents/Plugins/installtype.plugin"; do
  [ -e "$p" ] || { echo "no $p: build setuphost and qv_test_host_bundle first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The host bundle: the tests' one with a product of twenty packages in one group.
cp -a "$hostbundle" "$work/Installer.app"
host="$work/Installer.app"
groups=""
for i in $(seq -w 1 20); do
  tree="$work/tree-$i"
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/qv-bench-$i"
  printf 'Package: qv-bench-%s\nVersion: 1.0\nArchitecture: all\nMaintainer: QV Bench <bench@example.com>\nInstalled-Size: 4\nDescription: bench package %s\n' "$i" "$i" > "$tree/DEBIAN/control"
  echo "$i" > "$tree/usr/share/qv-bench-$i/file"
  dpkg-deb --build --root-owner-group "$tree" "$host/Contents/Packages/qv-bench-$i.deb" > /dev/null
  groups="$groups<string>qv-bench-$i.deb</string>"
done
cat > "$host/Contents/Supported Products/QV Bench.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>PackageGroupingFiles</key><array><string>Bench.plist</string></array>
<key>CustomInstall</key><array><string>BenchSoftware</string></array>
<key>EasyInstall</key><array><string>BenchSoftware</string></array>
</dict></plist>
PLIST
cat > "$host/Contents/Package Groups/Bench.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CustomInstallOptions</key><dict><key>BenchSoftware</key><dict><key>PackageGroup</key><string>Bench.pg</string></dict></dict>
<key>PackageGroups</key><dict><key>Bench.pg</key><dict><key>PackagesToInstall</key><array>$groups</array></dict></dict>
</dict></plist>
PLIST
cat > "$work/model.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>STKInstalledDeviceModel</key><string>QV Bench</string></dict></plist>
PLIST
printf 'press 1\nwait finished 300\n' > "$work/script.txt"

# One kind of run each: an empty root, then the install.
cat > "$work/fresh.sh" <<'SH'
rm -rf "$1" && mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" && : > "$1/var/lib/dpkg/status" && : > "$1/var/lib/dpkg/available"
SH
dpkgflags="--log=/dev/null"
[ "$(id -u)" = 0 ] || dpkgflags="$dpkgflags --force-not-root --force-script-chrootless"
cat > "$work/pane.sh" <<SH
. "$work/fresh.sh" "$work/root-pane"
QT_QPA_PLATFORM=offscreen QV_INSTALLER_HELPER_DIRECT=1 QV_INSTALL_TARGET_ROOT="$work/root-pane" \
  "$setuphost" --as installer --host-bundle "$host" --model "$work/model.plist" --log "$work/host.log" \
  --script "$work/script.txt" installtype.plugin installpanel.plugin > "$work/pane.out" 2>/dev/null
grep -q "wait finished -> reached" "$work/pane.out"
SH
cat > "$work/each.sh" <<SH
. "$work/fresh.sh" "$work/root-each"
for f in "$host"/Contents/Packages/qv-bench-*.deb; do /usr/bin/dpkg --root="$work/root-each" $dpkgflags -i "\$f" > /dev/null; done
SH
cat > "$work/all.sh" <<SH
. "$work/fresh.sh" "$work/root-all"
/usr/bin/dpkg --root="$work/root-all" $dpkgflags -i "$host"/Contents/Packages/qv-bench-*.deb > /dev/null
SH

# The peer's database first, then the pane's: the same twenty packages installed.
query() { dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' | sort; }
bash "$work/each.sh"; bash "$work/all.sh"; bash "$work/pane.sh" || { echo "the pane's run did not finish" >&2; cat "$work/pane.out" >&2; exit 1; }
[ "$(query "$work/root-each" | grep -c '1.0 ii')" = 20 ] || { echo "dpkg did not install the twenty" >&2; exit 1; }
[ "$(query "$work/root-pane")" = "$(query "$work/root-each")" ] || { echo "the pane's database differs from dpkg's" >&2; exit 1; }
[ "$(query "$work/root-all")" = "$(query "$work/root-each")" ] || { echo "the two dpkg databases differ" >&2; exit 1; }

# Paired rounds in a shuffled order after one round that is not counted. The pane's time is the one
# its host reports from Continue to the end of the run (setuphost's own start and the page before are
# not the install); dpkg's are the wall times of the two scripts.
now() { date +%s.%N; }
: > "$work/times.txt"
for round in $(seq 0 "$runs"); do
  for kind in $(printf 'pane\neach\nall\n' | shuf); do
    if [ "$kind" = pane ]; then
      bash "$work/pane.sh"
      t=$(sed -n 's/^wait finished -> reached after \([0-9.]*\) s$/\1/p' "$work/pane.out")
    else
      start=$(now); bash "$work/$kind.sh"; t=$(python3 -c "print($(now) - $start)")
    fi
    [ "$round" = 0 ] || echo "$round $kind $t" >> "$work/times.txt"
  done
done
python3 - "$work/times.txt" <<'PY'
import collections, statistics, sys
rounds = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    r, kind, t = line.split()
    rounds[r][kind] = float(t)
for kind in ("pane", "each", "all"):
    print("time %s wall %.3f" % (kind if kind == "pane" else "dpkg-" + kind, statistics.median(x[kind] for x in rounds.values())))
worst = 0
for peer in ("each", "all"):
    ratios = [x["pane"] / x[peer] for x in rounds.values()]
    worst = max(worst, statistics.median(ratios))
    print("ratio pane/dpkg-%s %.3f min %.3f max %.3f" % (peer, statistics.median(ratios), min(ratios), max(ratios)))
if worst > 1.3:
    print("above 1.3x dpkg", file=sys.stderr)
    sys.exit(1)
PY
