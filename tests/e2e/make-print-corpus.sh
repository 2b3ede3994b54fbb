#!/usr/bin/env bash
# Usage: make-print-corpus.sh OUTDIR
# The print corpus as PDFs: corpus-letter.pdf and corpus-a4.pdf (text, lines, vector art, photos)
# corpus-a4-3.pdf (the first three pages, an odd count for two-sided printing) and
# corpus-letter-art.pdf (the vector art and the photographs).
set -euo pipefail
out=${1:?usage: make-print-corpus.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
python3 "$here/make-print-corpus.py" "$out/corpus.ps"
for paper in letter a4; do
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sPAPERSIZE=$paper -dFIXEDMEDIA \
     -sOutputFile="$out/corpus-$paper.pdf" "$out/corpus.ps"
done
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFirstPage=1 -dLastPage=3 \
   -sOutputFile="$out/corpus-a4-3.pdf" "$out/corpus-a4.pdf"
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dFirstPage=3 -dLastPage=4 \
   -sOutputFile="$out/corpus-letter-art.pdf" "$out/corpus-letter.pdf"
rm -f "$out/corpus.ps"
