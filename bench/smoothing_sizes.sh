#!/usr/bin/env bash
# Bytes of whole inkrender jobs with the colour plane smoothed against the same jobs unsmoothed.
# Run by hand:
#   bash bench/smoothing_sizes.sh [BUILD_DIR]
#
# The sample product smooths nothing (its slope and intercept give a threshold of 0): copies of the
# built bundle whose description asks for thresholds 12, 24 and 48 print the same jobs. Pages: the
# colour ramps of the smoothing test (vertical stripes whose neighbours differ by one step), one
# photograph page and one vector page of bench/make-bench-pages.py. Every stream is decoded before
# its size is trusted. Prints one line per page with the bytes of each job and the smoothed size
# as a fraction of the plain one.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
check="$build/tests/e2e/pcl_stream_check"
prefix=$(sed -n 's/^QV_ROOT_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
bundle="$prefix/Library/Printers/qv/cups/filters/inkrender.filter"
xml="Contents/Resources/XMLData/qv-sample-4200.xml"
ppd="$PWD/tests/data/ppd/qv-sample-4200.ppd"
[ -x "$bundle/Contents/MacOS/inkrender" ] && [ -x "$check" ] ||
  { echo "build inkrender and pcl_stream_check first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{
  echo '%!PS'
  echo '0 1 199 { /i exch def i 200 div 0.3 1 i 400 div sub setrgbcolor 100 i add 400 1 200 rectfill } for'
  echo '0 1 199 { /i exch def 0.8 i 250 div sub dup 0.7 setrgbcolor 100 i add 150 1 200 rectfill } for'
  echo '1 0 0 setrgbcolor 72 650 200 60 rectfill 0 setgray 72 100 moveto 400 0 rlineto 4 setlinewidth stroke showpage'
} > "$work/ramps.ps"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/ramps.pdf" "$work/ramps.ps"
python3 bench/make-bench-pages.py photo 1 "$work/photo.pdf"
python3 bench/make-bench-pages.py vector 1 "$work/vector.pdf"

thresholds="12 24 48"
for t in $thresholds; do
  cp -R "$bundle" "$work/t$t.filter"
  sed -i "s/\(<velkor-compress-value [^>]*\)slope=\"[0-9]*\" intercept=\"[0-9]*\"/\1slope=\"0\" intercept=\"${t}00000\"/" \
    "$work/t$t.filter/$xml"
  grep -q "intercept=\"${t}00000\"" "$work/t$t.filter/$xml" || { echo "threshold $t not set" >&2; exit 2; }
done

# job PROGRAM PDF: the job's size in bytes, after its stream decodes to one page.
job() {
  (export PRINTER=sample PPD="$ppd" DEVICE_URI=file:/dev/null SOFTWARE=CUPS/2.4.2 TMPDIR="$work"
   "$1" 7 user bench 1 "" "$2") > "$work/job.pcl" 2> /dev/null
  local decoded
  decoded=$("$check" decode "$work/job.pcl")
  [ "$(echo "$decoded" | awk '{ print $2 }')" = 1 ] || { echo "$2: $decoded" >&2; exit 1; }
  stat -c %s "$work/job.pcl"
}

printf '%-8s %10s' page plain
for t in $thresholds; do printf ' %10s %7s' "T$t" "T$t/pl"; done
echo
for page in ramps photo vector; do
  plain=$(job "$bundle/Contents/MacOS/inkrender" "$work/$page.pdf")
  printf '%-8s %10d' "$page" "$plain"
  for t in $thresholds; do
    bytes=$(job "$work/t$t.filter/Contents/MacOS/inkrender" "$work/$page.pdf")
    printf ' %10d %7.3f' "$bytes" "$(awk -v a="$bytes" -v b="$plain" 'BEGIN { print a / b }')"
  done
  echo
done
