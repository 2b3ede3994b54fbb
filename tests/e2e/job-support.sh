# Shared helpers of the print-job checks: a small PDF made at run time.
# make_pdf FILE PAGES: text, a red and a blue block and a black rule on each page.
make_pdf() {
  local file=$1 pages=${2:-1} i
  {
    echo '%!PS'
    for ((i = 1; i <= pages; i++)); do
      echo "/Helvetica findfont 24 scalefont setfont 72 700 moveto (Sample page $i) show"
      echo "1 0 0 setrgbcolor 72 500 200 100 rectfill 0 0 1 setrgbcolor 300 300 150 150 rectfill"
      echo "0 setgray 72 200 moveto 400 0 rlineto 4 setlinewidth stroke showpage"
    done
  } > "$file.ps"
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$file" "$file.ps" && rm -f "$file.ps"
}
