/*
 * Looks events up in the compile-time catalogue, checks payloads against the shape listed there,
 * and builds the JSON of event types declared in the header. A payload check goes from the name to
 * its entry, then to the entry's split key list.
 */
#include "app/event_catalog.h"

#include <algorithm>

namespace quillmere::app {

namespace {

constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < std::size(kEventCatalog); ++i)
    for (std::size_t j = i + 1; j < std::size(kEventCatalog); ++j)
      if (kEventCatalog[i].name == kEventCatalog[j].name) return false;
  return true;
}
static_assert(names_are_unique());

// An absent value becomes JSON null, so its key stays in the object and the exact key count that
// payload_fits_catalog demands still holds.
nlohmann::json optional_text(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

}  // namespace

std::span<const EventInfo> event_catalog() { return kEventCatalog; }

const EventInfo* find_event_info(std::string_view name) {
  for (const EventInfo& e : kEventCatalog) {
    if (e.name == name) return &e;
    if (e.name.ends_with("{id}")) {
      const std::string_view prefix = e.name.substr(0, e.name.size() - 4);
      // "pty-output-7" is longer than the prefix "pty-output-" and matches; the bare prefix, with
      // no id after it, does not.
      if (name.size() > prefix.size() && name.starts_with(prefix)) return &e;
    }
  }
  return nullptr;
}

std::string family_event_name(std::string_view family, std::string_view id) {
  // Drops the four characters of "{id}", so the family must end with them; emit_event asserts that
  // at compile time.
  std::string name(family.substr(0, family.size() - 4));
  name += id;
  return name;
}

std::vector<std::string> event_payload_keys(const EventInfo& info) {
  std::vector<std::string> keys;
  std::string_view rest = info.keys;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    // A space at the front, left by a doubled one, yields no empty key; "chunk stream" gives
    // "chunk", then "stream" ends the loop.
    if (space != 0) keys.emplace_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return keys;
}

bool payload_fits_catalog(std::string_view name, const nlohmann::json& payload) {
  const EventInfo* info = find_event_info(name);
  if (!info) return false;
  if (info->shape == PayloadShape::Text) return payload.is_string();
  if (info->shape == PayloadShape::List) return payload.is_array();
  if (info->shape == PayloadShape::Integer) return payload.is_number_integer();
  const std::vector<std::string> keys = event_payload_keys(*info);
  if (info->shape == PayloadShape::Tagged) {
    // The tag key is required and the others optional, so an object with just stage and at_ms fits
    // voice-loop, while an unlisted key fails.
    if (!payload.is_object() || keys.empty() || !payload.contains(keys[0])) return false;
    for (const auto& [key, value] : payload.items())
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
    return true;
  }
  if (keys.empty()) return payload.is_null();
  // Equal counts plus every listed key present rule out extra keys, as long as an entry lists no
  // key twice.
  if (!payload.is_object() || payload.size() != keys.size()) return false;
  for (const std::string& key : keys)
    if (!payload.contains(key)) return false;
  return true;
}

namespace events {

nlohmann::json ChatBindChanged::payload() const {
  return {{"session_id", session_id},
          {"workspace_id", optional_text(workspace_id)},
          {"last_workspace_id", optional_text(last_workspace_id)}};
}

nlohmann::json ChatLabelChanged::payload() const { return {{"session_id", session_id}, {"label", label}}; }

nlohmann::json ChatSessionChanged::payload() const {
  return {{"session_id", session_id},
          {"change", change},
          {"label", optional_text(label)},
          {"archived", archived ? nlohmann::json(*archived) : nlohmann::json()},
          {"workspace_id", optional_text(workspace_id)}};
}

nlohmann::json SettingsChanged::payload() const { return {{"name", name}, {"settings", settings}}; }

}  // namespace events

}  // namespace quillmere::app
