// Readable text out of outside HTML and text: the entity decoder, the tag and page patterns,
// the page-to-text conversion of a fetch, the character cut with its marker, the binary media
// types a fetch refuses, and the percent decoding of result links. Pure functions; the shared
// patterns are compiled once, on first use, safely from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace re2 {
class RE2;
}

namespace quillmere::internet_api {

// Sent by every search and fetch request.
inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 "
    "Quillmere-Desktop/1.0";

// Appended to a text cut at its limit.
inline constexpr std::string_view kTruncatedMarker = "\u2026 [truncated]";

// The fifteen named and numeric entities pages use most, each one plain replace-all in a fixed
// order ("&amp;" second, so "&amp;lt;" ends up as "<"); every other entity stays as written.
std::string decode_entities(std::string_view text);

// `<[^>]+>`: any tag.
const re2::RE2& tag_re();
// Comments, with line breaks inside them.
const re2::RE2& comment_re();
// A closing tag or a br tag: each ends a line of the text.
const re2::RE2& nl_re();

// The HTML without its script, style, noscript, template, svg, head and iframe blocks, in that
// order; each block ends at its first closing tag.
std::string strip_blocks(std::string_view html);

// The first <title>'s text, trimmed, then entity-decoded; "" when there is none.
std::string extract_title(std::string_view html);

// One space between words, each line trimmed, empty lines dropped ("\r\n" counts as a break).
std::string collapse_whitespace(std::string_view text);

// The page's title and readable text: the title from the page as received, then blocks,
// comments and tags removed (a closing tag or br ends a line), entities decoded, white space
// collapsed.
std::pair<std::string, std::string> html_to_text(std::string_view html);

// `text` when it has at most `max_chars` characters; else its first `max_chars` characters with
// trailing white space removed, followed by the marker.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// Whether a media type names binary content (images, audio, video, archives, PDF, raw bytes),
// compared without regard to ASCII case.
bool is_binary_content_type(std::string_view media_type);

// The value of a hex digit, or none.
std::optional<unsigned> hex_digit(char byte);

// "%XX" escapes decoded and "+" read as a space; an escape that is not two hex digits stays as
// written; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view text);

}  // namespace quillmere::internet_api
