/*
 * Merges a partial settings update into a stored value tree, one level of objects per recursive
 * call, and words the error for a settings file that cannot be used.
 */
#include "settings/settings_file.h"

#include <algorithm>

namespace quillmere::settings {

codec::Value merge_settings_value(codec::Value base, const codec::Value& patch) {
  if (!base.is_object() || !patch.is_object()) return patch;
  codec::Value::Object& members = base.as_object();
  for (const auto& [key, value] : patch.as_object()) {
    auto it = std::find_if(members.begin(), members.end(), [&](const codec::Value::Member& m) { return m.first == key; });
    if (value.is_null()) {
      // Removing the key, not storing null, lets the later decode supply the default: {"a": null}
      // on {"a": 1} gives {}.
      if (it != members.end()) members.erase(it);
    } else if (it != members.end() && it->second.is_object() && value.is_object()) {
      it->second = merge_settings_value(std::move(it->second), value);
    } else {
      base.set(key, value);
    }
  }
  return base;
}

std::string unusable_text(const layout::RecordFile& file, std::string_view why) {
  return fmt::format("Settings file {} is unusable: {}", file.path.string(), why);
}

}  // namespace quillmere::settings
