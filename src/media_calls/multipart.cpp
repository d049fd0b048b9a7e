/*
 * Builds multipart/form-data bodies in memory and picks the file name an upload carries.
 * build_multipart first settles on a boundary that none of its parts contains, then appends the
 * parts in the order given and the closing line. It returns the boundary next to the bytes because
 * content_type must announce the very text used in the body. Names pass through quoted_form_name
 * as they are written; upload_file_name only derives a name from a path.
 */
#include "media_calls/multipart.h"

#include <filesystem>
#include <random>

#include <fmt/format.h>

#include "utils/utf8.h"

namespace quillmere::media_calls {

std::string MultipartBody::content_type() const { return "multipart/form-data; boundary=" + boundary; }

std::string quoted_form_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    switch (c) {
      case '"': out += "%22"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

namespace {

bool any_part_contains(const std::vector<FormPart>& parts, std::string_view boundary) {
  for (const FormPart& p : parts) {
    if (p.bytes.find(boundary) != std::string::npos) return true;
    if (p.filename && p.filename->find(boundary) != std::string::npos) return true;
    if (p.name.find(boundary) != std::string::npos) return true;
  }
  return false;
}

// Each try appends 32 hex digits to the wanted text itself, not to the previous try, so the length
// stays fixed however often the loop runs.
std::string safe_boundary(std::string_view wanted, const std::vector<FormPart>& parts) {
  std::string boundary(wanted);
  if (!any_part_contains(parts, boundary)) return boundary;
  std::random_device seed;
  std::mt19937_64 random(seed());
  do {
    boundary = fmt::format("{}{:016x}{:016x}", wanted, random(), random());
  } while (any_part_contains(parts, boundary));
  return boundary;
}

}  // namespace

MultipartBody build_multipart(std::string_view boundary, const std::vector<FormPart>& parts) {
  MultipartBody body{.boundary = safe_boundary(boundary, parts), .bytes = {}};
  // Only a size estimate to avoid regrowing: 8 covers the closing line's six extra characters, and
  // 160 per part stands for header text. A longer file name merely makes the string grow.
  std::size_t size = body.boundary.size() + 8;
  for (const FormPart& p : parts) size += p.bytes.size() + p.name.size() + body.boundary.size() + 160;
  body.bytes.reserve(size);
  for (const FormPart& p : parts) {
    body.bytes += "--" + body.boundary + "\r\n";
    body.bytes += "Content-Disposition: form-data; name=" + quoted_form_name(p.name);
    if (p.filename) body.bytes += "; filename=" + quoted_form_name(*p.filename);
    body.bytes += "\r\n";
    if (p.content_type) body.bytes += "Content-Type: " + *p.content_type + "\r\n";
    body.bytes += "\r\n";
    body.bytes += p.bytes;
    body.bytes += "\r\n";
  }
  body.bytes += "--" + body.boundary + "--\r\n";
  return body;
}

std::string upload_file_name(std::string_view path, std::string_view fallback) {
  // A trailing "/" or "/." names the folder before it, as a path's last component does.
  std::string trimmed(path);
  // "a/b/." becomes "a/b" and yields "b". The size check leaves a lone "/" alone; it has no last
  // component, so the fallback is used.
  while (trimmed.size() > 1 && (trimmed.ends_with('/') || trimmed.ends_with("/."))) {
    trimmed.resize(trimmed.size() - (trimmed.ends_with('/') ? 1 : 2));
  }
  const std::string name = std::filesystem::path(trimmed).filename().string();
  if (name.empty() || name == "." || name == ".." || !utils::is_valid_utf8(name)) return std::string(fallback);
  return name;
}

}  // namespace quillmere::media_calls
