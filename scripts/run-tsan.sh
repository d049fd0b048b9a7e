#!/usr/bin/env bash
# run-tsan.sh [build dir]: builds the streamed chat turn's tests (the provider call, the turn
# command, the runner flow, the chat-turn runner, the keyed sequence), the executor's shared
# lanes and the device preview's tests (the mirroring session's reader, relay and viewers on the
# real adb client) with ThreadSanitizer in a tree of their own and runs them; any race report
# fails the run. The device preview's tests add about 35 s, most of it their own waits.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_BENCH=OFF -DQM_BUILD_DESKTOP=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j "${QM_JOBS:-$(nproc)}" --target test_chat_engine test_stream_turn test_chat_turn test_app test_executor \
  test_device_preview test_device_stream qm-invoke
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
"$build"/tests/chat_engine/test_chat_engine --gtest_filter='StreamEvents.*:StreamCall.*' --gtest_brief=1
"$build"/tests/stream_turn/test_stream_turn --gtest_brief=1
"$build"/tests/chat_turn/test_chat_turn --gtest_filter='ChatTurn.*' --gtest_brief=1
"$build"/tests/app/test_app --gtest_filter='Sequence.*:ThreadGroup.*' --gtest_brief=1
"$build"/tests/executor/test_executor --gtest_filter='SharedChannel*' --gtest_brief=1
"$build"/tests/device_stream/test_device_stream --gtest_brief=1
"$build"/tests/device_preview/test_device_preview --gtest_brief=1
echo "tsan: the streamed turn's and the device preview's tests ran clean"
