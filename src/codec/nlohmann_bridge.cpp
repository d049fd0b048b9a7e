#include "codec/nlohmann_bridge.h"

#include <cmath>

namespace quillmere::codec {
namespace {

template <class J>
Value convert(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return Value();
    case nlohmann::json::value_t::boolean: return Value(j.template get<bool>());
    case nlohmann::json::value_t::number_integer: return Value(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double d = j.template get<double>();
      return std::isfinite(d) ? Value(d) : Value();
    }
    case nlohmann::json::value_t::string: return Value(j.template get_ref<const std::string&>());
    case nlohmann::json::value_t::binary: {
      Value::Array bytes;
      for (std::uint8_t b : j.get_binary()) bytes.emplace_back(static_cast<std::uint64_t>(b));
      return Value(std::move(bytes));
    }
    case nlohmann::json::value_t::array: {
      Value::Array elements;
      elements.reserve(j.size());
      for (const auto& e : j) elements.push_back(convert(e));
      return Value(std::move(elements));
    }
    case nlohmann::json::value_t::object: {
      Value::Object members;
      members.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) members.emplace_back(it.key(), convert(it.value()));
      Value::sort_members(members);
      return Value(std::move(members));
    }
  }
  return Value();
}

}  // namespace

Value from_json(const nlohmann::ordered_json& j) { return convert(j); }
Value from_json(const nlohmann::json& j) { return convert(j); }

nlohmann::ordered_json to_json(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: return nullptr;
    case Value::Type::kBool: return v.as_bool();
    case Value::Type::kInt: return v.as_int();
    case Value::Type::kUint: return v.as_uint();
    case Value::Type::kFloat: return v.as_float();
    case Value::Type::kString: return v.as_string();
    case Value::Type::kArray: {
      nlohmann::ordered_json a = nlohmann::ordered_json::array();
      for (const Value& e : v.as_array()) a.push_back(to_json(e));
      return a;
    }
    case Value::Type::kObject: {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      for (const auto& [k, e] : v.as_object()) o[k] = to_json(e);
      return o;
    }
  }
  return nullptr;
}

nlohmann::json to_plain_json(const Value& v) { return nlohmann::json(to_json(v)); }

}  // namespace quillmere::codec
