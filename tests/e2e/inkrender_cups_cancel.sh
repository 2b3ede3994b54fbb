#!/usr/bin/env bash
# Usage: inkrender_cups_cancel.sh INKRENDER PCL_STREAM_CHECK PPD
# Five jobs at once through a private CUPS scheduler, one queue each with its own file: device; one
# job is cancelled while it prints its second page. The other four complete and their device files
# decode to every page; the cancelled one ends as cancelled, leaves no error in the scheduler's log
# and no child running.
set -uo pipefail
inkrender=$1
check=$2
ppd=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/job-support.sh"
work=$(mktemp -d)
chmod 755 "$work" # the scheduler runs filters as an unprivileged user
dir="$work/cups"
# Queue names carry this run's pid: the check for filters left behind looks for them by name, and
# another run of this test on the same machine must not count.
prefix="qvcancel$$_"
queues=("${prefix}1" "${prefix}2" "${prefix}3" "${prefix}4" "${prefix}5")
cancelled="${prefix}3"
log="$dir/log/error_log"
cleanup() {
  bash "$here/private-cupsd.sh" stop "$dir" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  grep -E '^E |\[Job [0-9]+\] (Job|PID|ERROR)' "$log" 2>/dev/null | tail -40 >&2
  exit 1
}

mkdir -p "$work/filters"
ln -s "$(realpath "$inkrender")" "$work/filters/inkrender"
make_pdf "$work/job.pdf" 3 || fail "cannot make a PDF"
read -r port sock < <(bash "$here/private-cupsd.sh" start "$dir" "$work/filters") || fail "no scheduler"
[ -n "${sock:-}" ] || fail "the scheduler did not start"
export CUPS_SERVER=$sock

declare -A job
for queue in "${queues[@]}"; do
  lpadmin -p "$queue" -E -v "file:$dir/out/$queue.pcl" -P "$ppd" || fail "lpadmin refused $queue"
done
for queue in "${queues[@]}"; do
  request=$(lp -d "$queue" -t "job on $queue" "$work/job.pdf") || fail "lp refused the job on $queue"
  job[$queue]=$(sed -n "s/^request id is $queue-\([0-9]*\).*/\1/p" <<<"$request")
  [ -n "${job[$queue]}" ] || fail "no job id in: $request"
done

# The cancel comes while the job's second page is on its way.
id=${job[$cancelled]}
for _ in $(seq 1 1200); do
  grep -qE "\[Job $id\] .*Page Number: +2$" "$log" 2>/dev/null && break
  sleep 0.05
done
grep -qE "\[Job $id\] .*Page Number: +2$" "$log" || fail "job $id never reached its second page"
cancel "$cancelled-$id" || fail "cancel refused job $id"

# Every job ends: four completed, one cancelled.
for _ in $(seq 1 1200); do
  done_count=$(lpstat -W completed -o 2>/dev/null | grep -c "^$prefix")
  [ "$done_count" -ge 5 ] && break
  sleep 0.1
done
for queue in "${queues[@]}"; do
  id=${job[$queue]}
  line=$(lpstat -W completed -l -o "$queue" 2>/dev/null | grep -A3 "^$queue-$id ")
  [ -n "$line" ] || fail "job $id on $queue did not end"
  if [ "$queue" = "$cancelled" ]; then
    grep -q "\[Job $id\] Job canceled by" "$log" || fail "job $id was not cancelled: $line"
    # A cancel is not an error: not the filter's, not a short page's, not the scheduler's.
    if grep -E "^E \[[^]]*\] \[Job $id\]" "$log"; then fail "the cancelled job $id left errors in the log"; fi
    grep -E "\[Job $id\] .*ended after .* rows" "$log" | grep -qv "the job was cancelled" &&
      fail "the cancelled job $id reported its short page as a failure"
  else
    grep -q "\[Job $id\] Job completed" "$log" || fail "job $id on $queue did not complete: $line"
    if grep -E "^E \[[^]]*\] \[Job $id\]" "$log"; then fail "job $id on $queue left errors in the log"; fi
    decoded=$("$check" decode "$dir/out/$queue.pcl") || fail "the device file of $queue does not decode: $decoded"
    case "$decoded" in "pages 3 "*) ;; *) fail "the device file of $queue decoded to: $decoded" ;; esac
  fi
done
# No filter of any job is left behind.
sleep 0.5
left=$(pgrep -f "^$prefix[0-9]( |\$)" | tr '\n' ' ')
[ -z "$left" ] || fail "children left running: $left ($(ps -o pid,args -p ${left// /,} 2>/dev/null))"
echo "inkrender_cups_cancel: 4 jobs completed whole, job ${job[$cancelled]} cancelled cleanly"
