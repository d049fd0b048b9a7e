#include "desktop_integration/app_links.h"

#include <mutex>

namespace quillmere::desktop_integration {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct AppLinks {
  json brands = json::object();
  json labels = json::object();
  json kept = json::object();
};

struct Store {
  std::mutex mutex;
  AppLinks links;
};

Store& store() {
  static Store s;
  return s;
}

bool map_of(const json& v, bool (*value_ok)(const json&)) {
  if (!v.is_object()) return false;
  for (const auto& [k, item] : v.items())
    if (!value_ok(item)) return false;
  return true;
}

bool string_list(const json& v) {
  if (!v.is_array()) return false;
  for (const auto& s : v)
    if (!s.is_string()) return false;
  return true;
}
bool is_string(const json& v) { return v.is_string(); }
bool string_map(const json& v) { return map_of(v, &is_string); }

}  // namespace

ordered_json app_links_get() {
  std::lock_guard lock(store().mutex);
  ordered_json j;
  j["linked_app_brands"] = store().links.brands;
  j["linked_app_window_labels"] = store().links.labels;
  j["kept_app_windows"] = store().links.kept;
  return j;
}

Status app_links_set(const json& payload) {
  json brands, labels, kept;
  if (payload.is_array()) {
    if (payload.size() != 3) return fail("invalid args `payload`: expected an array of 3 values");
    brands = payload[0];
    labels = payload[1];
    kept = payload[2];
  } else if (payload.is_object()) {
    for (const char* key : {"linked_app_brands", "linked_app_window_labels", "kept_app_windows"})
      if (!payload.contains(key)) return fail(std::string("invalid args `payload`: missing field `") + key + "`");
    brands = payload["linked_app_brands"];
    labels = payload["linked_app_window_labels"];
    kept = payload["kept_app_windows"];
  } else {
    return fail("invalid args `payload`: expected struct AppLinksPayload");
  }
  if (!map_of(brands, &string_list)) return fail("invalid args `payload`: `linked_app_brands` must map keys to lists of strings");
  if (!map_of(labels, &string_map)) return fail("invalid args `payload`: `linked_app_window_labels` must map keys to maps of strings");
  if (!string_map(kept)) return fail("invalid args `payload`: `kept_app_windows` must map keys to strings");
  std::lock_guard lock(store().mutex);
  store().links = AppLinks{std::move(brands), std::move(labels), std::move(kept)};
  return {};
}

void app_links_clear() {
  std::lock_guard lock(store().mutex);
  store().links = AppLinks{};
}

}  // namespace quillmere::desktop_integration
