#!/usr/bin/env bash
# Usage: inkrender_job.sh INKRENDER PCL_STREAM_CHECK PPD PREFILTER_PATH RASTERISER_END
# Runs inkrender as CUPS does (queue name as argument 0, PPD, DEVICE_URI, SOFTWARE) with the real
# pdftoraster and checks the job's outcome, its CUPS lines and what it leaves behind.
set -uo pipefail
inkrender=$1
check=$2
ppd=$3
prefilter=$4
rasteriser_end=$5
xmldata="$(dirname "$(dirname "$inkrender")")/Resources/XMLData"
here=$(cd "$(dirname "$0")" && pwd)
source "$here/job-support.sh"
work=$(mktemp -d)
placed_stub=""
cleanup() {
  [ -z "$placed_stub" ] || rm -rf "$placed_stub"
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/tmp"
make_pdf "$work/job.pdf" 1 || { echo "cannot make a PDF" >&2; exit 1; }
make_pdf "$work/long.pdf" 12
printf 'this is not a PDF\n' > "$work/broken.pdf"

# run OUT ERR ARGS...: inkrender with the CUPS environment; the job's temporary files go to $work/tmp.
run() {
  local out=$1 err=$2
  shift 2
  (export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
   exec -a "$1" "$inkrender" "${@:2}") > "$out" 2> "$err"
}

# Placed only where no pre-filter is installed, removed afterwards.
place_stub_prefilter() {
  local body=$1
  [ ! -e "$prefilter" ] || return 1
  mkdir -p "$(dirname "$prefilter")"
  placed_stub=$(dirname "$(dirname "$(dirname "$prefilter")")")
  printf '#!/bin/sh\n%s\n' "$body" > "$prefilter"
  chmod 755 "$prefilter"
}
remove_stub_prefilter() {
  [ -z "$placed_stub" ] || rm -rf "$placed_stub"
  placed_stub=""
}

# A job given as a file prints: PJL/PCL on standard output, progress and pages on standard error.
run "$work/out" "$work/err" sample 7 user "File job" 1 "Resolution=150dpi" "$work/job.pdf"
status=$?
[ "$status" -eq 0 ] || fail "file job exited $status: $(tail -5 "$work/err")"
[ -s "$work/out" ] || fail "file job wrote no PCL"
grep -q $'\x1b%-12345X' "$work/out" || fail "file job: no PJL start in the output"
grep -q '^PAGE: 1 1$' "$work/err" || fail "file job: no PAGE line"
decoded=$("$check" decode "$work/out") || fail "file job: the PCL stream does not decode ($decoded)"
case "$decoded" in "pages 1 "*) ;; *) fail "file job decoded to: $decoded" ;; esac
case "$decoded" in *" inked 0") fail "file job printed nothing" ;; esac
cp "$work/out" "$work/file-job.pcl"
# Every side equals the raster that pdftoraster makes for the same job (the colour model and the
# resolution the print mode gives the rasteriser child), read by the tests' own reader.
letter=(--page 9,18,756,594 --paper 792,612 --extra-skip 48)
if [ ! -e "$prefilter" ]; then
  PPD="$ppd" /usr/lib/cups/filter/pdftoraster 7 user "File job" 1 "Resolution=600x600dpi ColorModel=RGBW" \
    "$work/job.pdf" 2> /dev/null |
    "$check" raster "$work/file-job.pcl" - --black 600x600 --color 300x300 "${letter[@]}" > "$work/check" ||
    fail "the job's pages differ from its raster: $(cat "$work/check")"
fi
grep -q 'Spool\|spool' "$work/err" && fail "a file job was spooled"

# A mono job (black pens, grey colour mode) takes the grey print mode: black-only pages equal to its
# raster's. The sample PPD's Gray choice asks for sGray (its own cases are in print_pages.cmake); a
# copy asks for CUPS_CSPACE_K as other mono products' PPDs do, whose values are ink amounts.
sed 's#/cupsColorSpace 18/#/cupsColorSpace 3/#' "$ppd" > "$work/mono.ppd"
grep -q '/cupsColorSpace 3/' "$work/mono.ppd" || fail "the mono PPD copy has no K colour space"
mono_options="Resolution=150dpi ColorModel=Gray PenConfig=BlackOnly"
(export PRINTER=sample PPD="$work/mono.ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
 exec -a sample "$inkrender" 12 user "Mono job" 1 "$mono_options" "$work/job.pdf") > "$work/mono.pcl" 2> "$work/err"
status=$?
[ "$status" -eq 0 ] || fail "mono job exited $status: $(tail -5 "$work/err")"
grep -q '^ERROR: ' "$work/err" && fail "mono job: $(grep '^ERROR: ' "$work/err")"
grep -q '^DEBUG: cupsColorSpace: *CSPACE_K$' "$work/err" || fail "mono job: the rasteriser did not make a K raster"
decoded=$("$check" decode "$work/mono.pcl") || fail "mono job: the PCL stream does not decode ($decoded)"
case "$decoded" in "pages 1 "*) ;; *) fail "mono job decoded to: $decoded" ;; esac
case "$decoded" in *" inked 0") fail "mono job printed nothing" ;; esac
if [ ! -e "$prefilter" ]; then
  PPD="$work/mono.ppd" /usr/lib/cups/filter/pdftoraster 12 user "Mono job" 1 "Resolution=600x600dpi ColorModel=Gray" \
    "$work/job.pdf" 2> /dev/null |
    "$check" raster "$work/mono.pcl" - --black 600x600 --color none "${letter[@]}" > "$work/check" ||
    fail "the mono job's pages differ from its K raster: $(cat "$work/check")"
fi
"$check" same "$work/file-job.pcl" "$work/mono.pcl" 2> /dev/null && fail "the mono job printed the colour job's pages"

# Six arguments: standard input is spooled to a CUPS temporary file that is gone at the end.
(export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
 exec -a sample "$inkrender" 8 user "Spooled job" 1 "") < "$work/job.pdf" > "$work/out" 2> "$work/err"
status=$?
[ "$status" -eq 0 ] || fail "spooled job exited $status: $(tail -5 "$work/err")"
spool=$(sed -n 's/^DEBUG: Saving spool stream to //p' "$work/err")
[ -n "$spool" ] || fail "no spool line: $(head -5 "$work/err")"
case "$spool" in "$work/tmp/"*) ;; *) fail "spooled outside TMPDIR: $spool" ;; esac
[ ! -e "$spool" ] || fail "the spool file $spool is left behind"
[ -s "$work/out" ] || fail "spooled job wrote no PCL"
"$check" same "$work/file-job.pcl" "$work/out" || fail "the spooled job printed other pages than the file job"
[ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left: $(ls -A "$work/tmp")"

# SIGTERM in mid-job: status 0, the job framed off, nothing left in the temporary folder.
rm -f "$work/err"
(export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
 exec -a sample "$inkrender" 9 user "Cancelled job" 1 "") < "$work/long.pdf" > "$work/out" 2> "$work/err" &
pid=$!
for _ in $(seq 1 600); do
  grep -q 'Printing page' "$work/err" 2>/dev/null && break
  sleep 0.05
done
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "cancelled job exited $status: $(tail -5 "$work/err")"
[ "$(grep -c '^PAGE: ' "$work/err")" -lt 12 ] || fail "the cancelled job printed every page"
tail -c 32 "$work/out" | grep -q '@PJL EOJ' || fail "the cancelled job did not end with the end-of-job sequence"
[ -z "$(ls -A "$work/tmp")" ] || fail "cancel left temporary files: $(ls -A "$work/tmp")"

# A rasteriser that ends with status 1 before it writes anything (preloaded code ends it) gives no
# raster. Without a pre-filter: no restart, status 1.
failing=(LD_PRELOAD="$rasteriser_end" QV_TEST_RASTERISER_END=exit:1
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
if [ ! -e "$prefilter" ]; then
  (export "${failing[@]}"; run "$work/out" "$work/err" sample 10 user "Broken job" 1 "" "$work/job.pdf")
  status=$?
  [ "$status" -eq 1 ] || fail "broken job exited $status"
  [ "$(grep -c '^DEBUG: Unable to open CUPS raster for reading\.$' "$work/err")" -eq 1 ] || fail "not one raster failure line"
  grep -q 'Restarting chain w/o pre-filter' "$work/err" && fail "restarted a chain that had no pre-filter"
else
  echo "note: a pre-filter is installed; the case without one is not run" >&2
fi

# With a pre-filter (a stub that passes nothing on, before a rasteriser that ends as above) the chain
# is rebuilt once without it; the rebuilt chain fails too, and the rasteriser's own status 1 is passed on.
if place_stub_prefilter "exit 0"; then
  (export "${failing[@]}"; run "$work/out" "$work/err" sample 11 user "Broken job" 1 "" "$work/job.pdf")
  status=$?
  [ "$status" -eq 1 ] || fail "broken job with a pre-filter exited $status"
  [ "$(grep -c '^DEBUG: Restarting chain w/o pre-filter$' "$work/err")" -eq 1 ] || fail "no single restart line: $(cat "$work/err")"
  [ "$(grep -c '^DEBUG: Unable to open CUPS raster for reading\.$' "$work/err")" -eq 2 ] || fail "not two raster failures"
  grep -q 'exited w/ 1 status' "$work/err" || fail "the rasteriser's status is not reported"
  remove_stub_prefilter
else
  echo "note: a pre-filter is installed; the stub pre-filter case is not run" >&2
fi

# A print mode whose black plane cannot be cut from the raster at a whole step (400 dpi from 600):
# an ERROR line and status 1, not a page printed at another resolution than the stream declares.
bundle=$(cd "$(dirname "$inkrender")/../.." && pwd)
cp -R "$bundle" "$work/broken.filter"
python3 - "$work/broken.filter/Contents/Resources/XMLData/qv-sample-4200.xml" <<'PY'
import re, sys
path = sys.argv[1]
xml = open(path).read()
mode = xml.index('color-mode="Chromaxe ColorSync ApplicationManaged AdobeRGB" mapped-quality="Normal"')
end = xml.index('</print-mode>', mode)
part = re.sub(r'(component="black") horizontal="600" vertical="600"', r'\1 horizontal="400" vertical="400"',
              xml[mode:end])
open(path, "w").write(xml[:mode] + part + xml[end:])
PY
(export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
 exec -a sample "$work/broken.filter/Contents/MacOS/inkrender" 13 user "Broken mode" 1 "" "$work/job.pdf") \
  > "$work/out" 2> "$work/err"
status=$?
[ "$status" -eq 1 ] || fail "a print mode that cannot be sent exited $status"
grep -q '^ERROR: The black plane of this print mode cannot be sent' "$work/err" ||
  fail "no ERROR line for the print mode: $(grep -v '^DEBUG' "$work/err" | tail -3)"

[ "$failures" -eq 0 ] || exit 1
echo "inkrender_job: all checks passed"
