#!/usr/bin/env bash
# Usage: pagesmith_chain.sh INKRENDER PCL_STREAM_CHECK PAGESMITH PPD PREFILTER_PATH
# Prints the same PDF job through inkrender without a pre-filter, with the built pagesmith installed
# at the pre-filter path, and with a pre-filter that exits 1 before writing anything; then a page
# with a large black fill and small black text with pagesmith reducing the black channel. Whatever
# was at the pre-filter path before is put back at the end.
set -uo pipefail
inkrender=$1
check=$2
pagesmith=$3
ppd=$4
prefilter=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/job-support.sh"

# PREFILTER_PATH is <bundle>/Contents/MacOS/<program>; the bundle is what gets installed.
built_bundle=$(cd "$(dirname "$pagesmith")/../.." && pwd)
installed_bundle=$(dirname "$(dirname "$(dirname "$prefilter")")")
saved_bundle="$installed_bundle.saved.$$"
work=$(mktemp -d)
moved_aside=0
cleanup() {
  rm -rf "$installed_bundle"
  [ "$moved_aside" -eq 0 ] || mv "$saved_bundle" "$installed_bundle"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ -e "$installed_bundle" ] || [ -L "$installed_bundle" ]; then
  mv "$installed_bundle" "$saved_bundle" || { echo "cannot move $installed_bundle aside" >&2; exit 1; }
  moved_aside=1
fi
mkdir -p "$(dirname "$installed_bundle")" "$work/tmp"

install_pagesmith() {
  rm -rf "$installed_bundle"
  cp -R "$built_bundle" "$installed_bundle" && [ -x "$prefilter" ]
}
install_stub() {
  rm -rf "$installed_bundle"
  # It lingers a moment: a child that ends before inkrender has its pid gets no exit line.
  mkdir -p "$(dirname "$prefilter")" && printf '#!/bin/sh\nsleep 0.5\nexit 1\n' > "$prefilter" &&
    chmod 755 "$prefilter"
}
remove_prefilter() { rm -rf "$installed_bundle"; }

make_pdf "$work/job.pdf" 2 || { echo "cannot make a PDF" >&2; exit 1; }
# A large black fill (300 x 200 points) and small black text.
printf '%s\n' '%!PS' '0 setgray 72 300 300 200 rectfill' \
  '/Helvetica findfont 10 scalefont setfont 72 650 moveto (Small black text stays black) show showpage' \
  > "$work/fill.ps"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/fill.pdf" "$work/fill.ps" ||
  { echo "cannot make a PDF" >&2; exit 1; }

options="Resolution=150dpi"
pdf=$work/job.pdf

# job NAME [stdin]: one job as CUPS runs inkrender, with a fixed clock so that the job header's time
# is the same in every run; output in $work/NAME.pcl, log in $work/NAME.err,
# exit status in $status. With "stdin" the PDF comes on standard input (six arguments).
job() {
  local name=$1 from=${2:-file} input=/dev/null
  local -a args=(7 user "Chain job" 1 "$options")
  if [ "$from" = stdin ]; then input=$pdf; else args+=("$pdf"); fi
  (export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp" \
          QV_CURRENT_TIME=1700000000
   exec -a sample "$inkrender" "${args[@]}") < "$input" > "$work/$name.pcl" 2> "$work/$name.err"
  status=$?
}

# same_stream NAME: the job printed the reference pages, byte for byte.
same_stream() {
  local name=$1
  "$check" same "$work/plain.pcl" "$work/$name.pcl" || fail "$name: other pages than without a pre-filter"
  cmp -s "$work/plain.pcl" "$work/$name.pcl" || fail "$name: the PCL stream differs from the one without a pre-filter"
}

# Reference: no pre-filter installed, no restart.
remove_prefilter
job plain
[ "$status" -eq 0 ] || fail "job without a pre-filter exited $status: $(tail -5 "$work/plain.err")"
decoded=$("$check" decode "$work/plain.pcl") || fail "the job without a pre-filter does not decode ($decoded)"
case "$decoded" in "pages 2 "*) ;; *) fail "the job without a pre-filter decoded to: $decoded" ;; esac
grep -q 'Restarting chain w/o pre-filter' "$work/plain.err" && fail "restarted a chain that had no pre-filter"
grep -qF "Started $prefilter " "$work/plain.err" && fail "started a pre-filter that is not installed"

# (1) The real pagesmith in the chain: it runs, ends well, and the pages are the same, from a file
# and from a spooled job.
if install_pagesmith; then
  for from in file stdin; do
    name=pagesmith-$from
    job "$name" "$from"
    [ "$status" -eq 0 ] || fail "$name exited $status: $(tail -5 "$work/$name.err")"
    pid=$(sed -n "s|^DEBUG: Started $prefilter w/ PID: \([0-9]*\) for job: 7\$|\1|p" "$work/$name.err")
    [ -n "$pid" ] || fail "$name: pagesmith was not started: $(head -20 "$work/$name.err")"
    [ -z "$pid" ] || grep -qx "DEBUG: PID: $pid exited w/ no errors\." "$work/$name.err" ||
      fail "$name: pagesmith did not end well: $(grep "PID: $pid" "$work/$name.err")"
    grep -q 'Restarting chain w/o pre-filter' "$work/$name.err" && fail "$name: the chain was rebuilt"
    grep -q '^ERROR: ' "$work/$name.err" && fail "$name: error lines: $(grep '^ERROR: ' "$work/$name.err")"
    same_stream "$name"
  done
  [ -z "$(ls -A "$work/tmp")" ] || fail "temporary files left: $(ls -A "$work/tmp")"
else
  fail "cannot install $built_bundle at $installed_bundle"
fi

# (2) A pre-filter that exits 1 without writing: the rasteriser reads nothing, the chain is rebuilt
# once without the pre-filter, and that chain prints the job. Only the last filter's status counts,
# so the job ends with 0.
if install_stub; then
  job stub
  [ "$status" -eq 0 ] || fail "job with a failing pre-filter exited $status: $(tail -5 "$work/stub.err")"
  pid=$(sed -n "s|^DEBUG: Started $prefilter w/ PID: \([0-9]*\) for job: 7\$|\1|p" "$work/stub.err")
  [ -n "$pid" ] || fail "stub: the pre-filter was not started: $(head -20 "$work/stub.err")"
  [ -z "$pid" ] || grep -qx "DEBUG: PID: $pid exited w/ 1 status\." "$work/stub.err" ||
    fail "stub: the pre-filter's status 1 is not reported: $(cat "$work/stub.err")"
  [ "$(grep -c '^DEBUG: Unable to open CUPS raster for reading\.$' "$work/stub.err")" -eq 1 ] ||
    fail "stub: not one raster failure line"
  [ "$(grep -c '^DEBUG: Restarting chain w/o pre-filter$' "$work/stub.err")" -eq 1 ] ||
    fail "stub: no single restart line: $(cat "$work/stub.err")"
  [ "$(grep -cF "Started $prefilter " "$work/stub.err")" -eq 1 ] || fail "stub: the pre-filter ran again"
  grep -q '^PAGE: 2 1$' "$work/stub.err" || fail "stub: no PAGE line of the second page"
  same_stream stub
else
  fail "cannot place the stub pre-filter at $prefilter"
fi

# (3) The reduced black channel in the chain: the fill prints in the replacement colour's ink, the
# text in black, against the same page printed without a pre-filter.
pdf=$work/fill.pdf
remove_prefilter
job fill-plain
[ "$status" -eq 0 ] || fail "fill page without a pre-filter exited $status"
if install_pagesmith; then
  options="Resolution=150dpi QVReduceKChannel=true QVBlackColorReplacement=FF0000"
  job fill-patched
  [ "$status" -eq 0 ] || fail "fill-patched exited $status: $(tail -5 "$work/fill-patched.err")"
  grep -q '^ERROR: ' "$work/fill-patched.err" && fail "fill-patched: error lines: $(grep '^ERROR: ' "$work/fill-patched.err")"
  grep -q 'Restarting chain w/o pre-filter' "$work/fill-patched.err" && fail "fill-patched: the chain was rebuilt"
  moved=$("$check" moved "$work/fill-plain.pcl" "$work/fill-patched.pcl") || fail "fill: the streams do not compare"
  echo "fill page: $moved"
  read -r _ _ _ resolution _ kept _ moved_dots _ red _ added <<< "$moved"
  fill_dots=$(awk -v r="$resolution" 'BEGIN { split(r, d, "x"); printf "%d", 300 * 200 * d[1] / 72 * d[2] / 72 }')
  [ "${moved_dots:-0}" -ge $((fill_dots * 95 / 100)) ] && [ "${moved_dots:-0}" -le $((fill_dots * 105 / 100)) ] ||
    fail "fill: $moved_dots black dots left the black plane, the fill has $fill_dots"
  [ "${red:-0}" -ge $((moved_dots * 99 / 100)) ] || fail "fill: only $red of $moved_dots are red in the colour plane"
  [ "${added:-1}" -eq 0 ] || fail "fill: $added black dots that the page without pre-filter does not have"
  [ "${kept:-0}" -ge 1000 ] || fail "fill: the text kept only $kept black dots"
else
  fail "cannot install $built_bundle at $installed_bundle"
fi

[ "$failures" -eq 0 ] || exit 1
echo "pagesmith_chain: all checks passed"
