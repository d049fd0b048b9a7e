// Where an answer carries the model's reasoning: a separate message field, a list of typed
// content chunks (thinking and text), or text that opens with a <think>...</think> section.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillmere::chat_engine {

// The content of an earlier assistant step carrying its reasoning back: null, a string, or a
// chunk list [thinking chunk, text chunk?]. Empty texts count as absent.
nlohmann::json mistral_rebuild_content(const std::optional<std::string>& reasoning,
                                       const std::optional<std::string>& content);

// (reasoning, answer) of a content value: a string is all answer; a chunk list gives its
// thinking chunks' inner texts and its text chunks' texts, each concatenated; anything else
// gives two empty texts.
std::pair<std::string, std::string> split_mistral_content(const nlohmann::json& content);

// A leading "<think>" section closed by "</think>": (its inner text, the text after it);
// otherwise (none, the whole text). Nothing is trimmed.
std::pair<std::optional<std::string>, std::string> split_think_tagged_content(std::string_view text);

// The object's "reasoning_content" text, else its "reasoning" text, else none.
std::optional<std::string> extract_reasoning_delta(const nlohmann::json& object);

}  // namespace quillmere::chat_engine
