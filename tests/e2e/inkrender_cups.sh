#!/usr/bin/env bash
# Usage: inkrender_cups.sh INKRENDER PCL_STREAM_CHECK PPD
# Prints two copies of a two-page PDF (lp -n 2) through a private CUPS scheduler (its own folders, a
# loopback port and a socket, a file: device) on a queue with the test PPD and the built filter; the
# job must complete and the device file must hold four sides equal to the raster of the pages.
set -uo pipefail
inkrender=$1
check=$2
ppd=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
chmod 755 "$work" # the scheduler runs filters as an unprivileged user
dir="$work/cups"
cleanup() {
  bash "$here/private-cupsd.sh" stop "$dir" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -i 'inkrender\|error\|\[Job' "$dir/log/error_log" 2>/dev/null | tail -40 >&2
  exit 1
}

mkdir -p "$work/filters"
ln -s "$(realpath "$inkrender")" "$work/filters/inkrender"
# Two Letter pages (the queue's size, so that CUPS's pdftopdf places them as they are).
cat > "$work/job.ps" <<'PS'
%!PS
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Copy page 1) show
1 0 0 setrgbcolor 72 500 200 100 rectfill 0 setgray 72 200 moveto 400 0 rlineto 4 setlinewidth stroke showpage
/Helvetica findfont 24 scalefont setfont 72 700 moveto (Copy page 2) show
0 0 1 setrgbcolor 300 300 150 150 rectfill 0 setgray 1 setlinewidth 100 100 50 0 360 arc stroke showpage
PS
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=letter -dFIXEDMEDIA -sOutputFile="$work/job.pdf" \
  "$work/job.ps" || fail "cannot make a PDF"
read -r port sock < <(bash "$here/private-cupsd.sh" start "$dir" "$work/filters") || fail "no scheduler"
[ -n "${sock:-}" ] || fail "the scheduler did not start"
export CUPS_SERVER=$sock
device="$dir/out/job.pcl"
lpadmin -p qvtest -E -v "file:$device" -P "$ppd" || fail "lpadmin refused the queue"
request=$(lp -d qvtest -n 2 -t "e2e job" "$work/job.pdf") || fail "lp refused the job"
job=$(sed -n 's/^request id is qvtest-\([0-9]*\).*/\1/p' <<<"$request")
[ -n "$job" ] || fail "no job id in: $request"

state=""
for _ in $(seq 1 600); do
  if lpstat -W completed -o qvtest 2>/dev/null | grep -q "^qvtest-$job "; then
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
grep -q "\[Job $job\] .*inkrender" "$dir/log/error_log" || fail "the job did not run inkrender"
[ -s "$device" ] || fail "the device file is empty"
decoded=$("$check" decode "$device") || fail "the device file does not decode: $decoded"
case "$decoded" in "pages 4 "*) ;; *) fail "two copies of two pages decoded to: $decoded" ;; esac
# CUPS makes the copies (the PPD says the device makes none), uncollated: the sides are the raster
# of pages 1, 1, 2, 2.
qpdf --empty --pages "$work/job.pdf" 1,1,2,2 -- "$work/copies.pdf" || fail "qpdf cannot repeat the pages"
PPD="$ppd" /usr/lib/cups/filter/pdftoraster 1 user copies 1 "Resolution=600x600dpi ColorModel=RGBW" "$work/copies.pdf" \
  2> /dev/null | "$check" raster "$device" - --black 600x600 --color 300x300 \
    --page 9,18,756,594 --paper 792,612 --extra-skip 48 > "$work/check" ||
  fail "the two copies differ from their raster: $(cat "$work/check")"
echo "inkrender_cups: job $job completed; $decoded; equal to the raster of pages 1, 1, 2, 2"
