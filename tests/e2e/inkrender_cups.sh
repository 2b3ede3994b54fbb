#!/usr/bin/env bash
# Usage: inkrender_cups.sh INKRENDER PCL_STREAM_CHECK PPD
# Prints a PDF through a private CUPS scheduler (its own folders, a loopback port and a socket, a
# file: device) on a queue with the test PPD and the built filter; the job must complete and the
# device file must hold a PCL stream that decodes.
set -uo pipefail
inkrender=$1
check=$2
ppd=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/job-support.sh"
work=$(mktemp -d)
chmod 755 "$work" # the scheduler runs filters as an unprivileged user
dir="$work/cups"
cleanup() {
  bash "$here/private-cupsd.sh" stop "$dir" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -i 'inkrender\|error\|\[Job' "$dir/log/error_log" 2>/dev/null | tail -40 >&2
  exit 1
}

mkdir -p "$work/filters"
ln -s "$(realpath "$inkrender")" "$work/filters/inkrender"
make_pdf "$work/job.pdf" 2 || fail "cannot make a PDF"
read -r port sock < <(bash "$here/private-cupsd.sh" start "$dir" "$work/filters") || fail "no scheduler"
[ -n "${sock:-}" ] || fail "the scheduler did not start"
export CUPS_SERVER=$sock
device="$dir/out/job.pcl"
lpadmin -p qvtest -E -v "file:$device" -P "$ppd" || fail "lpadmin refused the queue"
request=$(lp -d qvtest -t "e2e job" "$work/job.pdf") || fail "lp refused the job"
job=$(sed -n 's/^request id is qvtest-\([0-9]*\).*/\1/p' <<<"$request")
[ -n "$job" ] || fail "no job id in: $request"

state=""
for _ in $(seq 1 600); do
  if lpstat -W completed -o qvtest 2>/dev/null | grep -q "^qvtest-$job "; then
    state=completed
    break
  fi
  if grep -q "\[Job $job\] Job stopped\|\[Job $job\] .*aborted" "$dir/log/error_log" 2>/dev/null; then
    state=stopped
    break
  fi
  sleep 0.2
done
[ "$state" = completed ] || fail "job $job did not complete (state: ${state:-time-out})"
grep -q "\[Job $job\] .*inkrender" "$dir/log/error_log" || fail "the job did not run inkrender"
[ -s "$device" ] || fail "the device file is empty"
decoded=$("$check" decode "$device") || fail "the device file does not decode: $decoded"
case "$decoded" in "pages 2 "*) ;; *) fail "the device file decoded to: $decoded" ;; esac
echo "inkrender_cups: job $job completed; $decoded"
