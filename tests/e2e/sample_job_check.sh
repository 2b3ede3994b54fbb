#!/usr/bin/env bash
# Usage: sample_job_check.sh SOURCE_DIR BUILD_DIR PCL_STREAM_CHECK
# Runs the demo's sample job (scripts/sample-job.sh) and reads the PCL stream it leaves with the
# tests' own reader: every side must equal the raster pdftoraster makes of the sample PDF in the
# sample product's colour mode.
set -uo pipefail
source_dir=$1 build=$2 check=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -f "$build/sample-job.pcl" "$build/sample-job.pdf"
bash "$source_dir/scripts/sample-job.sh" "$build" > "$build/sample-job.log" 2>&1 ||
  fail "the sample job script failed: $(tail -5 "$build/sample-job.log")"
[ -s "$build/sample-job.pcl" ] || fail "no PCL stream: $(cat "$build/sample-job.log")"
PPD="$source_dir/tests/data/ppd/qv-sample-4200.ppd" /usr/lib/cups/filter/pdftoraster 42 user "Sample job" 1 \
  "media=Letter Resolution=600x600dpi ColorModel=RGBW" "$build/sample-job.pdf" 2> /dev/null |
  "$check" raster "$build/sample-job.pcl" - --black 600x600 --color 300x300 \
    --page 9,18,756,594 --paper 792,612 --extra-skip 48 --png "$build/page-check/sample-job" ||
  fail "the sample job's pages differ from its raster"
echo "sample_job_check: equal"
