#!/usr/bin/env bash
# Builds everything and runs every test: the unit and flow tests through CTest, the desktop
# end-to-end test under Xvfb, the streamed chat turn's and the device preview's tests under
# ThreadSanitizer, and each libFuzzer target over its seeds and a few seconds more.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

# Tests that need a display or a session bus start their own (xvfb-run, dbus-run-session).
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# The streamed chat turn's and the device preview's tests again under ThreadSanitizer, in a tree
# of their own (a few minutes).
bash scripts/run-tsan.sh build-tsan

# Fuzz targets: built with clang and the sanitizers in their own tree, run briefly so they never rot.
if [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ]; then
  CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_DESKTOP=OFF
  cmake --build build-fuzz -j "$jobs"
  bash scripts/run-fuzz.sh build-fuzz 5
fi
