/*
 * Builds the two tag strings from a name and looks for each in turn, giving offsets into the text
 * rather than a copy.
 */
#include "stream_turn/tag_span.h"

#include <string>

#include "chat_store/session_paths.h"

namespace quillmere::stream_turn {

std::optional<std::pair<std::size_t, std::size_t>> tag_span(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto at = chat_store::find_ascii_ci(text, open);
  if (!at) return std::nullopt;
  const std::size_t start = *at + open.size();
  const auto end = chat_store::find_ascii_ci(text.substr(start), close);
  // The second search ran on the tail, so its offset is rebased: in "<a>hi</a>" start is 3 and
  // *end is 2, which gives {3, 5}.
  return std::pair{start, end ? start + *end : text.size()};
}

}  // namespace quillmere::stream_turn
