// The texts of decode errors, in one place so that every record words them alike.
//
//   invalid_type("integer `5`", "a string")     -> "invalid type: integer `5`, expected a string"
//   invalid_value("integer `-1`", "u64")         -> "invalid value: integer `-1`, expected u64"
//   invalid_length(2, "struct ChatMessage with 21 elements")
//                                                -> "invalid length 2, expected struct ChatMessage ..."
//   missing_field("content")                     -> "missing field `content`"
//   duplicate_field("role")                      -> "duplicate field `role`"
//   unknown_variant("user", {"assistant","tool"}) -> "unknown variant `user`, expected `assistant` or `tool`"
//
// The found_* helpers give the first half ("what was met") for scalars; errors read from JSON
// text get " at line L column C" appended by the text reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::codec {

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view tag, std::span<const std::string_view> expected);

// "struct ChatMessage with 21 elements", "struct AgentReferenceInput with 1 element".
std::string record_length_text(std::string_view struct_word, std::string_view name, std::size_t fields);

std::string found_bool(bool b);
std::string found_int(std::int64_t i);
std::string found_uint(std::uint64_t u);
std::string found_float(double d);
std::string found_string(std::string_view s);
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";

}  // namespace quillmere::codec
