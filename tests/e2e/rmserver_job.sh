#!/usr/bin/env bash
# Usage: rmserver_job.sh INKRENDER PPD FAKE_LIBRARY LIBRARY_PATH
# A copy of the bundle whose product names "ARMPCLServer" and sends "pdl-sliders-underware" in its
# job header prints the same bytes as the plain product when no block comes back, and says once
# that colour adjustments are not available when the library is missing.
set -uo pipefail
inkrender=$1
ppd=$2
fake=$3
library=$4
here=$(cd "$(dirname "$0")" && pwd)
source "$here/job-support.sh"
work=$(mktemp -d)
placed=""
cleanup() {
  [ -z "$placed" ] || rm -f "$placed"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
message="Color adjustments are not available for this job."

make_pdf "$work/job.pdf" 2 || { echo "cannot make a PDF" >&2; exit 1; }
# A PPD of another CUPS version: status events then become message lines rather than IPP reasons.
sed 's/^\*cupsVersion: .*/*cupsVersion: 2.2/' "$ppd" > "$work/messages.ppd"
ppd="$work/messages.ppd"
bundle=$(cd "$(dirname "$inkrender")/../.." && pwd)
xml="Contents/Resources/XMLData/qv-sample-4200.xml"
cp -R "$bundle" "$work/rm.filter"
sed -i -e 's|<class name="APDLServer">AKRXPCLServer</class>|<class name="APDLServer">ARMPCLServer</class>|' \
  -e 's|\( *\)<item name="pdl-color-mode"/>|&\n\1<item name="pdl-sliders-underware"/>|' "$work/rm.filter/$xml"
grep -q 'ARMPCLServer' "$work/rm.filter/$xml" && grep -q 'pdl-sliders-underware' "$work/rm.filter/$xml" ||
  fail "the copy's description was not changed"

run() {
  local program=$1 out=$2
  (export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work" QV_CURRENT_TIME=1700000000
   exec -a sample "$program" 7 user "Underware" 1 "Resolution=300dpi" "$work/job.pdf") > "$out" 2> "$out.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$out") exited $status: $(tail -3 "$out.err")"
}

run "$inkrender" "$work/plain.pcl"
grep -q "$message" "$work/plain.pcl.err" && fail "the plain product reported the missing library"

if [ -e "$library" ]; then
  echo "a resource manager library is installed at $library: the missing-library check is skipped"
else
  run "$work/rm.filter/Contents/MacOS/inkrender" "$work/missing.pcl"
  count=$(grep -c -x -F "ERROR: $message" "$work/missing.pcl.err")
  [ "$count" -eq 1 ] || fail "the missing library was reported $count times: $(grep -F "$message" "$work/missing.pcl.err")"
  cmp -s "$work/plain.pcl" "$work/missing.pcl" || fail "without the library the job's bytes changed"

  # The fake library has no data for any configuration: still no block, and now no event.
  mkdir -p "$(dirname "$library")"
  cp "$fake" "$library" && placed=$library
  run "$work/rm.filter/Contents/MacOS/inkrender" "$work/present.pcl"
  grep -q -F "$message" "$work/present.pcl.err" && fail "an event came although the library is there"
  cmp -s "$work/plain.pcl" "$work/present.pcl" || fail "an empty block changed the job's bytes"
fi

[ "$failures" -eq 0 ] || exit 1
echo "rmserver job: ok"
