// Encoding one Unicode code point as UTF-8, for code that builds text from code points (the JSON
// reader's escapes, case folding of names).
#pragma once

#include <string>

namespace quillmere::codec {

// Appends the 1- to 4-byte UTF-8 form of `cp`. The caller passes a scalar value (at most
// U+10FFFF, no surrogate); nothing is checked here.
void append_utf8(std::string& out, char32_t cp);

}  // namespace quillmere::codec
