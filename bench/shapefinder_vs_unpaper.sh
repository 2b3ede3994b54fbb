#!/usr/bin/env bash
# Photo detection on a 300-dpi A4 scan beside unpaper (the Debian scan post-processor: its
# deskew, masks and filters) on the same page, in the same run. Run by hand:
#   bash bench/shapefinder_vs_unpaper.sh [BUILD_DIR [BEFORE_DIR]]
#
# Pages: made by the scan table's generator (scan/analysis/tests/scan_table.py): three photos, one a
# light print and one with a pale sky edge, on a lid of grey 232, once quiet (noise 2) and once grainy
# (noise 6). BEFORE_DIR, when given, holds an older shapefinder_driver and its libshapefinder.so, timed
# alongside. Every result is checked before its time counts: the analysis must find the three photos
# (the older one is only run), unpaper must write a page of the input's size. Prints paired_runs.py's
# lines: the medians per command and the ratios of the analysis to unpaper in the same rounds.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
before=${2:-}
driver="$build/scan/analysis/shapefinder_driver"
[ -x "$driver" ] || { echo "build shapefinder_driver first" >&2; exit 2; }
command -v unpaper > /dev/null || { echo "unpaper is missing: run scripts/setup.sh" >&2; exit 2; }
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$work" <<'EOF'
import sys
sys.path.insert(0, "scan/analysis/tests")
import scan_table as st
from PIL import Image

work = sys.argv[1]
photos = [(60, 55, 102, 76, 8.0, "photo"), (150, 85, 60, 85, -17.0, "light"), (105, 210, 150, 100, 3.0, "sky")]
for name, sigma in (("quiet", 2), ("grainy", 6)):
    case = dict(lid=232, sigma=sigma, gradient=False, fmt="png", dpi=300, page_mm=(210, 297), photos=photos)
    page, _ = st.make_page(case, 7)
    st.save(page, f"{work}/{name}.png", "png", 300)
    Image.fromarray(page, "RGB").save(f"{work}/{name}.ppm")
EOF

for page in quiet grainy; do
  count=$("$driver" --content-type 1 "$work/$page.png" | sed -n 's/.*"TotalObjectCount": \([0-9]*\).*/\1/p')
  [ "$count" = 3 ] || { echo "$page: the analysis found $count objects, not 3" >&2; exit 1; }
  unpaper --overwrite "$work/$page.ppm" "$work/$page-unpaper.ppm" > /dev/null 2>&1
  size=$("$python" -c "from PIL import Image; import sys; print(*Image.open(sys.argv[1]).size)" "$work/$page-unpaper.ppm")
  want=$("$python" -c "from PIL import Image; import sys; print(*Image.open(sys.argv[1]).size)" "$work/$page.ppm")
  [ "$size" = "$want" ] || { echo "$page: unpaper wrote a page of $size, not $want" >&2; exit 1; }

  commands=(after "$driver --content-type 1 $work/$page.png"
            unpaper "unpaper --overwrite $work/$page.ppm $work/$page-out.ppm")
  ratios=(--ratio after/unpaper)
  if [ -n "$before" ]; then
    commands+=(before "LD_LIBRARY_PATH=$before $before/shapefinder_driver --content-type 1 $work/$page.png")
    ratios+=(--ratio before/unpaper --ratio after/before)
  fi
  echo "== $page lid (A4, 300 dpi)"
  "$python" bench/paired_runs.py --runs 7 "${ratios[@]}" "${commands[@]}"
done
