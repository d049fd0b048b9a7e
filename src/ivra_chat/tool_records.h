// The tools of a tool-using turn: the definitions the UI offers the model, and the calls the
// model asks for, which go back to the UI to run.
//
// ToolDefinition: `name`, `description` (text) and `parameters` (any JSON value, normally the
// JSON Schema of the arguments; null is a value), all required. Read from a JSON value as an
// object or an array of the three ("invalid length 2, expected struct ToolDefinition with 3
// elements"); written as compact text to size it.
//
// LlmToolCall: `id`, `name`, `arguments` (any JSON value) and `args_truncated` (the parse error
// of argument text that did not parse; written as null when the arguments parsed). Written as a
// JSON value only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "codec/value.h"

namespace quillmere::ivra_chat {

struct ToolDefinition {
  std::string name;
  std::string description;
  codec::Value parameters;

  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

struct LlmToolCall {
  std::string id;
  std::string name;
  codec::Value arguments;
  std::optional<std::string> args_truncated;

  friend bool operator==(const LlmToolCall&, const LlmToolCall&) = default;
};

// A call from the argument text a model produced: the parsed value, or an empty object and the
// parse error when the text is no JSON (typically cut off before its end).
LlmToolCall tool_call_from_argument_text(std::string id, std::string name, std::string_view argument_text);

}  // namespace quillmere::ivra_chat

namespace quillmere::codec {

template <>
struct RecordTraits<ivra_chat::ToolDefinition> {
  using T = ivra_chat::ToolDefinition;
  static constexpr std::string_view name = "ToolDefinition";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("description", &T::description),
      field("parameters", &T::parameters),
  };
};

template <>
struct RecordTraits<ivra_chat::LlmToolCall> {
  using T = ivra_chat::LlmToolCall;
  static constexpr std::string_view name = "LlmToolCall";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("arguments", &T::arguments),
      field("args_truncated", &T::args_truncated).optional(),
  };
};

}  // namespace quillmere::codec
