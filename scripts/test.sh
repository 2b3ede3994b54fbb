#!/usr/bin/env bash
# Sets up, builds and runs every test: a normal build; a build under AddressSanitizer and
# UndefinedBehaviorSanitizer; the threaded tests (CTest label "tsan") under ThreadSanitizer; and a
# replay of every fuzz target's checked-in corpus. Each step says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=${QV_JOBS:-$(nproc)}
started=$SECONDS
step() {
  echo "== $1 (at $((SECONDS - started)) s)"
}

step "normal build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j "$jobs"

step "AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined \
      -DQV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --no-tests=error --output-on-failure -j "$jobs"

step "ThreadSanitizer build and threaded tests"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_SANITIZE=thread \
      -DQV_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target qv_tsan_tests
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
  step "fuzz corpus replay"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
  cmake --build build-fuzz -j "$jobs" --target qv_fuzz_targets
  bash scripts/replay-fuzz.sh build-fuzz
fi
step "all passed"
