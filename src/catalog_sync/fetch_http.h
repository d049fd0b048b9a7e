// The requests of the model-list fetchers: a GET of one URL that waits no longer than the
// per-request limit or what is left of the run, brings at most kListBodyLimit bytes, stops when
// the run is stopped, and answers the body of a 2xx answer or one line saying what went wrong
// (the key is never part of it).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "catalog_sync/sync_run.h"
#include "codec/codec.h"
#include "http_client/http_client.h"
#include "utils/result.h"

namespace quillmere::catalog_sync {

inline constexpr std::chrono::seconds kRequestLimit{60};
inline constexpr std::size_t kListBodyLimit = std::size_t{16} << 20;

// Where a fetcher sends its requests: the API's scheme and host (a setting; tests point it at a
// loopback server) and, for tests, the CA file to trust.
struct FetchEndpoint {
  std::string api_host;
  std::optional<std::string> ca_file;
};

struct ListAnswer {
  long status = 0;
  std::string body;
  http_client::Headers headers;
};

// The answer of any status, or the transport's error text. `request_limit` caps this one
// request below kRequestLimit where a provider's own limit is shorter.
Result<ListAnswer> get_list(const FetchContext& context, const FetchEndpoint& endpoint, std::string_view path_and_query,
                            http_client::Headers headers, const std::string& secret,
                            std::chrono::milliseconds request_limit = kRequestLimit);

// The body of a 2xx answer; "HTTP <status>" for any other.
Result<std::string> get_list_body(const FetchContext& context, const FetchEndpoint& endpoint,
                                  std::string_view path_and_query, http_client::Headers headers,
                                  const std::string& secret, std::chrono::milliseconds request_limit = kRequestLimit);

// A 2xx answer read as T. Errors: "<brand> fetch: <e>" (transport, status), "<brand> parse: <e>".
template <class T>
Result<T> get_record(const FetchContext& context, const FetchEndpoint& endpoint, std::string_view path_and_query,
                     http_client::Headers headers, const std::string& secret, std::string_view brand,
                     std::chrono::milliseconds request_limit = kRequestLimit) {
  auto body = get_list_body(context, endpoint, path_and_query, std::move(headers), secret, request_limit);
  if (!body) return fail(fmt::format("{} fetch: {}", brand, body.error()));
  auto record = codec::decode_text<T>(*body);
  if (!record) return fail(fmt::format("{} parse: {}", brand, record.error()));
  return record;
}

// The key of the provider (its environment variable, then the secret store), or nothing; why
// there is none is not shown.
std::optional<std::string> provider_key(std::string_view provider_id);
http_client::Headers bearer_header(const std::string& key);

// `text` for a URL's query: every byte other than A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode(std::string_view text);

// Sleeps `wait` unless the run is stopped first or the pause would end past the run's deadline;
// false in those cases (at once, without sleeping out the rest).
bool pause_in_run(const FetchContext& context, std::chrono::milliseconds wait);

// The first `n` Unicode characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace quillmere::catalog_sync
