// The inner text of a tagged section in a model's answer ("<summary>...</summary>"), found with
// ASCII letters compared regardless of case: the byte span after the first opening tag up to the
// first closing tag after it, or to the end of the text when none follows; nothing without an
// opening tag. The compaction of a session cuts its summary and handoff sections out with it.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace quillmere::stream_turn {

std::optional<std::pair<std::size_t, std::size_t>> tag_span(std::string_view text, std::string_view tag);

}  // namespace quillmere::stream_turn
