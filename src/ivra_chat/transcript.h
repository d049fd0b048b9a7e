// The transcript of a tool-using turn: its steps in order, kept with the final assistant message
// so that later turns can replay them to the provider.
//
// TranscriptEntry is tagged by `role` ("assistant" or "tool", matched exactly), which sits among
// the step's own keys:
// - assistant step: `content` (text or null; written always, null when absent; the array form
//   must hold it), `tool_calls` (list of TranscriptToolCall) and `reasoning` (text), both left
//   out when absent;
// - tool step: `tool_call_id`, `name`, `content` (text, required), `error` (flag, false when
//   missing, always written).
// TranscriptToolCall: `id`, `name` (text) and `arguments` (any JSON value, null included), all
// required.
// Errors follow the tagged-variant rules of codec/tagged.h, e.g.
// "unknown variant `user`, expected `assistant` or `tool`".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/tagged.h"
#include "codec/value.h"

namespace quillmere::ivra_chat {

struct TranscriptToolCall {
  std::string id;
  std::string name;
  codec::Value arguments;  // normally an object; replayed as its compact text

  friend bool operator==(const TranscriptToolCall&, const TranscriptToolCall&) = default;
};

struct TranscriptAssistantStep {
  std::optional<std::string> content;
  std::optional<std::vector<TranscriptToolCall>> tool_calls;
  std::optional<std::string> reasoning;

  friend bool operator==(const TranscriptAssistantStep&, const TranscriptAssistantStep&) = default;
};

struct TranscriptToolStep {
  std::string tool_call_id;  // the `id` of the call this result answers
  std::string name;
  std::string content;
  bool error = false;

  friend bool operator==(const TranscriptToolStep&, const TranscriptToolStep&) = default;
};

using TranscriptEntry = std::variant<TranscriptAssistantStep, TranscriptToolStep>;

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::TranscriptToolCall> {
  using T = ivra_chat::TranscriptToolCall;
  static constexpr std::string_view name = "TranscriptToolCall";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("arguments", &T::arguments),
  };
};

template <>
struct RecordTraits<ivra_chat::TranscriptAssistantStep> {
  using T = ivra_chat::TranscriptAssistantStep;
  static constexpr std::string_view name = "TranscriptEntry::Assistant";
  static constexpr auto fields = std::tuple{
      field("content", &T::content).optional().array_required(),
      field("tool_calls", &T::tool_calls).optional().omit_when_absent(),
      field("reasoning", &T::reasoning).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<ivra_chat::TranscriptToolStep> {
  using T = ivra_chat::TranscriptToolStep;
  static constexpr std::string_view name = "TranscriptEntry::Tool";
  static constexpr auto fields = std::tuple{
      field("tool_call_id", &T::tool_call_id),
      field("name", &T::name),
      field("content", &T::content),
      field("error", &T::error).defaulted(),
  };
};

template <>
struct TaggedTraits<ivra_chat::TranscriptEntry> {
  static constexpr std::string_view name = "TranscriptEntry";
  static constexpr std::string_view tag_key = "role";
  static constexpr std::array<std::string_view, 2> tags = {"assistant", "tool"};
};

}  // namespace quillmere::codec
