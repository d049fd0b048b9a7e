/*
 * Runs a web search against one provider and maps its answer to a common result list. web_search
 * picks the provider and count from the settings, then hands over to one provider function. The
 * two keyed providers get a key, send through request_body and decode JSON into the optional-field
 * structs; DuckDuckGo needs no key and has its HTML page matched with regular expressions instead.
 * Errors travel back as Result failures whose text names the step that failed. An empty result
 * list is a success for the JSON providers but a failure for DuckDuckGo.
 */
#include "internet_api/web_search.h"

#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internet_api/conduct.h"
#include "internet_api/page_text.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::internet_api {

// The parts of the providers' answers that are read; a missing key or null is absent, a key of
// another kind makes the answer unreadable.
struct BraveResult {
  std::optional<std::string> title, url, description;
};
// Both levels are optional, so an answer without "web" and one whose "web" lacks "results" decode
// alike and end as an empty list.
struct BraveWeb {
  std::optional<std::vector<BraveResult>> results;
};
struct BraveResponse {
  std::optional<BraveWeb> web;
};
struct SerperResult {
  std::optional<std::string> title, link, snippet;
};
struct SerperResponse {
  std::optional<std::vector<SerperResult>> organic;
};

}  // namespace quillmere::internet_api

namespace quillmere::codec {

template <>
struct RecordTraits<internet_api::BraveResult> {
  using T = internet_api::BraveResult;
  static constexpr std::string_view name = "BraveResult";
  // The member names double as the JSON keys to read, and each is optional so that one incomplete
  // result does not fail the whole answer.
  static constexpr auto fields = std::tuple{field("title", &T::title).optional(), field("url", &T::url).optional(),
                                            field("description", &T::description).optional()};
};
template <>
struct RecordTraits<internet_api::BraveWeb> {
  using T = internet_api::BraveWeb;
  static constexpr std::string_view name = "BraveWeb";
  static constexpr auto fields = std::tuple{field("results", &T::results).optional()};
};
template <>
struct RecordTraits<internet_api::BraveResponse> {
  using T = internet_api::BraveResponse;
  static constexpr std::string_view name = "BraveResponse";
  static constexpr auto fields = std::tuple{field("web", &T::web).optional()};
};
template <>
struct RecordTraits<internet_api::SerperResult> {
  using T = internet_api::SerperResult;
  static constexpr std::string_view name = "SerperResult";
  static constexpr auto fields = std::tuple{field("title", &T::title).optional(), field("link", &T::link).optional(),
                                            field("snippet", &T::snippet).optional()};
};
template <>
struct RecordTraits<internet_api::SerperResponse> {
  using T = internet_api::SerperResponse;
  static constexpr std::string_view name = "SerperResponse";
  static constexpr auto fields = std::tuple{field("organic", &T::organic).optional()};
};

}  // namespace quillmere::codec

namespace quillmere::internet_api {

namespace {

// Given to ddg_search's request and again to its read_all, so both steps work with the same limit.
constexpr std::size_t kMaxPageBytes = 10'485'760;
constexpr std::string_view kDisabled = "Web search is disabled in Settings \u2192 Plugins \u2192 Internet.";

// The answer of a keyed service's request, or "{prefix}: {why}".
Result<std::string> request_body(http_client::Request request, std::string_view prefix, std::stop_token stop) {
  const std::string url = request.url;
  auto response = http_client::perform(request, stop);
  if (!response) return fail(fmt::format("{}: {}", prefix, response.error().message));
  // The failure text passes through redact with the request's own secrets, so a caller has to fill
  // request.secrets before calling; brave_search and serper_search both do.
  if (response->status >= 400)
    return fail(fmt::format("{}: {}", prefix, http_client::redact(status_failure(response->status, url), request.secrets)));
  // The body is a member of a local object, which a plain return would copy; the move hands over
  // its buffer.
  return std::move(response->body);
}

// Tags are removed before entities are decoded. In the other order, escaped text such as
// "&lt;b&gt;" would become "<b>" and then be deleted as markup. Trimming comes last, so blanks
// left at the ends by either step go too, and a fragment of tags alone ends up empty.
std::string clean_fragment(std::string_view html) {
  std::string text(html);
  re2::RE2::GlobalReplace(&text, tag_re(), "");
  return std::string(utils::trim_whitespace(decode_entities(text)));
}

}  // namespace

Result<WebSearchOutput> web_search(std::string_view query, std::optional<std::uint32_t> max_results,
                                   std::stop_token stop) {
  auto settings = load_internet_settings();
  if (!settings) return fail(std::move(settings.error()));
  const std::string provider = resolve_active_provider(*settings);
  // Checked before the hosts are loaded or a key is looked up, so a disabled search ends here
  // without any request.
  if (provider == "none") return fail(std::string(kDisabled));
  // A count of 0 becomes 1 and 50 becomes 20. The stored setting passes through the same clamp, so
  // the provider functions can rely on 1 to 20 whatever its source.
  const std::uint32_t count = std::clamp<std::uint32_t>(max_results.value_or(settings->max_results), 1, 20);
  auto hosts = load_search_hosts();
  if (!hosts) return fail(std::move(hosts.error()));
  if (provider == "brave") return brave_search(*hosts, query, count, stop);
  if (provider == "serper") return serper_search(*hosts, query, count, stop);
  // Any provider name not matched above lands here, so a new provider needs its own branch before
  // this line.
  return ddg_search(*hosts, query, count, stop);
}

Result<WebSearchOutput> brave_search(const SearchHosts& hosts, std::string_view query, std::uint32_t count,
                                     std::stop_token stop) {
  // The key is fetched first, and a failure to get it returns before a request is built.
  auto key = get_api_key("brave");
  if (!key) return fail(std::move(key.error()));
  const std::string url = hosts.brave + "/res/v1/web/search?" +
                          query_string({{"q", std::string(query)}, {"count", std::to_string(count)}});
  auto request = conduct_request("GET", url,
                                 {{"Accept", "application/json"},
                                  {"Accept-Encoding", "gzip"},
                                  {"User-Agent", std::string(kBrowserUserAgent)},
                                  {"X-Subscription-Token", *key}});
  request.secrets = {*key};
  auto body = request_body(std::move(request), "Brave search request failed", stop);
  if (!body) return fail(std::move(body.error()));
  auto answer = codec::decode_text<BraveResponse>(*body);
  if (!answer) return fail(fmt::format("Brave search parse failed: {}", answer.error()));
  WebSearchOutput out{"brave", std::string(query), {}};
  // The provider may send more than was asked for, so the loop stops at count. Fields that are
  // absent become empty strings, and such a result still takes up a place in the list.
  if (answer->web && answer->web->results) {
    for (const BraveResult& r : *answer->web->results) {
      if (out.results.size() >= count) break;
      out.results.push_back({r.title.value_or(""), r.url.value_or(""), r.description.value_or("")});
    }
  }
  return out;
}

Result<WebSearchOutput> serper_search(const SearchHosts& hosts, std::string_view query, std::uint32_t count,
                                      std::stop_token stop) {
  auto key = get_api_key("serper");
  if (!key) return fail(std::move(key.error()));
  auto request = conduct_request("POST", hosts.serper + "/search",
                                 {{"Content-Type", "application/json"},
                                  {"User-Agent", std::string(kBrowserUserAgent)},
                                  {"X-API-KEY", *key}});
  nlohmann::ordered_json payload;
  payload["q"] = std::string(query);
  payload["num"] = count;
  // With the replace handler, invalid UTF-8 in the query becomes the replacement character; the
  // default strict handler would throw from dump.
  request.body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.secrets = {*key};
  auto body = request_body(std::move(request), "Serper search request failed", stop);
  if (!body) return fail(std::move(body.error()));
  auto answer = codec::decode_text<SerperResponse>(*body);
  if (!answer) return fail(fmt::format("Serper search parse failed: {}", answer.error()));
  WebSearchOutput out{"serper", std::string(query), {}};
  // An absent "organic" list leaves the results empty and still succeeds, as in brave_search.
  if (answer->organic) {
    for (const SerperResult& r : *answer->organic) {
      if (out.results.size() >= count) break;
      out.results.push_back({r.title.value_or(""), r.link.value_or(""), r.snippet.value_or("")});
    }
  }
  return out;
}

Result<WebSearchOutput> ddg_search(const SearchHosts& hosts, std::string_view query, std::uint32_t count,
                                   std::stop_token stop) {
  const std::string url = hosts.duckduckgo + "/html/?" + query_string({{"q", std::string(query)}, {"kl", "wt-wt"}});
  auto request = conduct_request("GET", url,
                                 {{"User-Agent", std::string(kBrowserUserAgent)},
                                  {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
                                  {"Accept-Language", "en-US,en;q=0.9"}});
  request.max_body_bytes = kMaxPageBytes;
  auto stream = http_client::open_stream(request, stop);
  if (!stream) return fail(fmt::format("DuckDuckGo search request failed: {}", stream.error().message));
  if ((*stream)->status() >= 400)
    return fail(fmt::format("DuckDuckGo search request failed: {}", status_failure((*stream)->status(), url)));
  // The page is read only after the status check, so an error page is never parsed for results.
  auto body = (*stream)->read_all(stop, kMaxPageBytes);
  if (!body) return fail(fmt::format("DuckDuckGo read failed: {}", body.error().message));
  std::vector<SearchResult> results = ddg_parse(utils::utf8_lossy(*body), count);
  // An empty list can mean that nothing was found or that the page no longer matches the patterns
  // in ddg_parse. The two cannot be told apart here, so both are reported as a failure.
  if (results.empty())
    return fail(fmt::format("DuckDuckGo returned no parseable results for '{}'. If this persists, add a Brave or "
                            "Serper API key in Settings \u2192 Plugins \u2192 Internet.",
                            query));
  return WebSearchOutput{"duckduckgo", std::string(query), std::move(results)};
}

// Works in two passes over the same page, first collecting links and then snippets, and joins them
// by index. Links are cleaned and checked only in the final loop, so entries that get dropped
// still hold their position.
std::vector<SearchResult> ddg_parse(std::string_view html, std::uint32_t count) {
  // The first group takes in everything between "<a" and ">", on both sides of the class, so href
  // is found whether it comes before or after it. The lazy second group stops at the first "</a>",
  // and the "s" flag lets it run over line breaks.
  const re2::RE2 link_re(R"((?is)<a\b([^>]*?class="result__a"[^>]*)>(.*?)</a>)");
  const re2::RE2 snippet_re(R"((?is)<a\b[^>]*?class="result__snippet"[^>]*>(.*?)</a>)");
  const re2::RE2 href_re(R"re(href[\t\n\x0B\f\r\x{85}\p{Z}]*=[\t\n\x0B\f\r\x{85}\p{Z}]*"([^"]*)")re");

  std::vector<std::pair<std::string, std::string>> links;
  re2::StringPiece input(html.data(), html.size());
  std::string attributes, inner;
  while (re2::RE2::FindAndConsume(&input, link_re, &attributes, &inner)) links.emplace_back(attributes, inner);
  std::vector<std::string> snippets;
  // FindAndConsume has moved input past the last link, so it must be reset or the snippet pass
  // would miss everything before that point.
  input = re2::StringPiece(html.data(), html.size());
  std::string snippet;
  while (re2::RE2::FindAndConsume(&input, snippet_re, &snippet)) snippets.push_back(snippet);

  std::vector<SearchResult> out;
  // The index advances even for skipped links. With three links of which the second has an empty
  // title, the results come from positions 0 and 2 and take snippets 0 and 2.
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (out.size() >= count) break;
    std::string title = clean_fragment(links[i].second);
    if (title.empty()) continue;
    std::string href;
    // The match result is not needed: without a quoted href the string stays empty,
    // extract_ddg_url returns it empty, and the link is skipped below.
    re2::RE2::PartialMatch(links[i].first, href_re, &href);
    std::string url = extract_ddg_url(href);
    if (url.empty()) continue;
    // There can be fewer snippets than links; a link past the end of that list gets an empty
    // snippet.
    out.push_back({std::move(title), std::move(url), i < snippets.size() ? clean_fragment(snippets[i]) : ""});
  }
  return out;
}

std::string extract_ddg_url(std::string_view href) {
  if (auto at = href.find("uddg="); at != std::string_view::npos) {
    std::string_view rest = href.substr(at + 5);
    return percent_decode(rest.substr(0, rest.find('&')));
  }
  if (href.starts_with("//")) return "https:" + std::string(href);
  return std::string(href);
}

// Goes through web_search like any other call, so it exercises the active provider, its stored key
// and the configured hosts.
Result<WebSearchOutput> internet_test_search() { return web_search("Quillmere", 3); }

}  // namespace quillmere::internet_api
