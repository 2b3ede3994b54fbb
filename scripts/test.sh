#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build; a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; the threaded tests (CTest label "tsan") under ThreadSanitizer; and a
# replay of every fuzz target's checked-in corpus. Each step says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${QV_JOBS:-$(nproc)}
started=$SECONDS
# Each step's time, printed as it ends and again in a table at the end (also after a failure).
names=()
times=()
current=""
current_start=$SECONDS
finish_step() {
  if [ -n "$current" ]; then
    names+=("$current")
    times+=($((SECONDS - current_start)))
    echo "== $current: $((SECONDS - current_start)) s"
  fi
  current=""
}
step() {
  finish_step
  current=$1
  current_start=$SECONDS
  echo "== $1 (at $((SECONDS - started)) s)"
}
summary() {
  local status=$?
  finish_step
  echo "== times on $(nproc) cores:"
  for i in "${!names[@]}"; do
    printf '   %6d s  %s\n' "${times[$i]}" "${names[$i]}"
  done
  printf '   %6d s  total%s\n' $((SECONDS - started)) "$([ $status -eq 0 ] || echo ", failed with status $status")"
}
trap summary EXIT

step "setup"
bash scripts/setup.sh

step "normal build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
step "normal tests"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

step "AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined \
      -DQV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
step "AddressSanitizer and UndefinedBehaviorSanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

step "ThreadSanitizer build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=thread \
      -DQV_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target qv_tsan_tests
step "ThreadSanitizer threaded tests"
# Reports go to files: a test that captures its standard error would swallow them.
reports="$PWD/build-tsan/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
tsan_status=0
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/report" \
  ctest --test-dir build-tsan --no-tests=error --output-on-failure -j "$jobs" -L tsan || tsan_status=$?
if compgen -G "$reports/report*" >/dev/null; then
  cat "$reports"/report* >&2
  tsan_status=1
fi
[ "$tsan_status" -eq 0 ]

if [ -f fuzz/CMakeLists.txt ]; then
  step "fuzz build"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
  cmake --build build-fuzz -j "$jobs" --target qv_fuzz_targets
  step "fuzz corpus replay"
  bash scripts/replay-fuzz.sh build-fuzz
fi
finish_step
echo "== all passed"
