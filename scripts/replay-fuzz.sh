#!/usr/bin/env bash
# Replays every built fuzz target over its checked-in corpus (seeds and past findings), each input
# once: the same inputs on every run, so that CI fails only on a fault, never on a lucky mutation.
# Random fuzzing is scripts/run-fuzz.sh, run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
shopt -s nullglob
status=0
replayed=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  if [ ! -d "$corpus" ]; then
    echo "no corpus for $name in $corpus" >&2
    status=1
    continue
  fi
  inputs=("$corpus"/*)
  log=$(mktemp)
  # Inputs given as files are each run once, in order; nothing is written back to the corpus.
  if "$target" -timeout=10 -rss_limit_mb=2048 "${inputs[@]}" >"$log" 2>&1; then
    echo "replayed $name: ${#inputs[@]} inputs"
  else
    echo "FAILED $name:" >&2
    tail -50 "$log" >&2
    status=1
  fi
  rm -f "$log"
  replayed=$((replayed + 1))
done
if [ "$replayed" -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi
exit $status
