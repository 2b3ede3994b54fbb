#!/usr/bin/env bash
# Usage: inkrender_hostile.sh INKRENDER RASTER_DRIVER RASTER_EDIT PCL_STREAM_CHECK PPD XMLDATA
# Hostile runs of inkrender as CUPS starts it, and of its page path over hostile rasters: each run
# must end (no hang), with its exit status, its ERROR line (none for a cancel), the end-of-job bytes
# whenever the PJL stream was begun, an empty temporary folder and no child left running.
set -uo pipefail
inkrender=$1
driver=$2
edit=$3
check=$4
ppd=$5
xmldata=$6
here=$(cd "$(dirname "$0")" && pwd)
source "$here/job-support.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
rasteriser=$(readlink -f /usr/lib/cups/filter/pdftoraster)
end_of_job=$(printf '\033%%-12345X@PJL EOJ\r\n\033%%-12345X')

make_pdf "$work/job.pdf" 1 || { echo "cannot make a PDF" >&2; exit 1; }
make_pdf "$work/long.pdf" 6
printf 'this is not a PDF\n' > "$work/text.pdf"
: > "$work/empty.pdf"
: > "$work/empty.ppd"
mkdir -p "$work/dir.ppd"
head -c 3000 "$ppd" > "$work/cut.ppd"
grep -v '^\*QVProductName' "$ppd" > "$work/noproduct.ppd"
sed 's/^\*QVProductName: .*/*QVProductName: "QV Unknown 9999"/' "$ppd" > "$work/unknown.ppd"
# The colour raster the job asks for, in a colour space and an order the page path has no layout for.
sed -E '/^\*ColorModel RGBW/ s#/cupsColorSpace [0-9]+#/cupsColorSpace 6#' "$ppd" > "$work/cmyk.ppd"
sed -E '/^\*ColorModel RGBW/ s#/cupsColorOrder [0-9]+#/cupsColorOrder 1#' "$ppd" > "$work/banded.ppd"
grep -q 'cupsColorSpace 6' "$work/cmyk.ppd" && grep -q 'cupsColorOrder 1' "$work/banded.ppd" ||
  fail "the PPD copies with other colour layouts were not made"

# The children of a run carry its queue name as argument 0.
children_of() { pgrep -f -- "^$1( |\$)" | tr '\n' ' '; }
rasteriser_of() {
  local c
  for c in $(pgrep -P "$1"); do
    [ "$(readlink "/proc/$c/exe" 2>/dev/null)" = "$rasteriser" ] && echo "$c"
  done
}
wait_for_line() { # FILE PATTERN: up to 60 s
  local i
  for i in $(seq 1 1200); do
    grep -qE "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# check NAME STATUS EXPECTED_STATUS ERROR_PATTERN FRAME OUT ERR QUEUE
#   ERROR_PATTERN: "" for no ERROR line at all, "=..." for exactly one line matching, else at least
#   one line matching. FRAME: "framed" (ends with the end-of-job bytes), "empty" (nothing written),
#   "framed-or-empty" (a cancel may come before the stream begins), "-" (not looked at).
check() {
  local name=$1 status=$2 expected=$3 pattern=$4 frame=$5 out=$6 err=$7 queue=$8
  [ "$status" -eq "$expected" ] || fail "$name: exit status $status, expected $expected: $(grep -v '^DEBUG' "$err" | tail -5)"
  local errors
  errors=$(grep -c '^ERROR: ' "$err")
  if [ -z "$pattern" ]; then
    [ "$errors" -eq 0 ] || fail "$name: ERROR lines: $(grep '^ERROR: ' "$err")"
  elif [ "${pattern:0:1}" = "=" ]; then
    [ "$errors" -eq 1 ] && grep -qE "^ERROR: ${pattern:1}" "$err" ||
      fail "$name: not one ERROR line like '${pattern:1}': $(grep '^ERROR: ' "$err")"
  else
    grep -qE "^ERROR: $pattern" "$err" || fail "$name: no ERROR line like '$pattern': $(grep '^ERROR: ' "$err")"
  fi
  local size=0
  [ -f "$out" ] && size=$(stat -c %s "$out")
  local framed=no
  [ "$size" -gt 0 ] && [ "$(tail -c ${#end_of_job} "$out")" = "$end_of_job" ] && framed=yes
  case "$frame" in
  framed) [ "$framed" = yes ] || fail "$name: the stream ($size bytes) does not end with the end-of-job bytes" ;;
  empty) [ "$size" -eq 0 ] || fail "$name: $size bytes written by a job refused at its set-up" ;;
  framed-or-empty) [ "$size" -eq 0 ] || [ "$framed" = yes ] || fail "$name: a begun stream ($size bytes) is not ended" ;;
  esac
  [ -z "$(ls -A "$work/tmp")" ] || fail "$name: temporary files left: $(ls -A "$work/tmp")"
  rm -rf "${work:?}/tmp"/*
  [ -z "$queue" ] || [ -z "$(children_of "$queue")" ] || fail "$name: children left running: $(children_of "$queue")"
  echo "ok: $name (exit $status$([ "$errors" -gt 0 ] && echo ", $(grep -m1 '^ERROR: ' "$err")"))"
}

mkdir -p "$work/tmp"
case_number=0
# start NAME PPD STDIN STDOUT ARGS...: starts inkrender in the background as CUPS would; its pid in
# $pid (the subshell execs it), its queue name in $queue, its files in $out and $err. A watchdog
# kills a run that hangs; finish waits for the run and ends the watchdog.
start() {
  local name=$1 job_ppd=$2 in=$3 to=$4
  shift 4
  case_number=$((case_number + 1))
  queue="qvhostile$$n$case_number"
  out="$work/$case_number.out"
  err="$work/$case_number.err"
  local sink=$out
  [ "$to" = "-" ] || sink=$to
  (
    export PRINTER=$queue PPD=$job_ppd DEVICE_URI="file:/dev/null" SOFTWARE="CUPS/2.4.2" TMPDIR="$work/tmp"
    export QV_DEVICE_STALL_TIMEOUT=2
    case "$in" in closed) exec 0<&- ;; *) exec 0<"$in" ;; esac
    case "$sink" in closed) exec 1>&- ;; *) exec 1>"$sink" ;; esac
    exec -a "$queue" "$inkrender" "$@"
  ) 2>"$err" &
  pid=$!
  # Its sleep ends with it, so that nothing holds the test's output open.
  bash -c 'sleep 120 & s=$!; trap "kill $s; exit 0" TERM; wait $s; kill -KILL '"$pid"' && echo "hung: killed" >> "$1"' \
    watchdog "$err" </dev/null >/dev/null 2>&1 &
  watchdog=$!
}
finish() { # waits for the run started last; its exit status in $status
  wait "$pid"
  status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" 2>/dev/null
  grep -q '^hung: killed$' "$err" && fail "$1: the run hung and was killed"
}
run() { # NAME EXPECTED PATTERN FRAME PPD STDIN STDOUT ARGS...
  local name=$1 expected=$2 pattern=$3 frame=$4
  shift 4
  start "$name" "$@"
  finish "$name"
  check "$name" $status "$expected" "$pattern" "$frame" "$out" "$err" "$queue"
}

# Descriptors CUPS may hand over closed.
run "standard input closed, job as a file" 0 "" framed "$ppd" closed - 1 u t 1 "" "$work/job.pdf"
"$check" decode "$out" >/dev/null || fail "the job with standard input closed does not decode"
run "standard input closed, job on standard input" 1 "=The job's input is empty" framed "$ppd" closed - 2 u t 1 ""
run "standard output closed" 1 "=Standard output is closed or cannot be written" - "$ppd" /dev/null closed 3 u t 1 "" "$work/job.pdf"

# Set-up refusals: one ERROR line that names the cause, nothing written.
run "missing PPD" 1 "=The PPD file \".*/missing.ppd\" cannot be opened: No such file or directory" empty \
  "$work/missing.ppd" /dev/null - 4 u t 1 "" "$work/job.pdf"
run "empty PPD" 1 "=The PPD file \".*\" is empty" empty "$work/empty.ppd" /dev/null - 5 u t 1 "" "$work/job.pdf"
run "unreadable PPD" 1 "=The PPD file \".*\" cannot be read: Is a directory" empty "$work/dir.ppd" /dev/null - 6 u t 1 "" "$work/job.pdf"
run "PPD cut short" 1 "=The PPD file \".*\" is cut short or damaged" empty "$work/cut.ppd" /dev/null - 7 u t 1 "" "$work/job.pdf"
run "PPD naming no product" 1 "=The PPD file \".*\" names no product" empty "$work/noproduct.ppd" /dev/null - 8 u t 1 "" "$work/job.pdf"
run "unknown product" 1 "=There is no product description for \"QV Unknown 9999\"" empty "$work/unknown.ppd" /dev/null - 9 u t 1 "" "$work/job.pdf"
run "empty input" 1 "=The job's file \".*\" is empty" framed "$ppd" /dev/null - 10 u t 1 "" "$work/empty.pdf"
run "empty input on standard input" 1 "=The job's input is empty" framed "$ppd" "$work/empty.pdf" - 11 u t 1 ""
run "non-PDF input" 1 "=The job's file \".*\" is not a PDF document" framed "$ppd" /dev/null - 12 u t 1 "" "$work/text.pdf"

# Pages that cannot be converted fail the job instead of printing blank.
run "unknown colour space" 1 "Raster page 1 cannot be printed: no conversion takes its colour space 6" framed \
  "$work/cmyk.ppd" /dev/null - 13 u t 1 "" "$work/job.pdf"
run "unknown colour order" 1 "Raster page 1 cannot be printed: .*colour order 1" framed \
  "$work/banded.ppd" /dev/null - 14 u t 1 "" "$work/job.pdf"

# A device that takes nothing: the job gives it up, with the device-state reason.
run "standard output on /dev/full" 1 "=The device took no data for 2 seconds \(No space left on device\)" - \
  "$ppd" /dev/null /dev/full 15 u t 1 "" "$work/long.pdf"
grep -q '^STATE: + com.qv.communication-failed-error$' "$err" || fail "/dev/full: no device-state reason: $(grep '^STATE' "$err")"

# The rasteriser killed mid-job, or crashing: the job says so and fails.
for signal in KILL SEGV; do
  start "rasteriser $signal mid-job" "$ppd" /dev/null - 16 u t 1 "" "$work/long.pdf"
  wait_for_line "$err" '^DEBUG: Page Number: +1$' || fail "rasteriser $signal: the job never began a page"
  victim=$(rasteriser_of "$pid")
  [ -n "$victim" ] && kill -"$signal" "$victim" || fail "rasteriser $signal: no rasteriser to signal"
  finish "rasteriser $signal mid-job"
  number=$(kill -l "$signal")
  check "rasteriser $signal mid-job" $status 1 "The filter pdftoraster \(PID $victim\) was killed by signal $number" \
    framed "$out" "$err" "$queue"
done

# CUPS cancels: a clean end at any point, the stream framed off.
for moment in start mid-page between-pages; do
  start "SIGTERM at $moment" "$ppd" /dev/null - 17 u t 1 "" "$work/long.pdf"
  case "$moment" in
  start) wait_for_line "$err" "^DEBUG: Started $rasteriser " ;;
  mid-page) wait_for_line "$err" '^DEBUG: Page Number: +1$' && sleep 0.2 ;;
  between-pages) wait_for_line "$err" '^DEBUG: Page Number: +2$' ;;
  esac || fail "SIGTERM at $moment: the moment never came"
  kill -TERM "$pid"
  finish "SIGTERM at $moment"
  check "SIGTERM at $moment" $status 0 "" framed-or-empty "$out" "$err" "$queue"
  [ "$(grep -c '^PAGE: ' "$err")" -lt 6 ] || fail "SIGTERM at $moment: every page was printed"
  grep -q 'Raster page [0-9]* ended after' "$err" && ! grep -q 'ended after .*(the job was cancelled)' "$err" &&
    fail "SIGTERM at $moment: a short page was not put down to the cancel"
done

# Hostile rasters through the page path: a raster cut short and one whose header lies.
PPD="$ppd" /usr/lib/cups/filter/pdftoraster 18 user t 1 "Resolution=150x150dpi ColorModel=RGBW" "$work/job.pdf" \
  > "$work/good.ras" 2>/dev/null || fail "pdftoraster failed"
"$edit" "$work/good.ras" "$work/cut.ras" cut=200000 || fail "cannot cut the raster"
"$edit" "$work/good.ras" "$work/lying.ras" width=70000 bytesperline=280000 || fail "cannot make the lying raster"
for raster in cut lying; do
  "$driver" "$work/$raster.ras" "$ppd" "$xmldata" "Resolution=150dpi" > "$work/$raster.pcl" 2> "$work/$raster.err"
  status=$?
  case "$raster" in
  cut) pattern="Raster page 1 ended after [0-9]+ of [0-9]+ rows" ;;
  lying) pattern="Raster page 1 has an unusable header" ;;
  esac
  check "$raster raster through the page path" $status 1 "=$pattern" framed "$work/$raster.pcl" "$work/$raster.err" ""
done

[ "$failures" -eq 0 ] || exit 1
echo "inkrender_hostile: all checks passed"
