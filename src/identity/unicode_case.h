// Case mapping of contact values and network names: each code point mapped on its own (the
// locale's simple mapping), so an address compares the same however it was typed.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::identity {

std::string unicode_lowercase(std::string_view text);
// The text with its first code point upper-cased and the rest unchanged.
std::string upper_first(std::string_view text);

}  // namespace quillmere::identity
