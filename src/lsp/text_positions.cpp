/*
 * Converts between file paths and file URIs, splits text into lines, and translates between byte
 * and UTF-16 offsets within one line. The two offset functions step through UTF-8 by the same
 * lead-byte rule, so they agree on where characters begin. No state is kept between calls.
 */
#include "lsp/text_positions.h"

#include <algorithm>

namespace quillmere::lsp {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  // Continuation bytes and values from 0xF8 up count as one byte, so a scan over malformed text
  // still moves forward.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string path_to_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + path.size());
  for (unsigned char c : path) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::string(uri);
  uri.remove_prefix(kScheme.size());
  std::string out;
  out.reserve(uri.size());
  for (std::size_t i = 0; i < uri.size(); ++i) {
    // Both digits must lie inside the text: in "a%4" the '%' is at 1, and 1 + 2 is not below 3, so
    // it is copied as it stands.
    if (uri[i] == '%' && i + 2 < uri.size()) {
      int hi = hex_value(uri[i + 1]);
      int lo = hex_value(uri[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(uri[i]);
  }
  return out;
}

// The views point into `text` and are valid only while its storage lives.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

std::size_t byte_offset_of_utf16(std::string_view line, std::uint32_t units) {
  std::size_t i = 0;
  std::uint32_t counted = 0;
  while (i < line.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(line[i]));
    if (i + len > line.size()) len = 1;
    // Four bytes become a surrogate pair, two units. For 'a' and a four-byte character, `units` 2
    // returns byte 1, because 1 + 2 exceeds 2.
    std::uint32_t width = len == 4 ? 2 : 1;
    if (counted + width > units) break;
    counted += width;
    i += len;
  }
  return i;
}

std::uint32_t utf16_length(std::string_view line, std::size_t bytes) {
  std::uint32_t units = 0;
  std::size_t i = 0;
  bytes = std::min(bytes, line.size());
  // A `bytes` that ends inside a character counts it whole: one byte into a four-byte character
  // gives 2.
  while (i < bytes) {
    std::size_t len = sequence_length(static_cast<unsigned char>(line[i]));
    if (i + len > line.size()) len = 1;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

}  // namespace quillmere::lsp
