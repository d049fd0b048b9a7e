// UTF-8 validity test for text that arrives as raw bytes (environment, files, peers).
#pragma once

#include <string>
#include <string_view>

namespace quillmere::utils {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace quillmere::utils

namespace quillmere::utils {

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same, taking over the buffer when it is well-formed already.
std::string utf8_lossy(std::string&& bytes);

}  // namespace quillmere::utils
