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

#include "catalog_sync/sync_run.h"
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

// The answer of any status, or the transport's error text.
Result<ListAnswer> get_list(const FetchContext& context, const FetchEndpoint& endpoint, std::string_view path_and_query,
                            http_client::Headers headers, const std::string& secret);

// The body of a 2xx answer; "HTTP <status>" for any other.
Result<std::string> get_list_body(const FetchContext& context, const FetchEndpoint& endpoint,
                                  std::string_view path_and_query, http_client::Headers headers,
                                  const std::string& secret);

// The first `n` Unicode characters of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace quillmere::catalog_sync
