// The answer envelopes and the session look-up that the session and message command bodies
// share. Only those bodies include this: the short names suit them and nothing else.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "chat_store/command_support.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "codec/value.h"
#include "utils/api_response.h"

namespace quillmere::chat_store {

using codec::Value;
using utils::ApiResponse;

inline ApiResponse internal(std::string_view message) { return internal_error(message); }
inline ApiResponse invalid(std::string_view message, std::string_view field) { return validation_error(message, field); }

// The answer's data: a Value object (keys kept sorted) as the envelope's JSON.
inline ApiResponse ok(const Value& data) { return utils::api_ok(codec::to_json(data)); }

inline Value object(std::initializer_list<std::pair<std::string, Value>> members) {
  Value v = Value::object();
  for (const auto& [k, m] : members) v.set(k, m);
  return v;
}

using Session = FoundSession;

// Runs `body` on the session named by `raw_id`, or answers why there is none.
template <class Body>
ApiResponse on_session(std::string_view raw_id, std::string_view not_found_field, Body&& body) {
  return guarded([&]() -> ApiResponse {
    auto found = find_session(raw_id, not_found_field);
    if (!found) return found.error();
    return body(*found);
  });
}

}  // namespace quillmere::chat_store
