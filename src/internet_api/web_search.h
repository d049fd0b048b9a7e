// One web search with the active provider: the Brave web-search API or the Serper search API
// (JSON, keyed) or the DuckDuckGo HTML results page (no key; its result links picked out of the
// page). At most the requested number of results, each a title, an address and a snippet, in the
// provider's order. The settings and keys are read on every search; nothing is retried and a
// failed provider is not replaced by another.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "codec/record.h"
#include "internet_api/settings.h"
#include "utils/result.h"

namespace quillmere::internet_api {

struct SearchResult {
  std::string title;
  std::string url;
  std::string snippet;
};

struct WebSearchOutput {
  std::string provider;  // "brave", "serper" or "duckduckgo"
  std::string query;
  std::vector<SearchResult> results;
};

// The count is `max_results` when given, else the stored one, clamped to 1..20.
Result<WebSearchOutput> web_search(std::string_view query, std::optional<std::uint32_t> max_results,
                                   std::stop_token stop = {});

// One provider each; `count` is already clamped.
Result<WebSearchOutput> brave_search(const SearchHosts& hosts, std::string_view query, std::uint32_t count,
                                     std::stop_token stop = {});
Result<WebSearchOutput> serper_search(const SearchHosts& hosts, std::string_view query, std::uint32_t count,
                                      std::stop_token stop = {});
Result<WebSearchOutput> ddg_search(const SearchHosts& hosts, std::string_view query, std::uint32_t count,
                                   std::stop_token stop = {});

// The results of a DuckDuckGo HTML page: each "result__a" link with a title and an address,
// paired with the "result__snippet" at the same position among all links.
std::vector<SearchResult> ddg_parse(std::string_view html, std::uint32_t count);

// The target of a result link: the percent-decoded "uddg=" parameter when there is one, a
// scheme-relative "//host/path" given "https:", any other href as it is.
std::string extract_ddg_url(std::string_view href);

// The settings screen's test: a search for "Quillmere" with 3 results.
Result<WebSearchOutput> internet_test_search();

}  // namespace quillmere::internet_api

namespace quillmere::codec {

template <>
struct RecordTraits<internet_api::SearchResult> {
  using T = internet_api::SearchResult;
  static constexpr std::string_view name = "SearchResult";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("url", &T::url), field("snippet", &T::snippet)};
};

template <>
struct RecordTraits<internet_api::WebSearchOutput> {
  using T = internet_api::WebSearchOutput;
  static constexpr std::string_view name = "WebSearchOutput";
  static constexpr auto fields =
      std::tuple{field("provider", &T::provider), field("query", &T::query), field("results", &T::results)};
};

}  // namespace quillmere::codec
