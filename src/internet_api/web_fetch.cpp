/*
 * Fetches one page with a GET and turns it into bounded text. Control narrows step by step: the
 * status and media type are judged on the open stream, and only then is the body read, repaired to
 * UTF-8, cleaned and cut. Each failure returns early with a message, so a filled output means
 * every step succeeded.
 */
#include "internet_api/web_fetch.h"

#include <algorithm>

#include <fmt/format.h>

#include "internet_api/conduct.h"
#include "internet_api/page_text.h"
#include "internet_api/settings.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::internet_api {

Result<WebFetchOutput> web_fetch(const std::string& url, std::optional<std::size_t> max_chars, std::stop_token stop) {
  auto request = conduct_request(
      "GET", url,
      {{"User-Agent", std::string(kBrowserUserAgent)},
       {"Accept", "text/html,application/xhtml+xml,text/plain,application/json,application/xml,*/*;q=0.8"}});
  request.public_only = true;
  request.max_body_bytes = kMaxFetchBodyBytes;
  auto stream = http_client::open_stream(request, stop);
  if (!stream) return fail(fmt::format("Fetch failed: {}", stream.error().message));
  if ((*stream)->status() >= 400)
    return fail(fmt::format("Fetch failed: {}", status_failure((*stream)->status(), url)));

  std::string media_type = "text/plain";
  // Parameters are dropped: "text/html; charset=utf-8" gives "text/html". Without a ";" find
  // returns npos and substr keeps the whole value.
  if (auto header = (*stream)->header("content-type")) media_type = std::string(header->substr(0, header->find(';')));
  // Refused from the headers: the body of an image or archive is never read.
  if (is_binary_content_type(media_type))
    return fail(fmt::format("Refusing to fetch binary content of type '{}'. Provide a text or HTML URL.", media_type));

  auto bytes = (*stream)->read_all(stop, kMaxFetchBodyBytes);
  if (!bytes) return fail(fmt::format("Failed to read body: {}", bytes.error().message));
  const std::string body = utils::utf8_lossy(*bytes);

  // No value gives 16000, 50000 is lowered to 32000, and 500 stays 500.
  const std::size_t limit = std::min(max_chars.value_or(kDefaultFetchChars), kMaxFetchChars);
  WebFetchOutput out;
  out.url = url;
  out.final_url = (*stream)->final_url();
  out.content_type = media_type;
  // A substring test, so "application/xhtml+xml" takes this branch while "application/json" is
  // only trimmed and cut.
  if (media_type.find("html") != std::string::npos || media_type.find("xml") != std::string::npos) {
    auto [title, text] = html_to_text(body);
    out.title = std::move(title);
    out.text = truncate_chars(text, limit);
  } else {
    out.text = truncate_chars(utils::trim_whitespace(body), limit);
  }
  out.length = utils::utf8_char_count(out.text);
  return out;
}

}  // namespace quillmere::internet_api
