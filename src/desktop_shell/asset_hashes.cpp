/*
 * Turns script text into content-security-policy hash sources, finds the inline scripts of a page
 * and picks a media type from a file name. A body returned by inline_scripts is meant to be passed
 * unchanged to csp_sha256_source, because a browser hashes the exact text between the tags and one
 * altered byte gives another digest. The functions keep no state between calls, so their order is
 * free.
 */
#include "desktop_shell/asset_hashes.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace quillmere::desktop_shell {
namespace {

// Changes bytes one for one, so an offset found in the result is valid in the input too;
// inline_scripts relies on this. The unsigned char parameter matters because std::tolower is
// undefined for negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True when the attribute text of a start tag holds a src attribute (a whole attribute name, not
// a part of another name such as data-src).
bool has_src_attribute(std::string_view attributes) {
  std::string attrs = lower(attributes);
  // Tries every occurrence, since an early one may be part of another name: in ` data-src="x"
  // src="y"` the first follows '-' and is passed over, the second follows a space and counts.
  // "srcset" fails the test of what comes after.
  for (std::size_t pos = attrs.find("src"); pos != std::string::npos; pos = attrs.find("src", pos + 1)) {
    bool starts = pos == 0 || std::isspace(static_cast<unsigned char>(attrs[pos - 1]));
    std::size_t after = pos + 3;
    while (after < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[after]))) ++after;
    bool ends = after >= attrs.size() || attrs[after] == '=' || attrs[after] == '/' || attrs[after] == '>';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

std::string csp_sha256_source(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // Base64 writes 4 characters for each started group of 3 bytes: 32 digest bytes make 11 groups,
  // so 44 characters, plus one byte for the NUL that EVP_EncodeBlock appends but leaves out of n.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
  int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string text = lower(html);
  std::size_t pos = 0;
  while ((pos = text.find("<script", pos)) != std::string::npos) {
    std::size_t name_end = pos + 7;
    // "<scripts>" or "<script-x>" is another element.
    if (name_end < text.size() && !std::isspace(static_cast<unsigned char>(text[name_end])) &&
        text[name_end] != '>' && text[name_end] != '/') {
      pos = name_end;
      continue;
    }
    std::size_t tag_end = text.find('>', name_end);
    if (tag_end == std::string::npos) break;
    std::string_view attributes = std::string_view(text).substr(name_end, tag_end - name_end);
    std::size_t body_start = tag_end + 1;
    std::size_t close = text.find("</script", body_start);
    std::size_t body_end = close == std::string::npos ? text.size() : close;
    if (!has_src_attribute(attributes)) {
      // Copied from html and not from the lowered text, which would change the script and its
      // hash.
      scripts.emplace_back(html.substr(body_start, body_end - body_start));
    }
    // Continues after the body even for a script with src, so a "<script" inside script text is
    // not taken for a new element.
    pos = body_end;
  }
  return scripts;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},          {".htm", "text/html"},
      {".js", "text/javascript"},      {".mjs", "text/javascript"},
      {".css", "text/css"},            {".json", "application/json"},
      {".map", "application/json"},    {".svg", "image/svg+xml"},
      {".png", "image/png"},           {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},         {".gif", "image/gif"},
      {".webp", "image/webp"},         {".ico", "image/x-icon"},
      {".avif", "image/avif"},         {".bmp", "image/bmp"},
      {".ttf", "font/ttf"},            {".otf", "font/otf"},
      {".woff", "font/woff"},          {".woff2", "font/woff2"},
      {".mp3", "audio/mpeg"},          {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},           {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},           {".opus", "audio/ogg"},
      {".mp4", "video/mp4"},           {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},    {".mov", "video/quicktime"},
      {".pdf", "application/pdf"},     {".txt", "text/plain"},
      {".md", "text/markdown"},        {".wasm", "application/wasm"},
      {".xml", "application/xml"},     {".csv", "text/csv"},
  };
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext = lower(path.substr(dot));
  for (const auto& [suffix, type] : kTypes) {
    if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace quillmere::desktop_shell
