/*
 * Builds the parts that search and fetch requests share: the request with its limits, the failure
 * text for a status, and the encoded query string. Nothing is sent from here.
 */
#include "internet_api/conduct.h"

#include <fmt/format.h>

namespace quillmere::internet_api {

using namespace std::chrono_literals;

http_client::Request conduct_request(std::string method, std::string url, http_client::Headers headers) {
  http_client::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  bool has_encoding = false;
  // Header names are compared without regard to ASCII case, so a caller's "accept-encoding" is
  // respected and no second one is added.
  for (const auto& [name, value] : headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "accept-encoding") has_encoding = true;
  }
  if (!has_encoding) headers.emplace_back("Accept-Encoding", "gzip");
  r.headers = std::move(headers);
  r.connect_timeout = 30s;
  r.total_timeout = 30s;
  r.idle_timeout = 30s;
  r.max_redirects = 5;
  r.decode_compressed = true;
  return r;
}

std::string status_failure(long status, std::string_view url) {
  return fmt::format("HTTP status {} for {}", status, url);
}

std::string query_string(const std::vector<std::pair<std::string, std::string>>& params) {
  auto encode = [](std::string_view text) {
    std::string out;
    // Bytes are taken as unsigned so that those above 0x7F format as two hex digits: "é" becomes
    // "%C3%A9", and "a&b" becomes "a%26b".
    for (unsigned char c : text) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  // No leading "?" is added, and an empty list gives an empty string.
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

}  // namespace quillmere::internet_api
