// How every request of web search and web fetch is made: 30 seconds per request (connecting
// included), at most 5 redirects, gzip asked for and decoded, the browser User-Agent, and an
// answer of status 400 or above taken as a failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http_client/http_client.h"

namespace quillmere::internet_api {

// The request with the conduct's limits; `headers` in the order given ("Accept-Encoding": "gzip"
// added when they set none).
http_client::Request conduct_request(std::string method, std::string url, http_client::Headers headers);

// "HTTP status {code} for {url}", the failure text of an answer of status 400 or above.
std::string status_failure(long status, std::string_view url);

// The query string of `params` ("q=a+b&count=3"): form encoding, in the order given.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& params);

}  // namespace quillmere::internet_api
