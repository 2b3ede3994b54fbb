#!/usr/bin/env bash
# Usage: inkrender_hostile.sh INKRENDER RASTER_DRIVER RASTER_EDIT PCL_STREAM_CHECK PPD XMLDATA RASTERISER_END
# Hostile runs of inkrender as CUPS starts it, and of its page path over hostile rasters: each run
# must end (no hang), with its exit status, its ERROR line (none for a cancel), the end-of-job bytes
# whenever the PJL stream was begun, an empty temporary folder, no child left running, and a last
# line of its own that tells the status it exits with.
set -uo pipefail
inkrender=$1
driver=$2
edit=$3
check=$4
ppd=$5
xmldata=$6
rasteriser_end=$7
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
mkfifo "$work/fifo.ppd"
printf 'this is not a PDF\n' > "$work/text.pdf"
: > "$work/empty.pdf"
: > "$work/empty.ppd"
mkdir -p "$work/dir.ppd"
# Cut inside a quoted value.
cut_at=$(grep -b -o '^\*Resolution 600x600dpi/600 DPI: "<</HW' "$ppd" | cut -d: -f1)
head -c "$((cut_at + 40))" "$ppd" > "$work/cut.ppd"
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
  local odd
  odd=$(grep 'Intercepted signal' "$err" | grep -vE '^DEBUG: Intercepted signal: [0-9]+ for PID: [0-9]+$' | head -1)
  [ -z "$odd" ] || fail "$name: a signal line not in its form: $odd"
  if [ -n "$queue" ]; then
    # The filter's own last line tells the status it exits with, not a child's signal.
    local own expected_line="exited w/ $status status."
    [ "$status" -eq 0 ] && expected_line="exited w/ no errors."
    own=$(grep "^DEBUG: PID: $pid " "$err" | tail -1)
    [ "$own" = "DEBUG: PID: $pid $expected_line" ] || fail "$name: the filter's last line is '$own' for exit status $status"
  fi
  echo "ok: $name (exit $status$([ "$errors" -gt 0 ] && echo ", $(grep -m1 '^ERROR: ' "$err")"))"
}

mkdir -p "$work/tmp"
case_number=0
job_env=() # more variables for the runs that follow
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
    [ "${#job_env[@]}" -eq 0 ] || export "${job_env[@]}"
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
# A FIFO that no one writes: refused at once, not waited on.
SECONDS=0
run "FIFO for a PPD" 1 "=The PPD file \".*/fifo.ppd\" is not a regular file" empty "$work/fifo.ppd" /dev/null - 4 u t 1 "" "$work/job.pdf"
[ "$SECONDS" -lt 10 ] || fail "FIFO for a PPD: refused only after $SECONDS s"
run "unknown product" 1 "=There is no product description for \"QV Unknown 9999\"" empty "$work/unknown.ppd" /dev/null - 9 u t 1 "" "$work/job.pdf"
run "empty input" 1 "=The job's file \".*\" is empty" framed "$ppd" /dev/null - 10 u t 1 "" "$work/empty.pdf"
run "empty input on standard input" 1 "=The job's input is empty" framed "$ppd" "$work/empty.pdf" - 11 u t 1 ""
run "non-PDF input" 1 "=The job's file \".*\" is not a PDF document" framed "$ppd" /dev/null - 12 u t 1 "" "$work/text.pdf"
# One line that names the file, not the rasteriser's own and ours after it.
run "missing input file" 1 "=The job's file \".*/missing.pdf\" cannot be opened: No such file or directory" framed \
  "$ppd" /dev/null - 12 u t 1 "" "$work/missing.pdf"

# Pages that cannot be converted fail the job instead of printing blank.
run "unknown colour space" 1 "Raster page 1 cannot be printed: no conversion takes its colour space 6" framed \
  "$work/cmyk.ppd" /dev/null - 13 u t 1 "" "$work/job.pdf"
run "unknown colour order" 1 "Raster page 1 cannot be printed: .*colour order 1" framed \
  "$work/banded.ppd" /dev/null - 14 u t 1 "" "$work/job.pdf"

# A device that refuses with a hard error fails the job at once, long before the stall time-out,
# with the device-state reason; one that takes nothing is given up after the time-out.
job_env=(QV_DEVICE_STALL_TIMEOUT=120)
SECONDS=0
run "standard output on /dev/full" 1 "=The device refused the job's data \(No space left on device\): the job stops" - \
  "$ppd" /dev/null /dev/full 15 u t 1 "" "$work/long.pdf"
[ "$SECONDS" -lt 20 ] || fail "/dev/full: the job failed only after $SECONDS s"
grep -q '^STATE: + com.qv.communication-failed-error$' "$err" || fail "/dev/full: no device-state reason: $(grep '^STATE' "$err")"
job_env=()
mkfifo "$work/unread"
exec {hold}<>"$work/unread" # open at both ends, never read: the device takes nothing once it is full
run "device that takes nothing" 1 "=The device took no data for 2 seconds \(it takes nothing\): the job stops" - \
  "$ppd" /dev/null "$work/unread" 15 u t 1 "" "$work/long.pdf"
exec {hold}>&-

# A rasteriser that ends before it writes anything: the one line says how it ended.
for end in signal:9 signal:11 exit:3; do
  case "$end" in
  signal:9) how="was killed by signal 9 \(Killed\)" expected=1 ;;
  signal:11) how="was killed by signal 11 \(Segmentation fault\)" expected=1 ;;
  exit:3) how="exited with status 3" expected=3 ;;
  esac
  job_env=(LD_PRELOAD="$rasteriser_end" QV_TEST_RASTERISER_END="$end"
           ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
  # The job is aborted: its stream is not looked at.
  run "rasteriser ending at once ($end)" $expected \
    "=No raster came from the rasteriser: the filter pdftoraster \(PID [0-9]+\) $how" - \
    "$ppd" /dev/null - 15 u t 1 "" "$work/job.pdf"
done
job_env=()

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

# A cancel after the page's header came but before any of its rows (the rasteriser holds them back
# until it is ended, as CUPS ends every filter of a cancelled job): no page goes out, none is counted.
job_env=(LD_PRELOAD="$rasteriser_end" QV_TEST_RASTERISER_END=hold-rows
         ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
start "SIGTERM before the first row" "$ppd" /dev/null - 18 u t 1 "" "$work/job.pdf"
job_env=()
wait_for_line "$err" '^DEBUG: Clipping to: ' || fail "SIGTERM before the first row: the page never began"
kill -TERM "$pid"
wait_for_line "$err" "^DEBUG: Intercepted signal: 15 for PID: $pid\$" || fail "SIGTERM before the first row: no cancel"
sleep 0.3
# CUPS ends every filter of the job; the filter may already have ended its chain by now.
victim=$(rasteriser_of "$pid")
[ -z "$victim" ] || kill -TERM "$victim" 2>/dev/null || true
finish "SIGTERM before the first row"
check "SIGTERM before the first row" $status 0 "" framed "$out" "$err" "$queue"
! grep -q '^PAGE: ' "$err" || fail "SIGTERM before the first row: a page was counted: $(grep '^PAGE: ' "$err")"
# The job's own opening commands may have gone out before the cancel; the page's raster commands
# (ESC * r, which open and close a page's raster) must not.
grep -q $'\033\\*r' "$out" && fail "SIGTERM before the first row: the page's raster commands were sent"

# Hostile rasters through the page path: a raster cut short and one whose header lies.
# (Rasterised at 150 dpi, which the PPD does not offer, for a small raster.)
sed 's|^\*DefaultResolution: .*|&\n*Resolution 150x150dpi/150 DPI: "<</HWResolution[150 150]>>setpagedevice"|' "$ppd" \
  > "$work/low-resolution.ppd"
PPD="$work/low-resolution.ppd" /usr/lib/cups/filter/pdftoraster 18 user t 1 "Resolution=150x150dpi ColorModel=RGBW" \
  "$work/job.pdf" > "$work/good.ras" 2>/dev/null || fail "pdftoraster failed"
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
