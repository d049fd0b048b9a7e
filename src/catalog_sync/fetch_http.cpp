/*
 * Supplies what the provider fetchers share: bounded GET requests, key lookup, header and query
 * encoding, interruptible pauses and text shortening. Requests and pauses both obey the deadline
 * and stop token in the run's context, so one slow provider cannot outlast the run. get_list hands
 * back whatever status arrived, for callers that react to particular ones, while get_list_body
 * builds on it and accepts only 2xx.
 */
#include "catalog_sync/fetch_http.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "codec/utf8.h"
#include "providers/api_keys.h"

namespace quillmere::catalog_sync {

// Fails only when time is up or the request itself fails. An HTTP error status is a normal answer
// here, which lets the fal.ai fetcher see a 429 and retry.
Result<ListAnswer> get_list(const FetchContext& context, const FetchEndpoint& endpoint, std::string_view path_and_query,
                            http_client::Headers headers, const std::string& secret,
                            std::chrono::milliseconds request_limit) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(context.deadline - steady_clock::now());
  if (left <= milliseconds(0)) return fail(std::string(kSyncOutOfTime));
  http_client::Request request;
  request.url = endpoint.api_host + std::string(path_and_query);
  request.headers = std::move(headers);
  // The tightest of three limits applies: the general one, the caller's and the time left in the
  // run. With 3 seconds left, no request may take longer than 3 seconds, and the connect and idle
  // limits below are lowered to fit.
  request.total_timeout = std::min<milliseconds>(std::min<milliseconds>(kRequestLimit, request_limit), left);
  request.connect_timeout = std::min(request.connect_timeout, request.total_timeout);
  request.idle_timeout = std::min(request.idle_timeout, request.total_timeout);
  request.max_body_bytes = kListBodyLimit;
  request.ca_file = endpoint.ca_file;
  if (!secret.empty()) request.secrets.push_back(secret);
  auto response = http_client::perform(request, context.stop);
  if (!response) return fail(response.error().message);
  return ListAnswer{response->status, std::move(response->body), std::move(response->headers)};
}

Result<std::string> get_list_body(const FetchContext& context, const FetchEndpoint& endpoint,
                                  std::string_view path_and_query, http_client::Headers headers,
                                  const std::string& secret, std::chrono::milliseconds request_limit) {
  auto answer = get_list(context, endpoint, path_and_query, std::move(headers), secret, request_limit);
  if (!answer) return fail(std::move(answer.error()));
  if (answer->status < 200 || answer->status >= 300) return fail(fmt::format("HTTP {}", answer->status));
  return std::move(answer->body);
}

std::optional<std::string> provider_key(std::string_view provider_id) {
  auto key = providers::get_provider_api_key_from_store(provider_id);
  if (!key) return std::nullopt;
  return std::move(*key);
}

http_client::Headers bearer_header(const std::string& key) { return {{"Authorization", fmt::format("Bearer {}", key)}}; }

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Bytes must be unsigned here, or those above 0x7F could give a negative index into kHex. A '/'
  // (0x2F) has the halves 2 and F and becomes "%2F".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Returns true only after the full wait. A wait that would end past the deadline is refused at
// once, without sleeping.
bool pause_in_run(const FetchContext& context, std::chrono::milliseconds wait) {
  if (std::chrono::steady_clock::now() + wait > context.deadline) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token stop = context.stop;
  // Nothing notifies this local condition variable and the predicate is always false, so only the
  // timeout or a stop request ends the wait.
  cv.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

// Counts UTF-8 characters, not bytes, so a cut never splits one. For "héllo" and n = 2 it steps
// over one byte, then two, and returns the three bytes of "hé".
std::string first_chars(std::string_view text, std::size_t n) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  const auto* p = s;
  for (std::size_t count = 0; p < end && count < n; ++count) {
    ++p;
    while (p < end && codec::is_utf8_continuation(*p)) ++p;
  }
  return std::string(text.substr(0, static_cast<std::size_t>(p - s)));
}

}  // namespace quillmere::catalog_sync
