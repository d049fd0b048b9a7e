/*
 * Turns a request URI into its parts and decodes percent escapes, reporting bad input as an error
 * result. Splitting leaves escapes as they are, so decoding a part afterwards cannot create new
 * separators. The functions share no state.
 */
#include "desktop_shell/scheme_request.h"

namespace quillmere::desktop_shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A missing digit counts as -1, so an escape cut off by the end fails; "%2F" gives 2 * 16 +
      // 15 = 47, "/".
      int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return fail("malformed escape in request path");
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Catches raw NUL bytes as well as "%00".
    if (c == '\0') return fail("NUL byte in request path");
    out += c;
  }
  return out;
}

Result<SplitUri> split_uri(std::string_view uri) {
  SplitUri parts;
  std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return fail("not an absolute URI");
  parts.scheme = std::string(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 3);
  // The fragment goes first, so a "?" inside it never starts a query.
  std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  std::size_t path_start = rest.find_first_of("/?");
  parts.host = std::string(rest.substr(0, path_start));
  if (path_start == std::string_view::npos) {
    parts.path = "/";
    return parts;
  }
  rest = rest.substr(path_start);
  std::size_t question = rest.find('?');
  parts.path = std::string(rest.substr(0, question));
  if (parts.path.empty()) parts.path = "/";
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
  return parts;
}

SchemeResponse text_response(int status, std::string text) {
  SchemeResponse r;
  r.status = status;
  r.mime_type = "text/plain";
  r.body = std::move(text);
  return r;
}

}  // namespace quillmere::desktop_shell
