// Conversions between codec::Value and nlohmann's JSON trees, for code that already holds one.
//
// from_json: integers become kUint/kInt, floats kFloat (a not-finite float becomes null),
// objects are put in Value form (sorted; of repeated keys the later is kept), binary values
// become arrays of their byte values. to_json gives an ordered_json whose objects list their keys
// in the Value's (sorted) order.
#pragma once

#include <nlohmann/json.hpp>

#include "codec/value.h"

namespace quillmere::codec {

Value from_json(const nlohmann::ordered_json& j);
Value from_json(const nlohmann::json& j);
nlohmann::ordered_json to_json(const Value& v);
// The same tree as a plain nlohmann::json, converted directly (no text in between, so bytes that
// are not UTF-8 in a string are carried, not thrown on).
nlohmann::json to_plain_json(const Value& v);

}  // namespace quillmere::codec
