#!/usr/bin/env bash
# Usage: velkor_job.sh INKRENDER VELKOR_STREAM_COMPARE PPD
# Prints one job with the installed bundle (whose sample product smooths nothing) and with copies
# of the bundle whose description asks for a smoothing threshold of 12, once with smoothing on and
# once with the product's "needs-velkor-processing" off.
set -uo pipefail
inkrender=$1
compare=$2
ppd=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Colour ramps whose neighbours differ by one step, beside flat blocks and a black rule.
{
  echo '%!PS'
  echo '0 1 199 { /i exch def i 200 div 0.3 1 i 400 div sub setrgbcolor 100 i add 400 1 200 rectfill } for'
  echo '0 1 199 { /i exch def 0.8 i 250 div sub dup 0.7 setrgbcolor 100 i add 150 1 200 rectfill } for'
  echo '1 0 0 setrgbcolor 72 650 200 60 rectfill 0 setgray 72 100 moveto 400 0 rlineto 4 setlinewidth stroke showpage'
} > "$work/ramps.ps"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/ramps.pdf" "$work/ramps.ps" ||
  { echo "cannot make a PDF" >&2; exit 1; }

bundle=$(cd "$(dirname "$inkrender")/../.." && pwd)
xml="Contents/Resources/XMLData/qv-sample-4200.xml"
[ -f "$bundle/$xml" ] || { echo "no product description in $bundle" >&2; exit 1; }
# copy NAME SED-EXPRESSION...: a copy of the bundle with its description edited.
copy() {
  local name=$1
  shift
  cp -R "$bundle" "$work/$name.filter"
  sed -i "$@" "$work/$name.filter/$xml"
}
threshold='s/\(<velkor-compress-value [^>]*\)slope="[0-9]*" intercept="[0-9]*"/\1slope="0" intercept="1200000"/'
copy smoothed -e "$threshold"
copy switched-off -e "$threshold" -e 's|"needs-velkor-processing">true<|"needs-velkor-processing">false<|'
grep -q 'intercept="1200000"' "$work/smoothed.filter/$xml" || fail "the threshold was not set in the copy"

run() {
  local program=$1 out=$2
  (export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work" QV_CURRENT_TIME=1700000000
   exec -a sample "$program" 7 user "Ramps" 1 "Resolution=300dpi" "$work/ramps.pdf") > "$out" 2> "$out.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$(basename "$out") exited $status: $(tail -3 "$out.err")"
}
run "$inkrender" "$work/plain.pcl"
run "$work/smoothed.filter/Contents/MacOS/inkrender" "$work/smoothed.pcl"
run "$work/switched-off.filter/Contents/MacOS/inkrender" "$work/off.pcl"

# Merges at each level stay inside the similarity test: 5 x 12 + 8 bounds any component's change.
result=$("$compare" "$work/plain.pcl" "$work/smoothed.pcl" 68) || fail "smoothed job beyond the threshold: $result"
case "$result" in *" changed 0 "*) fail "nothing was smoothed: $result" ;; esac
echo "smoothed: $result; bytes $(stat -c %s "$work/plain.pcl") plain, $(stat -c %s "$work/smoothed.pcl") smoothed"
off=$("$compare" "$work/plain.pcl" "$work/off.pcl" 0) || fail "smoothing off is not the plain job: $off"
cmp -s "$work/plain.pcl" "$work/off.pcl" || fail "smoothing off did not give the plain job's bytes"

[ "$failures" -eq 0 ] || exit 1
echo "velkor job: ok"
