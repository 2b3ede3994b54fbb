#!/usr/bin/env bash
# Usage: print_page_check.sh INKRENDER PCL_STREAM_CHECK PPD PDF BUNDLE_VARIANT PNG_DIR \
#          JOB_OPTIONS RASTERISER_OPTIONS [CHECK OPTIONS...]
# Prints PDF with inkrender as CUPS runs it (file job, the real pdftoraster in its chain), then reads
# the stream with the tests' own reader and compares every side with the raster that pdftoraster
# makes of the same PDF with the options the job's print mode gives it (RASTERISER_OPTIONS: its
# resolution and colour model). BUNDLE_VARIANT "sample" uses the built bundle, "smoothed" a copy whose
# description asks for a smoothing threshold of 12. On a difference the decoded and the expected
# planes are written as PNG files into PNG_DIR.
set -uo pipefail
inkrender=$1 check=$2 ppd=$3 pdf=$4 variant=$5 png=$6 job_options=$7 raster_options=$8
shift 8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }

program=$inkrender
if [ "$variant" = smoothed ]; then
  bundle=$(cd "$(dirname "$inkrender")/../.." && pwd)
  xml="Contents/Resources/XMLData/qv-sample-4200.xml"
  cp -R "$bundle" "$work/smoothed.filter"
  # (600 x 0.5 x slope + intercept) / 100000 = 12 for the normal mode's 300-dpi colour.
  sed -i 's/\(<velkor-compress-value id="v-normal" \)slope="[0-9]*" intercept="[0-9]*"/\1slope="0" intercept="1200000"/' \
    "$work/smoothed.filter/$xml"
  grep -q 'id="v-normal" slope="0" intercept="1200000"' "$work/smoothed.filter/$xml" || fail "no smoothing copy"
  program="$work/smoothed.filter/Contents/MacOS/inkrender"
fi

(export PRINTER=sample PPD="$ppd" DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
 exec -a sample "$program" 31 user "Page check" 1 "$job_options" "$pdf") > "$work/job.pcl" 2> "$work/job.err"
status=$?
[ "$status" -eq 0 ] || fail "the job exited $status: $(grep -v '^DEBUG' "$work/job.err" | tail -5)"
if grep -q '^ERROR: ' "$work/job.err"; then
  fail "the job reported: $(grep '^ERROR: ' "$work/job.err" | head -3)"
fi
# The chain ran without a pre-filter, as the reference raster below does.
grep -q 'pagesmith' "$work/job.err" && fail "a pre-filter ran in the chain"

rm -rf "$png"
PPD="$ppd" /usr/lib/cups/filter/pdftoraster 31 user "Page check" 1 "$job_options $raster_options" "$pdf" \
  2> "$work/raster.err" | "$check" raster "$work/job.pcl" - --png "$png" "$@"
result=("${PIPESTATUS[@]}")
# The check stops reading at a stream it refuses, which ends pdftoraster by a broken pipe.
[ "${result[1]}" -eq 0 ] || fail "the printed sides differ from the raster (PNG files in $png when a page differs)"
[ "${result[0]}" -eq 0 ] || fail "pdftoraster failed: $(tail -3 "$work/raster.err")"
echo "print_page_check: equal"
