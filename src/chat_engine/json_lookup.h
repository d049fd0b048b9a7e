// Reading provider JSON that may lack any key or hold any type: a lookup on a value that is not
// an object, a missing key or (for text) a value of another type gives nothing.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmere::chat_engine::json_lookup {

inline const nlohmann::json* member(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<std::string> text(const nlohmann::json& v, const char* key) {
  const nlohmann::json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

}  // namespace quillmere::chat_engine::json_lookup
