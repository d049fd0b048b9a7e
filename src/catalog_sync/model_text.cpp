/*
 * Derives display labels and lower-cased forms from model ids, and offers the substring test used
 * on them.
 */
#include "catalog_sync/model_text.h"

#include "identity/unicode_case.h"
#include "utils/text.h"

namespace quillmere::catalog_sync {

std::string label_from_id(std::string_view id) {
  if (auto slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
  std::string spaced(id);
  // Hyphens become spaces first, so that split_words breaks at both and runs of them leave no gaps
  // in the label.
  for (char& ch : spaced)
    if (ch == '-') ch = ' ';
  std::string out;
  for (std::string_view word : utils::split_words(spaced)) {
    if (!out.empty()) out += ' ';
    out += identity::upper_first(word);
  }
  return out;
}

std::string lower_id(std::string_view id) { return identity::unicode_lowercase(id); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace quillmere::catalog_sync
