// Unicode lower-casing of names shown in the interface, for sorting them.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::user {

// The code points of well-formed UTF-8 `text`, each lower-cased (simple case mapping).
std::u32string unicode_lower(std::string_view text);

}  // namespace quillmere::user
