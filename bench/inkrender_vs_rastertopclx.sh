#!/usr/bin/env bash
# inkrender's page path against cups-filters' rastertopclx doing the same work, in the same runs.
# Run by hand:
#   bash bench/inkrender_vs_rastertopclx.sh [BUILD_DIR] [RUNS] [PAGES]
#
# The peer's PPD is compiled here with ppdc from the driver file cups-filters installs
# (cupsfilters.drv), for its colour PCL model (the DesignJet 750c), with 8-bit chunky RGB, PCL
# compression 2 (TIFF PackBits, its fastest) or 3 (delta row), and the sample PPD's margins, so
# that pdftoraster gives both filters rasters of one geometry: RGBW for inkrender as its print
# mode asks, RGB for rastertopclx. Text, vector, photo and plasma pages (bench/make-bench-pages.py;
# the plasma picture comes from ImageMagick).
# Before a time is trusted, each output is read back: inkrender's by the tests' stream reader
# against the raster (every page, every row of both planes), rastertopclx's by pcl_peer_check
# (every page and row decoded and equal to its raster).
#
# Each kind of page is timed twice: on the machine as it is (set "as-is": run it when nothing else
# runs; the load at the start of each set is printed beside it) and under a load the script makes itself,
# LOAD_WORKERS processes (default: one per CPU) each compressing a 64 MiB file again and again.
# LOAD_WORKERS=0 leaves the loaded sets out.
#
# Prints, per kind of page and load, the machine's load average over the last minute when the set
# starts, the median wall and CPU times of inkrender's page path (the test driver over the raster
# file), of rastertopclx with either compression and of cat writing each raster to /dev/null, and
# the medians of the paired ratios (with the lowest and highest for compression 2); the peak
# memory of the page path for 1 and for 20 pages; and the whole job (inkrender running pdftoraster
# on a 20-page PDF) against pdftoraster alone writing the same raster to /dev/null (and, for
# comparison, into a pipe that cat empties). Exits 1 when a target is missed: inkrender at most 0.4
# of rastertopclx's wall time with compression 2 on text and vector pages and at most 0.5 on photo
# and plasma pages, in both sets, its CPU time at most 1.1 of its wall time, its peak memory
# under 32 MiB and no more than 1 MiB higher for 20 pages than for 1, the whole job at most 1.1 of
# pdftoraster alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
pages=${3:-5}
job_runs=${JOB_RUNS:-3}
load_workers=${LOAD_WORKERS:-$(nproc)}
driver="$build/tests/e2e/inkrender_raster_driver"
check="$build/tests/e2e/pcl_stream_check"
peer_check="$build/bench/pcl_peer_check"
prefix=$(sed -n 's/^QV_ROOT_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
bundle="$prefix/Library/Printers/qv/cups/filters/inkrender.filter"
inkrender="$bundle/Contents/MacOS/inkrender"
xmldata="$bundle/Contents/Resources/XMLData"
ppd="$PWD/tests/data/ppd/qv-sample-4200.ppd"
drv=/usr/share/cups/drv/cupsfilters.drv
pdftoraster=/usr/lib/cups/filter/pdftoraster
rastertopclx=/usr/lib/cups/filter/rastertopclx
for program in "$driver" "$check" "$peer_check" "$inkrender"; do
  [ -x "$program" ] || { echo "no $program: build inkrender, inkrender_raster_driver, pcl_stream_check and pcl_peer_check" >&2; exit 2; }
done
for tool in ppdc "$pdftoraster" "$rastertopclx" python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
[ -f "$drv" ] || { echo "no $drv (cups-filters)" >&2; exit 2; }
work=$(mktemp -d)
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
# Each worker in a process group of its own, so that stopping it stops its compressor too.
start_load() {
  local i
  [ -f "$work/load.bin" ] || head -c 64M /dev/urandom > "$work/load.bin"
  for ((i = 0; i < load_workers; i++)); do
    setsid bash -c 'while :; do gzip -1 -c "$1" > /dev/null; done' load "$work/load.bin" &
    load_pids+=($!)
  done
  sleep 3
}
load_now() { cut -d' ' -f1 /proc/loadavg; }
trap 'stop_load; rm -rf "$work"' EXIT
mkdir -p "$work/tmp"
paired() { python3 bench/paired_runs.py "$@"; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
status=0
miss() { echo "MISSED: $*"; status=1; }

# The options inkrender's chain gives pdftoraster for the sample product's default job.
rgbw_options="ColorModel=RGBW Duplex=None InputSlot=Tray1 MediaType=Plain PageSize=Letter Resolution=600x600dpi cupsPrintQuality=Normal"

# The peer's PPD for compression C: only the colour PCL block of the driver file changes.
for c in 2 3; do
  awk -v c="$c" '
    /^\/\/ HP large format printers/ { hp = 1 }
    /^\/\/ Generic Text-Only Printer/ { hp = 0 }
    hp && /^HWMargins/ { print "HWMargins 18 36 18 9"; next }
    hp && /Option "Resolution\/Output Resolution"/ { print "  *Resolution - 8 0 0 0 \"600dpi/600 DPI\""; skip = 3; next }
    skip > 0 { skip--; next }
    hp && /ColorModel Gray\/Grayscale/ { printf "  *ColorModel RGB/RGB rgb chunky %d\n", c; next }
    hp && /ColorModel (Black|rgb\/RGB)/ { next }
    { print }' "$drv" > "$work/peer$c.drv"
  mkdir -p "$work/ppd$c"
  ppdc -d "$work/ppd$c" "$work/peer$c.drv" 2>/dev/null
  cp "$work/ppd$c/dsgnjt750cpcl.ppd" "$work/peer$c.ppd"
  grep -q "cupsBitsPerColor 8" "$work/peer$c.ppd" && grep -q "cupsColorSpace 1/cupsColorOrder 0/cupsCompression $c" "$work/peer$c.ppd" &&
    grep -q 'ImageableArea Letter/US Letter: "18 36 594 783"' "$work/peer$c.ppd" ||
    { echo "the compiled PPD is not the 8-bit RGB model with compression $c" >&2; exit 2; }
done

# raster_header FILE: width height resolution bits of its first page.
raster_header() {
  python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    sync, header = f.read(4), f.read(1796)
order = "<" if sync in (b"3SaR", b"2SaR", b"tSaR") else ">"
u = lambda i: struct.unpack_from(order + "I", header, 256 + 4 * i)[0]
print(u(29), u(30), u(5), u(6), u(33))
PY
}

# rasters KIND COUNT [both]: the PDF of COUNT pages of KIND and its RGBW raster, with both its
# rasters.
rasters() {
  local kind=$1 count=$2 name="$1-$2"
  python3 bench/make-bench-pages.py "$kind" "$count" "$work/$name.pdf"
  PPD="$ppd" "$pdftoraster" 1 bench bench 1 "$rgbw_options" "$work/$name.pdf" > "$work/$name-rgbw.ras" 2>/dev/null
  [ "${3:-}" = both ] || return 0
  PPD="$work/peer2.ppd" "$pdftoraster" 1 bench bench 1 "" "$work/$name.pdf" > "$work/$name-rgb.ras" 2>/dev/null
  local a b
  a=$(raster_header "$work/$name-rgbw.ras")
  b=$(raster_header "$work/$name-rgb.ras")
  [ "${a% *}" = "${b% *}" ] || { echo "$name: rasters of another geometry: $a against $b" >&2; exit 2; }
}

ink_command() { echo "$driver $work/$1-rgbw.ras $ppd $xmldata"; }
peer_command() { echo "PPD=$work/peer$2.ppd $rastertopclx 1 bench bench 1 '' $work/$1-rgb.ras"; }

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) CPUs); loaded sets: $load_workers workers"
printf '%-7s %-6s %5s %9s %8s %9s %8s %9s %9s %9s %9s %13s %9s\n' page set load inkrender ink-cpu pclx-c2 c2-cpu pclx-c3 \
  cat-rgbw cat-rgb ink/c2 "c2 min-max" ink/c3
sets=(as-is)
[ "$load_workers" -gt 0 ] && sets+=(loaded)
for kind in text vector photo plasma; do
  name="$kind-$pages"
  rasters "$kind" "$pages" both
  # The outputs are real streams of every page before anything is timed.
  "$driver" "$work/$name-rgbw.ras" "$ppd" "$xmldata" > "$work/$name.ink" 2>/dev/null
  decoded=$("$check" decode "$work/$name.ink")
  [ "$(echo "$decoded" | awk '{ print $2 }')" = "$pages" ] || { echo "$name: inkrender's stream: $decoded" >&2; exit 1; }
  "$check" raster "$work/$name.ink" "$work/$name-rgbw.ras" --black 600x600 --color 300x300 \
    --page 9,18,756,594 --paper 792,612 --extra-skip 48 > /dev/null ||
    { echo "$name: inkrender's stream differs from its raster" >&2; exit 1; }
  for c in 2 3; do
    PPD="$work/peer$c.ppd" "$rastertopclx" 1 bench bench 1 "" "$work/$name-rgb.ras" > "$work/$name.pclx$c" 2>/dev/null
    decoded=$("$peer_check" "$work/$name.pclx$c" "$work/$name-rgb.ras") ||
      { echo "$name: rastertopclx's stream with compression $c does not hold its raster" >&2; exit 1; }
    [ "$(echo "$decoded" | awk '{ print $2 }')" = "$pages" ] || { echo "$name: rastertopclx: $decoded" >&2; exit 1; }
  done
  rm -f "$work/$name".ink "$work/$name".pclx*
  target=0.5
  case $kind in text | vector) target=0.4 ;; esac
  for set in "${sets[@]}"; do
    [ "$set" = loaded ] && start_load
    load=$(load_now)
    result=$(paired --runs "$runs" --ratio ink/c2 --ratio ink/c3 \
      ink "$(ink_command "$name")" c2 "$(peer_command "$name" 2)" c3 "$(peer_command "$name" 3)" \
      cat-rgbw "cat $work/$name-rgbw.ras" cat-rgb "cat $work/$name-rgb.ras")
    [ "$set" = loaded ] && stop_load
    get() { echo "$result" | awk -v w="$1" -v f="$2" '$1 == "time" && $2 == w { print $f }'; }
    ratio() { echo "$result" | awk -v r="$1" -v f="${2:-3}" '$1 == "ratio" && $2 == r { print $f }'; }
    printf '%-7s %-6s %5.1f %8.3fs %7.3fs %8.3fs %7.3fs %8.3fs %8.3fs %8.3fs %9.3f %6.3f-%-6.3f %9.3f\n' "$kind" "$set" \
      "$load" "$(get ink 4)" "$(get ink 6)" "$(get c2 4)" "$(get c2 6)" "$(get c3 4)" "$(get cat-rgbw 4)" \
      "$(get cat-rgb 4)" "$(ratio ink/c2)" "$(ratio ink/c2 5)" "$(ratio ink/c2 7)" "$(ratio ink/c3)"
    if above "$(ratio ink/c2)" "$target"; then miss "$kind ($set): inkrender over $target of rastertopclx"; fi
    if above "$(get ink 8)" 1.1; then miss "$kind ($set): inkrender's CPU time over 1.1 of its wall time"; fi
  done
  rm -f "$work/$name"-*.ras
done

# Peak resident memory of the page path, 1 page against 20 (GNU time's count for the process).
peak_kib() {
  local run values=()
  for run in 1 2 3; do
    values+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 2p
}
echo
printf '%-7s %14s %14s\n' page "peak 1 page" "peak 20 pages"
for kind in text vector photo; do
  rasters "$kind" 1
  rasters "$kind" 20
  one=$(peak_kib "$driver" "$work/$kind-1-rgbw.ras" "$ppd" "$xmldata")
  twenty=$(peak_kib "$driver" "$work/$kind-20-rgbw.ras" "$ppd" "$xmldata")
  printf '%-7s %10d KiB %10d KiB\n' "$kind" "$one" "$twenty"
  if [ "$twenty" -ge 32768 ] || [ "$one" -ge 32768 ]; then miss "$kind: peak memory 32 MiB or more"; fi
  if [ "$twenty" -gt $((one + 1024)) ]; then miss "$kind: peak memory grows with the pages"; fi
  rm -f "$work/$kind"-*.ras
done

# The whole job against its rasteriser alone, on 20 pages.
echo
printf '%-7s %10s %12s %10s %8s %10s\n' job inkrender pdftoraster "ras|cat" ratio "ras|cat/r"
for kind in text photo; do
  pdf="$work/$kind-20.pdf"
  # The job prints every page.
  (export PRINTER=bench PPD="$ppd" DEVICE_URI=file:/dev/null SOFTWARE=CUPS/2.4.2 TMPDIR="$work/tmp"
   "$inkrender" 1 bench bench 1 '' "$pdf") > "$work/job.pcl" 2>/dev/null || { echo "$kind: the job failed" >&2; exit 1; }
  decoded=$("$check" decode "$work/job.pcl")
  [ "$(echo "$decoded" | awk '{ print $2 }')" = 20 ] || { echo "$kind: the job's stream: $decoded" >&2; exit 1; }
  rm -f "$work/job.pcl"
  # Beside them, the rasteriser writing into a pipe that cat empties: what any reader of its
  # output costs it.
  result=$(paired --runs "$job_runs" --ratio job/pdftoraster --ratio piped/pdftoraster \
    job "PRINTER=bench PPD=$ppd DEVICE_URI=file:/dev/null SOFTWARE=CUPS/2.4.2 TMPDIR=$work/tmp $inkrender 1 bench bench 1 '' $pdf" \
    pdftoraster "PPD=$ppd $pdftoraster 1 bench bench 1 '$rgbw_options' $pdf" \
    piped "sh -c \"PPD=$ppd $pdftoraster 1 bench bench 1 '$rgbw_options' $pdf | cat\"")
  job=$(echo "$result" | awk '$1 == "time" && $2 == "job" { print $4 }')
  alone=$(echo "$result" | awk '$1 == "time" && $2 == "pdftoraster" { print $4 }')
  piped=$(echo "$result" | awk '$1 == "time" && $2 == "piped" { print $4 }')
  r=$(echo "$result" | awk '$1 == "ratio" && $2 == "job/pdftoraster" { print $3 }')
  rp=$(echo "$result" | awk '$1 == "ratio" && $2 == "piped/pdftoraster" { print $3 }')
  printf '%-7s %9.2fs %11.2fs %9.2fs %8.3f %10.3f\n' "$kind" "$job" "$alone" "$piped" "$r" "$rp"
  if above "$r" 1.1; then miss "$kind: the whole job over 1.1 of pdftoraster alone"; fi
done
exit $status
