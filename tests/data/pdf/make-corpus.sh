#!/usr/bin/env bash
# Writes the PDF test corpus into the folder given as argument: files from real producers
# (ghostscript, cairo, cups-filters, pdfTeX, img2pdf, qpdf) and the hand-made files of make-handmade.py.
# A producer that is missing is skipped with a note on stderr; the tests check what they need.
set -euo pipefail
out=${1:?usage: make-corpus.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A python that has the cairo module; the system one normally does.
python=""
for p in /usr/bin/python3 python3; do
  if command -v "$p" >/dev/null 2>&1; then
    [ -z "$python" ] && python=$p
    if "$p" -c 'import cairo' 2>/dev/null; then python=$p; break; fi
  fi
done
[ -n "$python" ] || { echo "make-corpus: no python3" >&2; exit 1; }
"$python" "$here/make-handmade.py" "$out"

cat >"$work/pages.ps" <<'PS'
%!PS
/Helvetica findfont 20 scalefont setfont
1 1 3 {
  /n exch def
  0.1 n mul 0.3 0.6 setrgbcolor 72 500 300 150 rectfill
  0 setgray 72 700 moveto (Ghostscript page ) show n 10 string cvs show
  showpage
} for
PS
# PostScript forms become form XObjects, nested as the forms call each other.
cat >"$work/forms.ps" <<'PS'
%!PS
/Inner << /FormType 1 /BBox [0 0 50 50] /Matrix [1 0 0 1 0 0]
  /PaintProc { pop 0 0 1 setrgbcolor 5 5 20 20 rectfill 0.2 0.7 0.1 0.1 setcmykcolor
               2 setlinewidth 0 0 moveto 40 30 lineto stroke } >> def
/Outer << /FormType 1 /BBox [0 0 200 200] /Matrix [2 0 0 2 0 0]
  /PaintProc { pop 1 0 0 setrgbcolor 0 0 30 30 rectfill
               gsave 40 40 translate 30 rotate Inner execform grestore
               /Helvetica findfont 10 scalefont setfont 0.4 setgray 5 60 moveto (In a form) show } >> def
/Helvetica findfont 20 scalefont setfont
1 1 2 {
  /n exch def
  0.5 setgray 100 100 200 100 rectfill
  gsave 50 300 translate Outer execform grestore
  gsave 300 300 translate 0.5 0.5 scale Outer execform grestore
  0 setgray 72 700 moveto (Forms page ) show n 10 string cvs show
  showpage
} for
PS
if command -v gs >/dev/null 2>&1; then
  for level in 1.3 1.4 1.5 1.7 2.0; do
    gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=$level \
       -sOutputFile="$out/gs-$level.pdf" "$work/pages.ps" 2>/dev/null
  done
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.4 \
     -sOutputFile="$out/gs-forms.pdf" "$work/forms.ps" 2>/dev/null
else
  echo "make-corpus: no ghostscript" >&2
fi

if "$python" -c 'import cairo' 2>/dev/null; then
  "$python" - "$out/cairo.pdf" <<'PY'
import sys, cairo
s = cairo.PDFSurface(sys.argv[1], 595, 842)
c = cairo.Context(s)
for p in range(3):
    c.set_source_rgb(0.2, 0.4, 0.8); c.rectangle(50, 50, 200, 100); c.fill()
    c.set_source_rgb(0, 0, 0); c.select_font_face("sans"); c.set_font_size(30)
    c.move_to(60, 300); c.show_text("Cairo page %d" % (p + 1))
    c.show_page()
s.finish()
PY
  # Groups inside groups: cairo writes them as nested form XObjects.
  "$python" - "$out/cairo-groups.pdf" <<'PY'
import sys, cairo
s = cairo.PDFSurface(sys.argv[1], 300, 300)
c = cairo.Context(s)
c.set_source_rgb(0.1, 0.2, 0.3); c.rectangle(10, 10, 50, 50); c.fill()
c.push_group()
c.set_source_rgb(0.9, 0.1, 0.1); c.rectangle(20, 20, 60, 60); c.fill()
c.push_group()
c.translate(40, 40); c.rotate(0.3)
c.set_source_rgb(0.1, 0.9, 0.1); c.rectangle(0, 0, 60, 60); c.fill()
c.set_source_rgb(0, 0, 1); c.set_line_width(3); c.move_to(0, 0); c.line_to(80, 20); c.stroke()
c.pop_group_to_source(); c.paint_with_alpha(0.5)
c.pop_group_to_source(); c.paint_with_alpha(0.7)
c.set_source_rgb(0, 0, 0); c.select_font_face("sans"); c.set_font_size(20)
c.move_to(20, 250); c.show_text("Groups")
c.show_page()
s.finish()
PY
else
  echo "make-corpus: no python cairo" >&2
fi

filters=/usr/lib/cups/filter
if [ -x "$filters/texttopdf" ]; then
  seq 1 150 | sed 's/^/Line of text number /' >"$work/text.txt"
  "$filters/texttopdf" 1 user title 1 "" "$work/text.txt" >"$out/texttopdf.pdf" 2>/dev/null
else
  echo "make-corpus: no texttopdf" >&2
fi
"$python" - "$work/image.ppm" <<'PY'
import sys
w, h = 96, 64
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes(((x * 5) % 256, (y * 7) % 256, ((x + y) * 3) % 256))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(px))
PY
if [ -x "$filters/imagetopdf" ]; then
  "$filters/imagetopdf" 1 user title 1 "" "$work/image.ppm" >"$out/imagetopdf.pdf" 2>/dev/null
else
  echo "make-corpus: no imagetopdf" >&2
fi

# pdfTeX: text in Type 1 fonts, rules, colour, a PNG image and enough pages for a pages tree of
# several levels. Its default output packs objects into streams (which the reader does not open);
# the classic variant asks for plain objects.
if command -v pdflatex >/dev/null 2>&1; then
  "$python" - "$work/tex.png" <<'PY'
import struct, sys, zlib
w, h = 24, 16
raw = b"".join(b"\0" + b"".join(bytes(((x * 10) % 256, (y * 16) % 256, 200)) for x in range(w)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
  for variant in classic packed; do
    case $variant in
      classic) target=pdftex.pdf; head='\pdfobjcompresslevel=0' ;;
      *) target=xrefstm-pdftex.pdf; head='' ;;
    esac
    {
      echo "$head"
      cat <<'TEX'
\documentclass{article}
\usepackage{color}
\usepackage{graphicx}
\begin{document}
\section{Pages tree}
Text set by pdf\TeX{} with \textbf{bold}, \textit{italic} and $x^2 + y^2$.
\textcolor{red}{Red words} and \rule{3cm}{0.5cm}.
\includegraphics[width=4cm]{tex.png}
\newcount\n \n=1
\loop \newpage Page \number\n\ of many. \ifnum\n<13 \advance\n by 1 \repeat
\end{document}
TEX
    } >"$work/$variant.tex"
    if (cd "$work" && pdflatex -interaction=batchmode -halt-on-error "$variant.tex" >/dev/null 2>&1); then
      cp "$work/$variant.pdf" "$out/$target"
    else
      echo "make-corpus: pdflatex failed ($variant)" >&2
    fi
  done
else
  echo "make-corpus: no pdflatex" >&2
fi

# img2pdf: one page per image, the samples as they are.
if command -v img2pdf >/dev/null 2>&1; then
  img2pdf "$work/image.ppm" "$work/image.ppm" -o "$out/img2pdf.pdf" 2>/dev/null ||
    echo "make-corpus: img2pdf failed" >&2
else
  echo "make-corpus: no img2pdf" >&2
fi

if command -v qpdf >/dev/null 2>&1 && [ -f "$out/gs-1.5.pdf" ]; then
  qpdf --object-streams=generate "$out/gs-1.5.pdf" "$out/xrefstm-qpdf.pdf"
  qpdf --object-streams=disable --encrypt "" owner 256 -- "$out/gs-1.4.pdf" "$out/encrypt-qpdf.pdf"
  # Pages of several producers in one file, and a linearized file (a first-page section in front).
  merge=("$out/gs-1.4.pdf" "$out/hm-content-forms.pdf")
  [ -f "$out/cairo.pdf" ] && merge+=("$out/cairo.pdf")
  qpdf --object-streams=disable --empty --pages "${merge[@]}" -- "$out/qpdf-merged.pdf"
  qpdf --object-streams=disable --linearize "$out/gs-1.7.pdf" "$out/qpdf-linearized.pdf"
else
  echo "make-corpus: no qpdf" >&2
fi
