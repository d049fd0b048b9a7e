// Fitting a session's history into the model's budget, and turning stored messages into
// provider messages.
//
// trim_history_transcript_aware climbs three rungs while the history is over budget: (1) tool
// compaction of the oldest tool-bearing assistant messages (long tool results cut, reasoning
// dropped), (2) flattening of transcripts without tool calls into the message's plain text,
// (3) dropping the oldest messages. A leading system message is never counted, changed or
// dropped. With `keep_transcripts` (the provider needs earlier reasoning echoed back) only the
// third rung runs. Each message's cost is estimated afresh; the work grows linearly with the
// history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/chat_message.h"
#include "ivra_chat/transcript.h"

namespace quillmere::chat_engine {

struct TranscriptLadderStats {
  std::uint64_t flattened = 0;     // messages changed by rung 1 or 2
  std::uint64_t tool_compact = 0;  // messages changed by rung 1
  std::uint64_t dropped = 0;       // messages removed by rung 3
  bool window_fallback = false;    // the context window was unknown (131072 used)
  std::uint64_t budget_tokens = 0;
  friend bool operator==(const TranscriptLadderStats&, const TranscriptLadderStats&) = default;
};

// One transcript step as a provider message (reasoning echoed back except for "anthropic" and
// "google"; for "mistral" inside the content chunks; tool results as a "tool" message, or a user
// message of one tool_result block for "anthropic").
nlohmann::json transcript_entry_to_provider_message(const ivra_chat::TranscriptEntry& entry, std::string_view provider_id);
bool transcript_carries_reasoning_echo(std::string_view provider_id);

// The provider messages of stored messages, and how many transcript entries were expanded.
std::pair<nlohmann::json, std::size_t> expand_history_messages(const std::vector<const ivra_chat::ChatMessage*>& messages,
                                                                std::string_view provider_id);

std::pair<std::vector<ivra_chat::ChatMessage>, TranscriptLadderStats> trim_history_transcript_aware(
    const std::vector<ivra_chat::ChatMessage>& messages, std::string_view system_prompt, std::string_view extra,
    std::optional<std::uint64_t> context_window, std::string_view provider_id, bool keep_transcripts);

bool message_is_tool_bearing(const ivra_chat::ChatMessage& message);
// The copy the first rung makes: tool results over 2000 characters cut to 2000 followed by
// "\n[…truncated by the budget ladder]", reasoning of the assistant steps removed.
ivra_chat::ChatMessage tool_compact_message(const ivra_chat::ChatMessage& message);
// The text of the latest user message when it is a string, else "".
std::string current_user_query(const nlohmann::json& provider_messages);
// The first n characters (Unicode scalar values).
std::string truncate_chars(std::string_view text, std::size_t n);

}  // namespace quillmere::chat_engine
