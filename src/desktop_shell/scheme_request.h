// Percent-decoding of request paths, and the plain response that the scheme handlers produce
// before the shell hands it to the web view.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/result.h"

namespace quillmere::desktop_shell {

struct SchemeResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// "%2F" -> "/"; an error for a malformed escape or a decoded NUL byte ("+" stays "+").
Result<std::string> percent_decode(std::string_view text);

// The path part of "<scheme>://<host><path>?<query>#<fragment>" ("/" when it is empty), and the
// query without its "?" (empty when there is none).
struct SplitUri {
  std::string scheme;
  std::string host;
  std::string path;
  std::string query;
};
Result<SplitUri> split_uri(std::string_view uri);

// A plain-text error response.
SchemeResponse text_response(int status, std::string text);

}  // namespace quillmere::desktop_shell
