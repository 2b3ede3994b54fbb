#!/usr/bin/env bash
# pagesmith on long documents and on one crowded page, against qpdf and mutool in the same runs.
# Run by hand:
#   bash bench/pagesmith_scale_bench.sh [BUILD_DIR] [RUNS] [SIZES]
#
# Files made here (bench/make-scale-pdf.py): SIZES pages (default 1000 10000 100000), each size with
# its pages in one "Kids" array (flat) and in a tree of 16 kids a node (balanced), and one page of
# 100,000 filled rectangles. For each file, in paired runs (bench/paired_runs.py):
#   - pagesmith on the unchanged document (a job that asks for no stage's work, with the test
#     image enhancer installed in a copy of the bundle, so that a plug-in serves the imager) against
#     "qpdf --check", which reads every object;
#   - black extraction (QVSmartBlackExtraction=true) against "mutool clean -s", which parses and
#     rewrites every content stream; on flat files only up to 10,000 pages, since mutool's own page
#     lookup in one long Kids array costs the square of the pages (10,000 pages already take it
#     about 15 s);
#   - time per page of black extraction at each size, for each layout (bench/per_page_rounds.py):
#     in every round each size runs the unchanged job and black extraction on its file back to back
#     and takes black extraction's wall time less the unchanged job's (what is left is the work on
#     the pages: start-up, reading the file and writing it are in both), over the pages; small files
#     do that several times a round (ten under 10,000 pages, three under 100,000) and keep the
#     median. The figure per size is the median over RUNS rounds, and the spread of a size is the
#     median over the rounds of its figure over the smallest size's in the same round, so that a
#     machine whose speed swings from minute to minute weighs on all sizes alike (a page of a
#     1,000-page file is some 20-40 us of a 40 ms job); CPU time is shown beside it;
#   - the peak memory of black extraction and of mutool (the median of three runs under
#     /usr/bin/time: a process spawned by the timing script would report at least the script's own).
# Outputs are checked before a time is trusted: pagesmith's unchanged output equals its input;
# its black extraction output and mutool's pass "qpdf --check" with the input's page count, and
# pdftoppm shows the text over the orange block of the first and the last page in the replacement
# colour in pagesmith's output (black in mutool's); qpdf --check passes on the input.
# Exits 1 when a target is missed: unchanged at most 0.5 of qpdf --check, black extraction at most
# 1.0 of mutool with a peak at most twice mutool's, time per page at every size within 20% of that at
# the smallest size (0.8 to 1.2 times it), for each layout.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
runs=${2:-3}
sizes=${3:-"1000 10000 100000"}
pagesmith="$build/prefilter/pagesmith.filter/Contents/MacOS/pagesmith"
enhancer="$build/prefilter/pages/libpages_test_enhancer.so"
for file in "$pagesmith" "$enhancer"; do
  [ -e "$file" ] || { echo "no $file: build pagesmith and pages_test_enhancer" >&2; exit 2; }
done
for tool in qpdf mutool pdftoppm python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
miss() { echo "MISSED: $*"; status=1; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
export PPD="$root/tests/data/ppd/qv-sample-4200.ppd"

# A copy of the bundle with the test enhancer serving the sample PPD's imager.
bundle="$work/pagesmith.filter/Contents"
mkdir -p "$bundle/MacOS" "$bundle/PlugIns/Invert.bundle/Contents/MacOS"
cp "$pagesmith" "$bundle/MacOS/pagesmith"
cp "$(dirname "$pagesmith")/../Info.plist" "$bundle/Info.plist"
cp "$enhancer" "$bundle/PlugIns/Invert.bundle/Contents/MacOS/enhancer.so"
cat > "$bundle/PlugIns/Invert.bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>enhancer.so</string>
<key>CFBundleIdentifier</key><string>com.example.invert</string>
<key>NSPrincipalClass</key><string>QVInvertingEnhancer</string>
<key>SupportedImagers</key><array><string>AKCMYImager</string></array>
</dict></plist>
PLIST
chmod -R go-w "$work"
ps="$bundle/MacOS/pagesmith"
# The plug-in is found and loaded for a job that asks for an enhancement.
python3 bench/make-scale-pdf.py pages 1 flat "$work/one.pdf"
QV_TEST_ENHANCER_LOAD_LOG="$work/loads" "$ps" 1 bench bench 1 "QVSharpness=on" "$work/one.pdf" > /dev/null 2>&1
[ "$(cat "$work/loads" 2>/dev/null)" = loaded ] || { echo "the test enhancer is not loaded by the bundle's copy" >&2; exit 1; }
be="QVSmartBlackExtraction=true QVBlackColorReplacement=FF0000"

peak_kib() {
  local run values=()
  for run in 1 2 3; do
    values+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 2p
}

# The colour of the text over the orange block on a page (pixels inked dark in the input): red,
# black or other.
text_colour() {
  python3 - "$1" "$2" "$3" <<'PY'
import subprocess, sys
def pixels(pdf, page):
    out = subprocess.run(["pdftoppm", "-r", "72", "-f", page, "-l", page, "-x", "80", "-y", "100", "-W", "300",
                          "-H", "80", "-singlefile", pdf], capture_output=True, check=True).stdout
    header = out.split(b"\n", 3)
    return header[3]
before, after = pixels(sys.argv[1], sys.argv[3]), pixels(sys.argv[2], sys.argv[3])
red = dark = inked = 0
for i in range(0, len(before), 3):
    if max(before[i:i + 3]) < 60:
        inked += 1
        r, g, b = after[i:i + 3]
        red += r > 200 and g < 70 and b < 70
        dark += max(r, g, b) < 60
print("red" if inked > 50 and red > inked * 0.9 else "black" if inked > 50 and dark > inked * 0.9 else "other")
PY
}

printf '%-17s %7s %9s %9s %7s %9s %9s %7s %9s %9s %7s\n' file pages same check same/chk \
  extract mutool ext/mu "peak KiB" "mu KiB" peak/mu
for size in $sizes; do
  for layout in flat balanced; do
    python3 bench/make-scale-pdf.py pages "$size" "$layout" "$work/$layout$size.pdf"
  done
done
python3 bench/make-scale-pdf.py objects 100000 "$work/objects100000.pdf"

files=()
for size in $sizes; do files+=("flat$size" "balanced$size"); done
files+=(objects100000)
for name in "${files[@]}"; do
  pdf="$work/$name.pdf"
  pages=$(qpdf --show-npages "$pdf")
  qpdf --check "$pdf" > /dev/null || { echo "$name: qpdf --check fails on the input" >&2; exit 1; }
  "$ps" 1 bench bench 1 "" "$pdf" > "$work/same.pdf" 2>/dev/null
  cmp -s "$pdf" "$work/same.pdf" || { echo "$name: the unchanged job's output is not its input" >&2; exit 1; }
  "$ps" 1 bench bench 1 "$be" "$pdf" > "$work/ext.pdf" 2>/dev/null
  qpdf --check "$work/ext.pdf" > /dev/null && [ "$(qpdf --show-npages "$work/ext.pdf")" = "$pages" ] ||
    { echo "$name: pagesmith's black extraction output does not check" >&2; exit 1; }
  with_mutool=1
  case "$name" in flat*) [ "$pages" -le 10000 ] || with_mutool=0 ;; esac
  if [ "$with_mutool" = 1 ]; then
    mutool clean -s "$pdf" "$work/mu.pdf"
    qpdf --check "$work/mu.pdf" > /dev/null && [ "$(qpdf --show-npages "$work/mu.pdf")" = "$pages" ] ||
      { echo "$name: mutool's output does not check" >&2; exit 1; }
  fi
  if [ "$name" != objects100000 ]; then
    for page in 1 "$pages"; do
      [ "$(text_colour "$pdf" "$work/ext.pdf" "$page")" = red ] ||
        { echo "$name: page $page: the text over colour is not repainted" >&2; exit 1; }
      if [ "$with_mutool" = 1 ]; then
        [ "$(text_colour "$pdf" "$work/mu.pdf" "$page")" = black ] ||
          { echo "$name: page $page: mutool's page is not the input's" >&2; exit 1; }
      fi
    done
  fi

  commands=(same "$ps 1 bench bench 1 '' $pdf >$work/same.pdf" check "qpdf --check $pdf"
            extract "$ps 1 bench bench 1 '$be' $pdf >$work/ext.pdf")
  ratios=(--ratio same/check)
  if [ "$with_mutool" = 1 ]; then
    commands+=(mutool "mutool clean -s $pdf $work/mu.pdf")
    ratios+=(--ratio extract/mutool)
  fi
  result=$(python3 bench/paired_runs.py --runs "$runs" "${ratios[@]}" "${commands[@]}")
  get() { echo "$result" | awk -v w="$1" -v f="$2" '$1 == "time" && $2 == w { for (i = 3; i < NF; i++) if ($i == f) print $(i + 1) }'; }
  ratio() { echo "$result" | awk -v r="$1" '$1 == "ratio" && $2 == r { print $3 }'; }
  mu_time=- mu_ratio=- mu_peak=- peak_ratio=-
  if [ "$with_mutool" = 1 ]; then
    mu_time=$(get mutool wall) mu_ratio=$(ratio extract/mutool) mu_peak=$(peak_kib mutool clean -s "$pdf" "$work/mu.pdf")
  fi
  ext_peak=$(peak_kib "$ps" 1 bench bench 1 "$be" "$pdf")
  [ "$with_mutool" = 1 ] && peak_ratio=$(awk -v a="$ext_peak" -v b="$mu_peak" 'BEGIN { printf "%.2f", a / b }')
  printf '%-17s %7d %8.3fs %8.3fs %7.3f %8.3fs %9s %7s %9d %9s %7s\n' "$name" "$pages" "$(get same wall)" \
    "$(get check wall)" "$(ratio same/check)" "$(get extract wall)" "$mu_time" "$mu_ratio" \
    "$ext_peak" "$mu_peak" "$peak_ratio"
  if above "$(ratio same/check)" 0.5; then miss "$name: unchanged over 0.5 of qpdf --check"; fi
  if [ "$with_mutool" = 1 ]; then
    if above "$mu_ratio" 1.0; then miss "$name: black extraction over 1.0 of mutool clean -s"; fi
    if above "$peak_ratio" 2.0; then miss "$name: peak memory over twice mutool's"; fi
  fi
done
for layout in flat balanced; do
  files=()
  for size in $sizes; do files+=("$size:$work/$layout$size.pdf"); done
  result=$(python3 bench/per_page_rounds.py --runs "$runs" "$ps" "$be" "${files[@]}")
  echo "$result" | awk -v l="$layout" '$1 == "page" { printf "%s: time per page at %d pages %s us (CPU %s us)\n", l, $2, $4, $6 }'
  while read -r _ pair spread _; do
    echo "$layout: time per page at ${pair%/*} pages over ${pair#*/} pages, the median of the rounds: $spread"
    if above "$spread" 1.2 || above 0.8 "$spread"; then
      miss "$layout: time per page at ${pair%/*} pages not within 20% of ${pair#*/} pages"
    fi
  done < <(echo "$result" | awk '$1 == "spread"')
done
exit $status
