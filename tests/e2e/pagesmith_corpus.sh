#!/usr/bin/env bash
# Usage: pagesmith_corpus.sh <pagesmith> <make-corpus.sh> <ppd>
# Runs pagesmith as CUPS runs a filter on every file of the PDF corpus, from a file argument and from
# standard input, with and without options that ask for page processing, always with exit status 0.
# Without them every output is the input byte for byte. With them a file the reader cannot take
# (broken, encrypted, cross-reference streams) comes out byte for byte; a changed file passes
# qpdf's check, keeps every object but the content streams, and every page whose streams did not
# change renders as before (pdftoppm). Also checks the bundle layout of the build.
set -u
pagesmith=$1
corpus_script=$2
ppd=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash "$corpus_script" "$work/corpus" 2> "$work/corpus.log" || { cat "$work/corpus.log"; fail "corpus"; }
count=$(ls "$work/corpus"/*.pdf 2>/dev/null | wc -l)
[ "$count" -ge 20 ] || fail "only $count corpus files"

export PPD=$ppd TMPDIR=$work
here=$(cd "$(dirname "$0")" && pwd)
changed=0
stage_options="QVReduceKChannel=true QVSmartBlackExtraction=true QVSharpness=on"
for options in "" "$stage_options"; do
  for f in "$work/corpus"/*.pdf; do
    name=$(basename "$f")
    timeout 60 "$pagesmith" 7 user title 1 "$options" "$f" > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name [$options] (file): exit $status: $(cat "$work/err")"
    if [ -z "$options" ] && [ -s "$work/err" ]; then fail "$name (file): stderr: $(cat "$work/err")"; fi

    timeout 60 "$pagesmith" 7 user title 1 "$options" < "$f" > "$work/out-stdin" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name [$options] (stdin): exit $status"
    cmp -s "$work/out" "$work/out-stdin" || fail "$name [$options]: standard input gives another result"

    cmp -s "$f" "$work/out" && continue
    case "$name" in
      broken-*|encrypt-*|xrefstm-*|hybrid-*) fail "$name [$options]: a file the reader cannot take was changed"; continue ;;
    esac
    if [ -z "$options" ]; then fail "$name: output differs from input without any stage"; continue; fi
    changed=$((changed + 1))
    qpdf --check "$work/out" > "$work/check" 2>&1 || fail "$name: qpdf --check: $(tail -3 "$work/check")"
    report=$(python3 "$here/pdf_page_changes.py" "$f" "$work/out") || { fail "$name: cannot compare"; continue; }
    others=$(sed -n 's/^objects: *//p' <<< "$report")
    [ -z "$others" ] || fail "$name: objects other than content streams changed: $others"
    grep -q '^page counts' <<< "$report" && fail "$name: $report"
    touched=" $(sed -n 's/^pages: *//p' <<< "$report") "
    [ "$touched" != "  " ] || fail "$name: changed, but no page reaches a changed stream"
    pages=$(qpdf --show-npages "$f")
    for ((p = 1; p <= pages; p++)); do
      case "$touched" in *" $p "*) continue ;; esac
      pdftoppm -r 20 -f $p -l $p -singlefile "$f" "$work/before" 2>/dev/null
      pdftoppm -r 20 -f $p -l $p -singlefile "$work/out" "$work/after" 2>/dev/null
      cmp -s "$work/before.ppm" "$work/after.ppm" || fail "$name: page $p changed no stream but renders otherwise"
    done
  done
done

# Options that libcups marks in the PPD (media, sides) keep memory inside libcups that it never
# frees: a sanitizer build must not fail the job for it.
first=$(ls "$work/corpus"/*.pdf | head -1)
timeout 60 "$pagesmith" 7 user title 1 "media=A4 sides=two-sided-long-edge" "$first" > "$work/out" 2> "$work/err"
status=$?
[ "$status" -eq 0 ] || fail "media and sides: exit $status: $(cat "$work/err")"
cmp -s "$first" "$work/out" || fail "media and sides: output differs from input"
[ -s "$work/err" ] && fail "media and sides: stderr: $(cat "$work/err")"

# The build lays the program out as a bundle.
contents=$(cd "$(dirname "$pagesmith")/.." && pwd)
[ "$(basename "$(dirname "$contents")")" = "pagesmith.filter" ] || fail "not inside pagesmith.filter: $pagesmith"
grep -q "<string>pagesmith</string>" "$contents/Info.plist" 2>/dev/null || fail "no Info.plist naming pagesmith"
[ -d "$contents/PlugIns" ] || fail "no PlugIns folder"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "pagesmith corpus: $count files; with page stages $changed changed, the rest unchanged"
