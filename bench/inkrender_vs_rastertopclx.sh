#!/usr/bin/env bash
# inkrender's raster-to-PCL page path against cups-filters' rastertopclx on the same 600-dpi
# CUPS rasters (pdftoraster, the colour model inkrender asks for): a text page and a photo page,
# each in a black-only and a colour version. Run by hand:
#   bash bench/inkrender_vs_rastertopclx.sh [BUILD_DIR] [RUNS]
# Prints the median wall time of each and their ratio per raster, and the peak resident memory of
# inkrender's page path for 1 page and for 20 pages. Exits 1 when a ratio is above 1.0 or the
# memory for 20 pages is more than 1.25 times that for 1 page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-7}
driver="$build/tests/e2e/inkrender_raster_driver"
bundle=$(sed -n 's/^QV_ROOT_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")/Library/Printers/qv/cups/filters/inkrender.filter
xmldata="$bundle/Contents/Resources/XMLData"
ppd="$PWD/tests/data/ppd/qv-sample-4200.ppd"
pdftoraster=/usr/lib/cups/filter/pdftoraster
rastertopclx=/usr/lib/cups/filter/rastertopclx
[ -x "$driver" ] || { echo "no $driver: build the target inkrender_raster_driver first" >&2; exit 2; }
[ -d "$xmldata" ] || { echo "no $xmldata: build inkrender first" >&2; exit 2; }
for tool in "$pdftoraster" "$rastertopclx" gs python3; do
  [ -x "$tool" ] || command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# page.ps COLOUR BODY: one page; COLOUR 0 draws in black only.
page() {
  local colour=$1 kind=$2
  echo '%!PS'
  if [ "$kind" = text ]; then
    echo '/Times-Roman findfont 9 scalefont setfont'
    echo '1 1 80 { /l exch def 30 780 l 9.5 mul sub moveto (The quick brown fox jumps over the lazy dog, line ) show l 3 string cvs show } for'
    [ "$colour" = 1 ] && echo '1 0 0 setrgbcolor 30 760 300 14 rectfill 0 0 1 setrgbcolor 330 20 200 200 rectfill'
  else
    echo '/w 600 def /h 800 def /row w 3 mul string def'
    echo '0 1 w 3 mul 1 sub { row exch rand 256 mod put } for /n 0 def'
    echo 'gsave 20 20 translate 570 750 scale'
    if [ "$colour" = 1 ]; then
      echo 'w h 8 [w 0 0 h neg 0 h] { /n n 1 add def 0 1 w 3 mul 1 sub { dup row exch get n add 256 mod row 3 1 roll put } for row } false 3 colorimage'
    else
      echo 'w 3 mul h 8 [w 3 mul 0 0 h neg 0 h] { /n n 1 add def 0 1 w 3 mul 1 sub { dup row exch get n add 256 mod row 3 1 roll put } for row } image'
    fi
    echo 'grestore'
  fi
  echo 'showpage'
}

raster() { # NAME PAGES KIND COLOUR
  local name=$1 pages=$2 kind=$3 colour=$4 i
  { for ((i = 0; i < pages; i++)); do page "$colour" "$kind" | sed '1d'; done; } | sed '1i %!PS' > "$work/$name.ps"
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$work/$name.pdf" "$work/$name.ps"
  PPD="$ppd" "$pdftoraster" 1 bench bench 1 "Resolution=600x600dpi ColorModel=RGBW" "$work/$name.pdf" \
    > "$work/$name.ras" 2>/dev/null
}

seconds() { # COMMAND...: wall time of one run, output dropped
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
peak_kib() { # COMMAND...: the peak resident memory of one run
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

status=0
printf '%-14s %12s %12s %8s\n' raster inkrender rastertopclx ratio
for kind in text photo; do
  for colour in 0 1; do
    name="$kind-$([ "$colour" = 1 ] && echo colour || echo mono)"
    raster "$name" 1 "$kind" "$colour"
    ink=() pclx=()
    for ((r = 0; r < runs; r++)); do
      ink+=("$(seconds "$driver" "$work/$name.ras" "$ppd" "$xmldata")")
      pclx+=("$(seconds env PPD="$ppd" "$rastertopclx" 1 bench bench 1 "" "$work/$name.ras")")
    done
    mi=$(printf '%s\n' "${ink[@]}" | median)
    mp=$(printf '%s\n' "${pclx[@]}" | median)
    ratio=$(awk -v a="$mi" -v b="$mp" 'BEGIN { printf "%.6f", a / b }')
    printf '%-14s %11.3fs %11.3fs %8.3f\n' "$name" "$mi" "$mp" "$ratio"
    if above "$ratio" 1.0; then status=1; fi
  done
done

# Peak resident memory of the page path: 1 page against 20 pages of the colour photo.
raster many 20 photo 1
one=$(peak_kib "$driver" "$work/photo-colour.ras" "$ppd" "$xmldata")
twenty=$(peak_kib "$driver" "$work/many.ras" "$ppd" "$xmldata")
echo "peak resident memory: 1 page ${one} KiB, 20 pages ${twenty} KiB"
if above "$twenty" "$(awk -v a="$one" 'BEGIN { print 1.25 * a }')"; then status=1; fi
exit $status
