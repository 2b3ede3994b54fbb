#!/usr/bin/env bash
# Usage: pagesmith_corpus.sh <pagesmith> <make-corpus.sh> <ppd>
# Runs pagesmith as CUPS runs a filter on every file of the PDF corpus, from a file argument and from
# standard input, with and without options that ask for page processing: every output must be the
# input byte for byte, broken files included, with exit status 0. Also checks the bundle layout of
# the build.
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
for options in "" "QVReduceKChannel=true QVSmartBlackExtraction=true QVSharpness=on"; do
  for f in "$work/corpus"/*.pdf; do
    name=$(basename "$f")
    timeout 60 "$pagesmith" 7 user title 1 "$options" "$f" > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name [$options] (file): exit $status: $(cat "$work/err")"
    cmp -s "$f" "$work/out" || fail "$name [$options] (file): output differs from input"
    if [ -z "$options" ] && [ -s "$work/err" ]; then fail "$name (file): stderr: $(cat "$work/err")"; fi

    timeout 60 "$pagesmith" 7 user title 1 "$options" < "$f" > "$work/out" 2> "$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "$name [$options] (stdin): exit $status"
    cmp -s "$f" "$work/out" || fail "$name [$options] (stdin): output differs from input"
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
echo "pagesmith corpus: $count files unchanged"
