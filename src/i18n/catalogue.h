// The rows of the message catalogue: one key with its text in each catalogue locale.
// Internal to the i18n module; callers translate through messages.h.
#pragma once

#include <span>
#include <string_view>

namespace quillmere::i18n {

struct CatalogueRow {
  std::string_view key;
  std::string_view en;
  std::string_view fr;
  std::string_view it;
  std::string_view de;
  std::string_view es;
};

std::span<const CatalogueRow> catalogue_rows();

}  // namespace quillmere::i18n
