#!/usr/bin/env bash
# Usage: install_cups.sh CMAKE BUILD_DIR PCL_STREAM_CHECK ROOT_PREFIX CUPS_SERVERBIN CUPS_DATADIR
# Installs the build into an empty staging folder (DESTDIR) and lists what it wrote: every file must
# lie under the root prefix or in CUPS's filter and model folders. Then, in a mount namespace of its
# own where the staged tree stands at the root prefix (the programs' fixed paths), it starts a private
# CUPS scheduler whose ServerBin and DataDir are the staged CUPS folders: lpinfo -m must list the
# shipped model, a queue made from it with lpadmin -m must print a two-page PDF through the installed
# inkrender and pagesmith, and the device file must decode to two sides equal to their raster.
set -uo pipefail
if [ "${QV_INSTALL_NAMESPACE:-}" != 1 ]; then
  # A private mount namespace, so that no one else sees the staged tree at the root prefix.
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIP: no mount namespace (needs root)"
    exit 77
  fi
  exec unshare --mount --propagation private env QV_INSTALL_NAMESPACE=1 bash "$0" "$@"
fi
cmake=$1 build=$2 check=$3 root=$4 serverbin=$5 datadir=$6
root=${root%/}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
chmod 755 "$work" # the scheduler runs filters as an unprivileged user
dest="$work/dest"
dir="$work/cups"
mounted=""
cleanup() {
  bash "$here/private-cupsd.sh" stop "$dir" >/dev/null 2>&1
  [ -n "$mounted" ] && umount "$mounted"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -f "$dir/log/error_log" ] && grep -i 'inkrender\|pagesmith\|error\|\[Job' "$dir/log/error_log" | tail -40 >&2
  exit 1
}

# The install, into an empty folder.
DESTDIR="$dest" "$cmake" --install "$build" --prefix "${root:-/}" > "$work/install.log" 2>&1 ||
  fail "cmake --install failed: $(tail -20 "$work/install.log")"

# The listing: nothing outside the root prefix and CUPS's filter and model folders.
printers="$root/Library/Printers/qv/cups/filters"
frameworks="$root/Library/Frameworks"
entry="$serverbin/filter/inkrender"
echo "Installed files:"
outside=0
while IFS= read -r path; do
  installed=${path#"$dest"}
  echo "  $installed"
  case "$installed" in
  "$root"/* | "$serverbin"/filter/* | "$datadir"/model/*) ;;
  *)
    echo "    outside the prefix and the CUPS folders" >&2
    outside=1
    ;;
  esac
done < <(find "$dest" ! -type d | sort)
[ "$outside" = 0 ] || fail "the install wrote files outside the prefix and the CUPS folders"
for file in "$printers/inkrender.filter/Contents/MacOS/inkrender" "$printers/inkrender.filter/Contents/Info.plist" \
  "$printers/inkrender.filter/Contents/Resources/XMLData/qv-sample-4200.xml" \
  "$printers/pagesmith.filter/Contents/MacOS/pagesmith" "$printers/pagesmith.filter/Contents/Info.plist" \
  "$datadir/model/qv/qv-sample-4200.ppd" \
  "$frameworks/QVDeviceModel.framework/Contents/Frameworks/Core.framework/Contents/MacOS/libCore.so" \
  "$frameworks/QVDeviceModel.framework/Contents/Frameworks/Core.framework/Contents/PlugIns/DMXMLParser.plugin/Contents/MacOS/DMXMLParser" \
  "$frameworks/QVDeviceModel.framework/Contents/Frameworks/Core.framework/Contents/PlugIns/DeviceSetupDMF.plugin/Contents/MacOS/DeviceSetupDMF" \
  "$frameworks/capturekit.framework/Contents/MacOS/libcapturekit.so" \
  "$frameworks/capturekit.framework/Contents/Frameworks/shapefinder.framework/Contents/MacOS/libshapefinder.so"; do
  [ -f "$dest$file" ] || fail "the install has no $file"
done
[ -x "$dest$printers/inkrender.filter/Contents/MacOS/inkrender" ] || fail "the installed inkrender cannot be run"
[ "$(readlink "$dest$entry")" = "$printers/inkrender.filter/Contents/MacOS/inkrender" ] ||
  fail "$entry is not the bundle's executable: $(readlink "$dest$entry")"
grep -q '^\*cupsFilter2: "application/vnd.cups-pdf [a-z]*/[-.a-zA-Z]* [0-9]* inkrender"' \
  "$dest$datadir/model/qv/qv-sample-4200.ppd" || fail "the installed PPD has no cupsFilter2 line for inkrender"

# The staged tree stands where the programs look for it.
if [ ! -d "$root/Library/Printers/qv" ]; then
  echo "SKIP: no folder $root/Library/Printers/qv to stand the staged tree on"
  exit 77
fi
mount --bind "$dest$root/Library/Printers/qv" "$root/Library/Printers/qv" || fail "cannot mount the staged tree"
mounted="$root/Library/Printers/qv"

# Two Letter pages (the queue's size, so that CUPS's pdftopdf places them as they are).
cat > "$work/job.ps" <<'PS'
%!PS
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Installed page 1) show
1 0 0 setrgbcolor 72 500 200 100 rectfill 0 setgray 72 200 moveto 400 0 rlineto 4 setlinewidth stroke showpage
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Installed page 2) show
0 0 1 setrgbcolor 300 300 150 150 rectfill 0 setgray 1 setlinewidth newpath 100 100 50 0 360 arc stroke showpage
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=letter -dFIXEDMEDIA -sOutputFile="$work/job.pdf" \
  "$work/job.ps" || fail "cannot make a PDF"
read -r port sock < <(CUPSD_SERVERBIN="$dest$serverbin" CUPSD_DATADIR="$dest$datadir" \
  bash "$here/private-cupsd.sh" start "$dir") || fail "no scheduler"
[ -n "${sock:-}" ] || fail "the scheduler did not start"
export CUPS_SERVER=$sock

model=$(lpinfo -m 2>"$work/lpinfo.err" | awk '$2 == "QV" && $3 == "Sample" && $4 == "4200" { print $1 }')
[ -n "$model" ] || fail "lpinfo -m does not list the model: $(lpinfo -m 2>&1 | head -5)"
device="$dir/out/job.pcl"
lpadmin -p qvinstall -E -v "file:$device" -m "$model" || fail "lpadmin -m $model refused the queue"
request=$(lp -d qvinstall -t "install job" "$work/job.pdf") || fail "lp refused the job"
job=$(sed -n 's/^request id is qvinstall-\([0-9]*\).*/\1/p' <<<"$request")
[ -n "$job" ] || fail "no job id in: $request"
state=""
for _ in $(seq 1 300); do
  if lpstat -W completed -o qvinstall 2>/dev/null | grep -q "^qvinstall-$job "; then
    state=completed
    break
  fi
  if grep -q "\[Job $job\] Job stopped\|\[Job $job\] .*aborted" "$dir/log/error_log" 2>/dev/null; then
    state=stopped
    break
  fi
  sleep 0.2
done
[ "$state" = completed ] || fail "job $job did not complete (state: ${state:-time-out})"
grep -q "\[Job $job\] Started filter $dest$entry " "$dir/log/error_log" ||
  fail "the job did not run the installed filter entry"
grep -q "\[Job $job\] .*Started $printers/pagesmith.filter/Contents/MacOS/pagesmith " "$dir/log/error_log" ||
  fail "the installed inkrender did not run the installed pagesmith"
[ -s "$device" ] || fail "the device file is empty"
decoded=$("$check" decode "$device") || fail "the device file does not decode: $decoded"
case "$decoded" in "pages 2 "*) ;; *) fail "two pages decoded to: $decoded" ;; esac
PPD="$dest$datadir/model/qv/qv-sample-4200.ppd" /usr/lib/cups/filter/pdftoraster 1 user t 1 \
  "Resolution=600x600dpi ColorModel=RGBW" "$work/job.pdf" 2>/dev/null |
  "$check" raster "$device" - --black 600x600 --color 300x300 \
    --page 9,18,756,594 --paper 792,612 --extra-skip 48 > "$work/check" ||
  fail "the two sides differ from their raster: $(cat "$work/check")"
echo "install_cups: $model listed, job $job completed through the installed filters; $decoded; equal to the raster of pages 1 and 2"
