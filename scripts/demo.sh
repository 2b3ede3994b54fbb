#!/usr/bin/env bash
# Sets up, builds and runs a sample job through inkrender.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
bash scripts/sample-job.sh build
