// multipart/form-data bodies, built whole in memory.
//
// Field and file names are written inside double quotes with '"', CR and LF percent-encoded
// (%22, %0D, %0A), as browsers send them, so a name cannot end its parameter or its header line.
// The boundary is the caller's usual text when no part contains it; otherwise a random suffix is
// added until none does, so a file's bytes can never close the body early.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::media_calls {

struct FormPart {
  std::string name;
  std::optional<std::string> filename;  // a file part when present
  std::optional<std::string> content_type;
  std::string bytes;
};

struct MultipartBody {
  std::string boundary;
  std::string bytes;
  // "multipart/form-data; boundary=<boundary>"
  std::string content_type() const;
};

// Each part: "--" boundary CRLF, its Content-Disposition (and Content-Type) lines, CRLF, its
// bytes, CRLF; then "--" boundary "--" CRLF.
MultipartBody build_multipart(std::string_view boundary, const std::vector<FormPart>& parts);

// `name` with '"', CR and LF percent-encoded.
std::string quoted_form_name(std::string_view name);

// The last component of `path` when it has one that is valid UTF-8 (not empty, ".", ".." or a
// root), else `fallback`.
std::string upload_file_name(std::string_view path, std::string_view fallback);

}  // namespace quillmere::media_calls
