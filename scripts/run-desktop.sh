#!/usr/bin/env bash
# Installs what is needed, builds the program and starts the desktop application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)" --target quillmere-engine
exec ./build/src/bin/quillmere-engine
