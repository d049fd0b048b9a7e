// Whitespace trimming shared by the helpers that clean text from users, files and metadata.
// "White space" is the Unicode White_Space set (ASCII blanks and controls \t\n\v\f\r, NEL,
// no-break space, the U+2000 range, line/paragraph separators, ideographic space, ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::utils {

// Whether a code point is Unicode white space (the set above).
bool is_unicode_whitespace(char32_t cp);

std::string_view trim_whitespace(std::string_view text);
std::string_view trim_whitespace_start(std::string_view text);
std::string_view trim_whitespace_end(std::string_view text);

// `text` with the ASCII letters A-Z lowered; every other byte is kept (file extensions, codes).
std::string ascii_lowercase(std::string_view text);

// `text` with every ASCII control character (0x00-0x1F, 0x7F) written as an escape: \n \r \t,
// the others as \xNN. For outside text that goes into a log line, so it can never end the line
// and forge the next record.
std::string escape_control_characters(std::string_view text);

// The code points of `text`; a byte that starts no well-formed character gives U+FFFD.
std::u32string code_points(std::string_view text);

// Whether the code point is a letter or a digit in the Unicode sense (any script).
bool is_unicode_alnum(char32_t cp);

// The words of `text`: its maximal runs of characters that are not white space, in order.
std::vector<std::string_view> split_words(std::string_view text);

// The words of `text` joined by single spaces ("" for a blank text).
std::string collapse_spaces(std::string_view text);

// Number of Unicode scalar values in well-formed UTF-8 text (continuation bytes are not counted).
size_t utf8_char_count(std::string_view text);

}  // namespace quillmere::utils
