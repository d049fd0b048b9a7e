/*
 * Reduces HTML to plain lines of text with patterns and literal replacements, without building a
 * document tree. html_to_text is the main path: it takes the title first, then removes blocks,
 * comments and tags, decodes entities and collapses white space, and each step relies on the ones
 * before it. The character cut, the media type test and the percent decoding stand on their own.
 * The patterns behind the accessor functions are shared and constant.
 */
#include "internet_api/page_text.h"

#include <re2/re2.h>

#include <array>

#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::internet_api {

namespace {

// RE2's \s is ASCII only; pages put no-break and other Unicode spaces between words and tags.
#define QM_UNICODE_SPACE R"([\t\n\x0B\f\r\x{85}\p{Z}])"

const re2::RE2& compiled(const char* pattern) {
  // Never freed: shared by every call for the life of the process.
  return *new re2::RE2(pattern);
}

void replace_all(std::string& text, const re2::RE2& pattern, std::string_view with) {
  re2::RE2::GlobalReplace(&text, pattern, re2::StringPiece(with.data(), with.size()));
}

// The search goes on after the inserted text, so a replacement that contains the searched text, or
// part of it, is not read again in the same pass.
void replace_literal(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

const re2::RE2& title_re() {
  static const re2::RE2& re = compiled(R"((?is)<title[^>]*>(.*?)</title>)");
  return re;
}

// Each entity has one pass, in this order. "&amp;nbsp;" ends as "&nbsp;", because the pass for
// "&nbsp;" is over when "&amp;" is decoded.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kEntities{{
    {"&nbsp;", " "},
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
    {"&quot;", "\""},
    {"&#39;", "'"},
    {"&#x27;", "'"},
    {"&apos;", "'"},
    {"&copy;", "\u00a9"},
    {"&reg;", "\u00ae"},
    {"&mdash;", "\u2014"},
    {"&ndash;", "\u2013"},
    {"&hellip;", "\u2026"},
    {"&laquo;", "\u00ab"},
    {"&raquo;", "\u00bb"},
}};

constexpr std::array<std::string_view, 7> kBlockElements{"script", "style", "noscript", "template",
                                                         "svg",    "head",  "iframe"};

constexpr std::array<std::string_view, 8> kBinaryTypes{"image/",          "video/",          "audio/",
                                                       "application/octet-stream", "application/pdf",
                                                       "application/zip", "application/gzip", "application/x-tar"};

}  // namespace

std::string decode_entities(std::string_view text) {
  std::string out(text);
  for (const auto& [entity, with] : kEntities) replace_literal(out, entity, with);
  return out;
}

const re2::RE2& tag_re() {
  static const re2::RE2& re = compiled(R"(<[^>]+>)");
  return re;
}

const re2::RE2& comment_re() {
  static const re2::RE2& re = compiled(R"((?s)<!--.*?-->)");
  return re;
}

const re2::RE2& nl_re() {
  static const re2::RE2& re = compiled(R"((?i)(</[a-zA-Z][^>]*>|<br)" QM_UNICODE_SPACE R"(*/?>))");
  return re;
}

std::string strip_blocks(std::string_view html) {
  std::string out(html);
  for (std::string_view name : kBlockElements) {
    // The \b keeps "head" from matching "<header>". A block without a closing tag does not match,
    // and its content stays.
    const std::string pattern =
        "(?is)<" + std::string(name) + R"(\b[^>]*>.*?</)" + std::string(name) + QM_UNICODE_SPACE "*>";
    const re2::RE2 block(pattern);
    // A space in place of the block keeps the words on either side of it apart.
    replace_all(out, block, " ");
  }
  return out;
}

std::string extract_title(std::string_view html) {
  // Points into html without copying; the decoding below makes the copy that is returned.
  re2::StringPiece inner;
  if (!re2::RE2::PartialMatch(re2::StringPiece(html.data(), html.size()), title_re(), &inner)) return "";
  // Trimming comes before decoding, so a "&nbsp;" at either end of the title stays as a space.
  return decode_entities(utils::trim_whitespace(std::string_view(inner.data(), inner.size())));
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // The bound includes text.size(), so a last line without a line break is handled like the
  // others; after a final break it is just an empty line, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string words = utils::collapse_spaces(line);
    if (!words.empty()) {
      if (!out.empty()) out += '\n';
      out += words;
    }
    start = end + 1;
  }
  return out;
}

std::pair<std::string, std::string> html_to_text(std::string_view html) {
  // The title must be read from the untouched page, because strip_blocks removes the head that
  // holds it.
  std::string title = extract_title(html);
  std::string text = strip_blocks(html);
  // Comments go before tags: in "<!-- a > b -->" the tag pattern would stop at the first ">" and
  // leave " b -->" in the text.
  replace_all(text, comment_re(), " ");
  // Line ends must be placed while the closing tags are still there; the next step deletes them.
  replace_all(text, nl_re(), "\n");
  replace_all(text, tag_re(), "");
  // Decoded only after the tags are gone, so a written "&lt;b&gt;" stays in the text as "<b>" and
  // is not removed as a tag.
  text = decode_entities(text);
  return {std::move(title), collapse_whitespace(text)};
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  std::size_t cut = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Reached at the first byte of the character after the limit, so no character is split. For
    // "aéb" and a limit of 2, the cut is at byte 3, after "aé". The marker comes on top of the
    // limit.
    if (count == max_chars) {
      cut = i;
      break;
    }
    ++count;
  }
  if (cut == text.size()) return std::string(text);
  std::string out(utils::trim_whitespace_end(text.substr(0, cut)));
  out += kTruncatedMarker;
  return out;
}

bool is_binary_content_type(std::string_view media_type) {
  const std::string lowered = utils::ascii_lowercase(media_type);
  for (std::string_view binary : kBinaryTypes)
    if (lowered.find(binary) != std::string::npos) return true;
  return false;
}

std::optional<unsigned> hex_digit(char byte) {
  if (byte >= '0' && byte <= '9') return static_cast<unsigned>(byte - '0');
  if (byte >= 'a' && byte <= 'f') return static_cast<unsigned>(byte - 'a' + 10);
  if (byte >= 'A' && byte <= 'F') return static_cast<unsigned>(byte - 'A' + 10);
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Needs two characters after the "%", so a cut-off escape such as "%4" at the end is copied as
    // written.
    if (text[i] == '%' && i + 2 < text.size()) {
      auto high = hex_digit(text[i + 1]);
      auto low = hex_digit(text[i + 2]);
      if (high && low) {
        bytes += static_cast<char>(*high * 16 + *low);
        i += 3;
        continue;
      }
    }
    bytes += text[i] == '+' ? ' ' : text[i];
    ++i;
  }
  // Checked only once all the bytes are together, because one character may span several escapes:
  // "%C3%A9" is "é".
  return utils::utf8_lossy(bytes);
}

}  // namespace quillmere::internet_api
