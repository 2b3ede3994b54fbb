#!/usr/bin/env bash
# Opening a PDF, resolving every page object and writing it unchanged, with the document model's
# test driver, against "qpdf in.pdf out.pdf" on the same files in the same run. Run by hand:
#   bash bench/pdf_document_bench.sh [BUILD_DIR] [RUNS]
# Prints the median time of each and their ratio per file; exits 1 when a ratio is above 0.5.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
driver="$build/prefilter/pdf/pdf_document_driver"
[ -x "$driver" ] || { echo "no $driver: build the target pdf_document_driver first" >&2; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is missing" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 200 pages of text and shapes from ghostscript.
cat >"$work/pages.ps" <<'PS'
%!PS
/Helvetica findfont 11 scalefont setfont
1 1 200 {
  /n exch def
  0.2 0.4 n 200 div setrgbcolor 50 50 500 80 rectfill 0 setgray
  1 1 55 { /l exch def 50 780 l 13 mul sub moveto (Page ) show n 4 string cvs show
           (, line ) show l 3 string cvs show ( of the benchmark text.) show } for
  showpage
} for
PS
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/pages200.pdf" "$work/pages.ps"

# About 20 MB: a large photograph-like image through cups-filters' imagetopdf.
python3 - "$work/big.ppm" <<'PY'
import os, sys
w, h = 2600, 2600
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(os.urandom(w * h * 3))
PY
/usr/lib/cups/filter/imagetopdf 1 user bench 1 "" "$work/big.ppm" >"$work/big20mb.pdf" 2>/dev/null

now() { date +%s%N; }
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

status=0
for pdf in "$work/pages200.pdf" "$work/big20mb.pdf"; do
  ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    t0=$(now); "$driver" "$pdf" "$work/out-ours.pdf" pages; t1=$(now)
    qpdf "$pdf" "$work/out-qpdf.pdf"; t2=$(now)
    ours+=($((t1 - t0))) theirs+=($((t2 - t1)))
  done
  cmp -s "$pdf" "$work/out-ours.pdf" || { echo "$(basename "$pdf"): output differs from input" >&2; status=1; }
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  ratio=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
  printf '%-16s %10d bytes  driver %8.2f ms  qpdf %8.2f ms  ratio %s\n' "$(basename "$pdf")" \
    "$(stat -c %s "$pdf")" "$(awk -v a="$a" 'BEGIN { print a / 1e6 }')" \
    "$(awk -v b="$b" 'BEGIN { print b / 1e6 }')" "$ratio"
  awk -v r="$ratio" 'BEGIN { exit !(r > 0.5) }' && status=1
done
exit $status
