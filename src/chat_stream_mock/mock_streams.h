// Development streams for the chat view, without a provider: a complete answer played at a chosen
// pace, and a provider that never answers and finally drops the connection (cancellable by its
// request id like a real run).
#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

#include "app/command_table.h"
#include "chat_stream/stream_delta.h"

namespace quillmere::chat_stream_mock {

// One thinking delta, 100 words as text deltas with four more thinking deltas after the 20th,
// 40th, 60th and 80th, usage 120/100 and turn_done; 1000 / clamp(rate, 1, 2000) ms between deltas.
// Returns false when `stop` fired before the end (the rest is not sent).
bool mock_stream_response(chat_stream::StreamSink& sink, std::uint32_t target_rate, std::stop_token stop = {});

// Waits `death_ms` (in 50 ms steps), then, unless `aborted` is set, sends the "provider_error"
// delta and turn_done. Returns false when `stop` fired first (nothing is sent).
bool mock_stall_response(chat_stream::StreamSink& sink, std::uint64_t death_ms, const std::atomic<bool>& aborted,
                         std::stop_token stop = {});

// Development stream threads whose body has not returned yet.
std::size_t running_mock_streams();

// dev_chat_stream_mock and dev_chat_stream_mock_stall.
void register_commands(app::CommandTable& table);

}  // namespace quillmere::chat_stream_mock
