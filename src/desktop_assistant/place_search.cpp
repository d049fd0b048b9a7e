#include "desktop_assistant/place_search.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "desktop_assistant/frame.h"
#include "http_client/http_client.h"
#include "utils/text.h"

namespace quillmere::desktop_assistant {

namespace {

std::string query_component(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

std::string geocoder_base_url() {
  const char* set = std::getenv(std::string(kGeocoderSetting).c_str());
  std::string base = set && *set ? set : std::string(kDefaultGeocoder);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

std::string feature_label(const nlohmann::json& feature) {
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json* props = &empty;
  if (auto it = feature.find("properties"); feature.is_object() && it != feature.end() && it->is_object())
    props = &*it;
  std::vector<std::string> parts;
  for (const char* key : {"name", "street", "housenumber", "postcode", "city", "country"}) {
    auto it = props->find(key);
    if (it == props->end() || !it->is_string()) continue;
    std::string v(utils::trim_whitespace(it->get_ref<const std::string&>()));
    if (v.empty() || std::find(parts.begin(), parts.end(), v) != parts.end()) continue;
    parts.push_back(std::move(v));
  }
  std::string label;
  for (const std::string& p : parts) label += (label.empty() ? "" : ", ") + p;
  return label;
}

Result<nlohmann::json> place_search(const nlohmann::json& params) {
  auto query = param_str(params, "query");
  if (!query) return fail(query.error());
  if (utils::utf8_char_count(*query) < 3) return fail("place_search requires a 'query' of at least 3 characters");
  std::int64_t limit = 6;
  if (auto it = params.find("limit"); it != params.end() && it->is_number_integer()) {
    limit = it->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 10))
                                     : it->get<std::int64_t>();
  }
  limit = std::clamp<std::int64_t>(limit, 1, 10);
  http_client::Request request;
  request.url = fmt::format("{}/api/?q={}&limit={}", geocoder_base_url(), query_component(*query), limit);
  request.headers = {{"Accept", "application/json"}};
  request.connect_timeout = std::chrono::milliseconds(2000);
  request.total_timeout = std::chrono::milliseconds(2000);
  request.idle_timeout = std::chrono::milliseconds(2000);
  request.max_body_bytes = std::size_t{4} << 20;
  auto response = http_client::perform(request);
  if (!response) return fail(fmt::format("place_search request failed: {}", response.error().message));
  if (response->status < 200 || response->status > 299)
    return fail(fmt::format("place_search failed (HTTP {}): the address service is rate-limiting or unavailable, try "
                            "again later",
                            response->status));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(response->body);
  } catch (const nlohmann::json::parse_error& e) {
    return fail(fmt::format("place_search could not parse the response: {}", e.what()));
  }
  nlohmann::json places = nlohmann::json::array();
  if (auto features = doc.is_object() ? doc.find("features") : doc.end();
      doc.is_object() && features != doc.end() && features->is_array()) {
    std::int64_t taken = 0;
    for (const nlohmann::json& feature : *features) {
      if (taken++ >= limit) break;
      std::string label = feature_label(feature);
      if (label.empty()) continue;
      nlohmann::json place{{"label", std::move(label)}};
      static const nlohmann::json::json_pointer lon_ptr("/geometry/coordinates/0");
      static const nlohmann::json::json_pointer lat_ptr("/geometry/coordinates/1");
      if (feature.is_object() && feature.contains(lon_ptr) && feature.contains(lat_ptr) &&
          feature.at(lon_ptr).is_number() && feature.at(lat_ptr).is_number()) {
        place["lat"] = feature.at(lat_ptr);
        place["lon"] = feature.at(lon_ptr);
      }
      places.push_back(std::move(place));
    }
  }
  const std::size_t count = places.size();
  return nlohmann::json{{"query", *query}, {"count", count}, {"places", std::move(places)}};
}

}  // namespace quillmere::desktop_assistant
