// Live recall: while the user still speaks, the partial transcripts of a call search the agent's
// memory, and the result is held ("armed") for the agent's next answer in that chat, where the
// chat engine takes it once (take_armed) into the warm memory context.
//
// The armed block is kept per agent and chat session, so one chat's recall is never served into
// another chat of the same agent. One search runs at a time in the whole process; a partial that
// arrives meanwhile is skipped. A recall starts once the partial reaches 32 characters and again
// each time it has grown 24 more past the length that last started one. A block is fresh for 10 s.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include "layout/data_folders.h"

namespace quillmere::voice_loop {

struct VoiceMemoryCtx {
  std::string agent_id;
  std::string chat_session_id;
  bool operator==(const VoiceMemoryCtx&) const = default;
};

namespace prefetch {

inline constexpr std::size_t kTriggerChars = 32;
inline constexpr std::size_t kTriggerStep = 24;
inline constexpr std::chrono::seconds kFreshFor{10};

bool should_trigger(std::size_t chars, std::size_t last);

void register_session(const std::string& session_id, VoiceMemoryCtx ctx);
std::optional<VoiceMemoryCtx> context_of(const std::string& session_id);
void on_partial(const VoiceMemoryCtx& ctx, std::string_view text);
void on_turn_end(const std::string& session_id, const VoiceMemoryCtx& ctx);
// Forgets the session and drops the armed block of its chat, served or not.
void session_ended(const std::string& session_id);

// The recall block of the agent's memory for the query ("## Live recall (retrieved while you
// were still speaking)", then one "- " line per entry hit and the associative hits), or none.
std::optional<std::string> retrieve(const layout::DataDir& data_dir, std::string_view agent_id,
                                    std::string_view query);
// The same for a caller that still holds a bare path to the data directory.
inline std::optional<std::string> retrieve(const std::filesystem::path& data_dir, std::string_view agent_id,
                                           std::string_view query) {
  return retrieve(layout::DataDir::adopt(data_dir), agent_id, query);
}
// How a recall searches (the tests give a stand-in; the program uses retrieve).
using Retriever = std::function<std::optional<std::string>(const layout::DataDir&, std::string_view agent,
                                                           std::string_view query)>;
void set_retriever(Retriever retriever);

// Takes the chat's armed block when it is at most 10 s old; removes it either way.
std::optional<std::string> take_armed(std::string_view agent_id, std::string_view chat_session_id);
std::optional<std::string> take_armed_at(std::string_view agent_id, std::string_view chat_session_id,
                                         std::chrono::steady_clock::time_point now);
// Stores a block as armed at `at` (tests of the freshness rule).
void arm_at(const VoiceMemoryCtx& ctx, std::string text, std::chrono::steady_clock::time_point at);

// Waits until no recall search runs (tests), and the exit's stop.
void wait_idle();
void stop();

}  // namespace prefetch
}  // namespace quillmere::voice_loop
