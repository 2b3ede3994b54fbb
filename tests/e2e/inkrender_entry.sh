#!/usr/bin/env bash
# Usage: inkrender_entry.sh <inkrender> <autosetup tool path>
# Places a stub autosetup tool at the configured path (keeping whatever was there) and checks how
# inkrender dispatches on its argument count.
set -u
inkrender=$1
tool=$2
work=$(mktemp -d)
saved=""
if [ -e "$tool" ]; then
  saved="$work/saved-tool"
  cp -p "$tool" "$saved"
fi
restore() {
  rm -f "$tool"
  if [ -n "$saved" ]; then cp -p "$saved" "$tool"; fi
  rm -rf "$work"
}
trap restore EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

place_stub() {
  mkdir -p "$(dirname "$tool")"
  cat > "$tool" <<'STUB'
#!/bin/sh
# Test stand-in for the autosetup tool: records its arguments, answers the asked status.
for a in "$@"; do printf '%s\n' "$a"; done > "$E2E_LOG"
exit "${E2E_STATUS:-0}"
STUB
  chmod 755 "$tool"
}

export E2E_LOG="$work/log"

# run <expected status> <argv0> <args...>: runs inkrender as CUPS does, with the queue name as
# argument 0, and keeps its standard error in $work/err.
run() {
  local expected=$1
  shift
  rm -f "$E2E_LOG"
  (exec -a "$1" "$inkrender" "${@:2}") 2> "$work/err" < /dev/null > "$work/out"
  local status=$?
  if [ "$status" -ne "$expected" ]; then
    fail "inkrender $* exited $status, expected $expected (stderr: $(cat "$work/err"))"
  fi
}

place_stub

# 4 and 3 arguments: the tool runs with what follows the queue name and its status is passed on.
export E2E_STATUS=5
run 5 queue job user title
[ "$(cat "$E2E_LOG" 2>/dev/null)" = $'job\nuser\ntitle' ] || fail "the tool got: $(cat "$E2E_LOG" 2>/dev/null)"
export E2E_STATUS=0
run 0 queue "two words" user
[ "$(cat "$E2E_LOG" 2>/dev/null)" = $'two words\nuser' ] || fail "the tool got: $(cat "$E2E_LOG" 2>/dev/null)"

# 5 arguments: nothing is started, nothing is printed.
run 0 queue 1 user title 1
[ ! -e "$E2E_LOG" ] || fail "5 arguments started the tool"
[ ! -s "$work/err" ] || fail "5 arguments wrote: $(cat "$work/err")"

# 7 arguments reach the print job, which fails without a PPD or product before starting a child.
run 1 queue 1 user title 1 "" /dev/null
[ ! -e "$E2E_LOG" ] || fail "7 arguments started the tool"
! grep -q 'Started ' "$work/err" || fail "7 arguments started a child: $(cat "$work/err")"

# The tool not executable, then missing: an ERROR line and status 1.
chmod 644 "$tool"
run 1 queue job user
grep -q '^ERROR: ' "$work/err" || fail "a tool that is not executable wrote: $(cat "$work/err")"
rm -f "$tool"
run 1 queue job user
grep -q '^ERROR: ' "$work/err" || fail "a missing tool wrote: $(cat "$work/err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "inkrender entry: all checks passed"
