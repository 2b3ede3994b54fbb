#!/usr/bin/env bash
# pagesmith and the PDF document model against qpdf and cat on the same files, in the same runs.
# Run by hand:
#   bash bench/pdf_document_bench.sh [BUILD_DIR] [RUNS]
#
# Four files made here: 200 pages of text and shapes (ghostscript), 300 pages typeset by pdfTeX
# (classic cross-reference table), a 20 MB photograph (cups-filters' imagetopdf) and a file of a
# million small objects. For each: pagesmith itself on the unchanged document (a job without
# stages: its output is the input) against "qpdf --stream-data=preserve IN OUT" and against cat,
# every output written to a file; pagesmith's peak memory; and the document model's full walk
# (the test driver resolving every object of the cross-reference sections and loading every
# page's resources) against "qpdf --check". Outputs are checked before a time is trusted:
# pagesmith's equals its input, qpdf's passes "qpdf --check" with the input's page count.
# Beside them, the floor of any program that reads its job's PPD through libcups: a program that
# only links libcups ("cups0", made here), since the library's start-up alone costs several times
# what cat costs on the small files.
# Exits 1 when a target is missed: pagesmith at most 1.0 of qpdf and 2.0 of cat, its peak memory
# at most 1.2 times the file plus 16 MiB, the full walk at most 0.5 of qpdf --check on the text
# and TeX files.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-9}
driver="$build/prefilter/pdf/pdf_document_driver"
pagesmith="$build/prefilter/pagesmith.filter/Contents/MacOS/pagesmith"
[ -x "$pagesmith" ] || pagesmith=$(find "$build" -path '*pagesmith.filter/Contents/MacOS/pagesmith' -type f | head -1)
for program in "$driver" "$pagesmith"; do
  [ -x "$program" ] || { echo "no $program: build pdf_document_driver and pagesmith" >&2; exit 2; }
done
for tool in qpdf gs pdflatex python3 cc /usr/bin/time /usr/lib/cups/filter/imagetopdf; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
paired() { python3 bench/paired_runs.py "$@"; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
status=0
printf '#include <cups/cups.h>\nint main(void) { return cupsUser() == 0; }\n' > "$work/cups0.c"
cc -O2 -o "$work/cups0" "$work/cups0.c" -lcups
miss() { echo "MISSED: $*"; status=1; }

# 200 pages of text and shapes from ghostscript.
cat > "$work/pages.ps" <<'PS'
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
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile="$work/text200.pdf" "$work/pages.ps"

# 300 pages typeset by pdfTeX, with a classic cross-reference table (no object streams).
cat > "$work/tex300.tex" <<'TEX'
\pdfobjcompresslevel=0
\documentclass{article}
\usepackage{amsmath}
\begin{document}
\newcount\n \n=0
\loop
\section{Section \the\n}
Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut
labore et dolore magna aliqua: $\int_0^\infty e^{-x^2}\,dx = \frac{\sqrt{\pi}}{2}$ and
$\sum_{k=1}^{n} k = \frac{n(n+1)}{2}$. Ut enim ad minim veniam, quis nostrud exercitation ullamco
laboris nisi ut aliquip ex ea commodo consequat.
\begin{equation} e^{i\pi} + 1 = 0, \qquad \binom{n}{k} = \frac{n!}{k!\,(n-k)!} \end{equation}
Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla
pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt.
\advance\n by 1
\ifnum\n<1000 \repeat
\end{document}
TEX
(cd "$work" && pdflatex -interaction=batchmode tex300.tex > /dev/null 2>&1) || true
[ -s "$work/tex300.pdf" ] || { echo "pdflatex made no PDF" >&2; exit 2; }

# About 20 MB: a photograph-like image through imagetopdf.
python3 - "$work/big.ppm" <<'PY'
import os, sys
w, h = 2600, 2600
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    f.write(os.urandom(w * h * 3))
PY
/usr/lib/cups/filter/imagetopdf 1 user bench 1 "" "$work/big.ppm" > "$work/image20mb.pdf" 2>/dev/null
rm -f "$work/big.ppm"

# A million small objects, reached from the catalog through a thousand arrays, beside one page.
python3 - "$work/million.pdf" <<'PY'
import sys
out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
offsets = {}
def obj(number, body):
    offsets[number] = len(out)
    out.extend(b"%d 0 obj\n%s\nendobj\n" % (number, body))
groups, per = 1000, 1000
first = 5 + groups
obj(1, b"<< /Type /Catalog /Pages 2 0 R /Things 4 0 R >>")
obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>")
obj(4, b"[" + b" ".join(b"%d 0 R" % (5 + g) for g in range(groups)) + b"]")
for g in range(groups):
    obj(5 + g, b"[" + b" ".join(b"%d 0 R" % (first + g * per + i) for i in range(per)) + b"]")
for n in range(first, first + groups * per):
    obj(n, b"<< /N %d >>" % n)
size = first + groups * per
xref = len(out)
out.extend(b"xref\n0 %d\n0000000000 65535 f \n" % size)
out.extend(b"".join(b"%010d 00000 n \n" % offsets[n] for n in range(1, size)))
out.extend(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref))
open(sys.argv[1], "wb").write(out)
PY

pages() { qpdf --show-npages "$1"; }
peak_kib() {
  local run values=()
  for run in 1 2 3; do
    values+=("$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)")
  done
  printf '%s\n' "${values[@]}" | sort -n | sed -n 2p
}

printf '%-14s %10s %6s %10s %10s %10s %10s %8s %8s %11s %10s %10s %8s\n' file bytes pages pagesmith qpdf cat \
  cups0 ps/qpdf ps/cat "peak KiB" walk check walk/chk
for name in text200 tex300 image20mb million; do
  pdf="$work/$name.pdf"
  size=$(stat -c %s "$pdf")
  count=$(pages "$pdf")
  # The outputs are what they should be before anything is timed.
  "$pagesmith" 1 bench bench 1 "" "$pdf" > "$work/out-ps.pdf" 2>/dev/null
  cmp -s "$pdf" "$work/out-ps.pdf" || { echo "$name: pagesmith's output differs from its input" >&2; exit 1; }
  qpdf --stream-data=preserve "$pdf" "$work/out-qpdf.pdf"
  qpdf --check "$work/out-qpdf.pdf" > /dev/null && [ "$(pages "$work/out-qpdf.pdf")" = "$count" ] ||
    { echo "$name: qpdf's output does not check" >&2; exit 1; }
  "$driver" "$pdf" /dev/null all resources || { echo "$name: the full walk failed" >&2; exit 1; }
  qpdf --check "$pdf" > /dev/null || { echo "$name: qpdf --check fails on the input" >&2; exit 1; }

  result=$(paired --runs "$runs" --ratio ps/qpdf --ratio ps/cat --ratio walk/check \
    ps "$pagesmith 1 bench bench 1 '' $pdf >$work/out-ps.pdf" \
    qpdf "qpdf --stream-data=preserve $pdf $work/out-qpdf.pdf" \
    cat "cat $pdf >$work/out-cat.pdf" \
    walk "$driver $pdf /dev/null all resources" \
    check "qpdf --check $pdf" \
    cups0 "$work/cups0")
  get() { echo "$result" | awk -v w="$1" '$1 == "time" && $2 == w { print $4 }'; }
  ratio() { echo "$result" | awk -v r="$1" '$1 == "ratio" && $2 == r { print $3 }'; }
  peak=$(peak_kib "$pagesmith" 1 bench bench 1 "" "$pdf")
  printf '%-14s %10d %6d %9.3fs %9.3fs %9.3fs %9.3fs %8.3f %8.3f %11d %9.3fs %9.3fs %8.3f\n' "$name" "$size" \
    "$count" "$(get ps)" "$(get qpdf)" "$(get cat)" "$(get cups0)" "$(ratio ps/qpdf)" "$(ratio ps/cat)" "$peak" "$(get walk)" \
    "$(get check)" "$(ratio walk/check)"
  if above "$(ratio ps/qpdf)" 1.0; then miss "$name: pagesmith over 1.0 of qpdf --stream-data=preserve"; fi
  if above "$(ratio ps/cat)" 2.0; then miss "$name: pagesmith over 2 of cat"; fi
  if above "$peak" "$(awk -v s="$size" 'BEGIN { print 1.2 * s / 1024 + 16384 }')"; then
    miss "$name: pagesmith's peak memory over 1.2 times the file plus 16 MiB"
  fi
  case "$name" in text200 | tex300)
    if above "$(ratio walk/check)" 0.5; then miss "$name: the full walk over 0.5 of qpdf --check"; fi ;;
  esac
done
exit $status
