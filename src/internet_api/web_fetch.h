// One web page read for an agent: its readable text (and title, for HTML and XML), cut to a
// number of characters with a visible marker. Only public addresses are reached, on every
// redirect hop (http_client's public_only); binary media types are refused from the answer's
// headers, before any of the body is read; the body is counted after decoding and refused past
// 10 MiB.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::internet_api {

inline constexpr std::size_t kDefaultFetchChars = 16000;
inline constexpr std::size_t kMaxFetchChars = 32000;
inline constexpr std::size_t kMaxFetchBodyBytes = 10'485'760;

struct WebFetchOutput {
  std::string url;        // as the caller passed it
  std::string final_url;  // the address that answered, after any redirects
  std::string title;      // "" unless HTML or XML
  std::string text;
  std::string content_type;  // the Content-Type up to its first ";", as sent; "text/plain" when absent
  std::size_t length = 0;    // characters of `text`
};

Result<WebFetchOutput> web_fetch(const std::string& url, std::optional<std::size_t> max_chars,
                                 std::stop_token stop = {});

}  // namespace quillmere::internet_api

namespace quillmere::codec {

template <>
struct RecordTraits<internet_api::WebFetchOutput> {
  using T = internet_api::WebFetchOutput;
  static constexpr std::string_view name = "WebFetchOutput";
  static constexpr auto fields = std::tuple{
      field("url", &T::url),   field("final_url", &T::final_url),       field("title", &T::title),
      field("text", &T::text), field("content_type", &T::content_type), field("length", &T::length),
  };
};

}  // namespace quillmere::codec
