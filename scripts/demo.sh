#!/usr/bin/env bash
# Sets up, builds the two filters with their bundles (nothing else) and runs a sample job through
# inkrender's whole chain (pagesmith, then pdftoraster). Its build folder is its own, so that it never
# waits for the tests' targets.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
bash scripts/setup.sh
echo "demo: set up in $((SECONDS - started)) s"
built_from=$SECONDS
build=build-demo
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
      >/dev/null
cmake --build "$build" -j "$(nproc)" --target inkrender pagesmith_install_bundle
echo "demo: built in $((SECONDS - built_from)) s"
bash scripts/sample-job.sh "$build"
echo "demo: done in $((SECONDS - started)) s"
