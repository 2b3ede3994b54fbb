#!/usr/bin/env bash
# Random fuzzing, run by hand: every built fuzz target (or the named ones) for a fixed time from its
# checked-in corpus.
#   scripts/run-fuzz.sh [BUILD] [SECONDS] [NAME...]
# An input that fails is kept in fuzz/findings/<target>/; once fixed, add it to fuzz/corpus/<target>/,
# which CI replays (scripts/replay-fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-20}
shift $(($# < 2 ? $# : 2))
only=("$@")
shopt -s nullglob
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" ${name#fuzz_} "* ]]; then
    continue
  fi
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "fuzzing $name for ${seconds}s"
  findings="fuzz/findings/${name#fuzz_}"
  mkdir -p "$findings"
  if ! "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$findings/" "$work" >"$work.log" 2>&1; then
    tail -50 "$work.log"
    status=1
  fi
  rmdir "$findings" 2>/dev/null || true
  rm -rf "$work" "$work.log"
done
exit $status
