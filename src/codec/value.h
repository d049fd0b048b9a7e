// A JSON value as the system holds it: the tree of an IPC payload, and of every record field whose
// kind is "any JSON value".
//
// Contract:
// - Numbers keep their kind. An integer is held as a 64-bit integer: a negative one as kInt, every
//   other one as kUint (so 5 built from int64_t and from uint64_t compare equal). A number written
//   with a fraction or an exponent, or an integer beyond the 64-bit range, is a kFloat.
// - An object holds each key once, its members in ascending byte order of the key texts; it is
//   written back in that order. Values built by `parse`, `from_json` and `ValueWriter` keep that
//   form; code that fills `as_object()` itself calls `normalize()` afterwards.
// - A Value owns its whole tree; copies are deep.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::codec {

class Value {
 public:
  enum class Type { kNull, kBool, kInt, kUint, kFloat, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        data_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    data_ = static_cast<std::uint64_t>(i);
  }
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_integer() const { return type() == Type::kInt || type() == Type::kUint; }
  bool is_float() const { return type() == Type::kFloat; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Accessors; calling one for another type is a programming error (std::bad_variant_access).
  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member under `key` of an object, or nullptr when the key is absent or this is no object.
  const Value* find(std::string_view key) const;
  // Sets `key` of an object (kept in key order), replacing an earlier value.
  void set(std::string key, Value value);

  // Restores the object form throughout the tree: members sorted by key bytes; of members that
  // share a key, the later one is kept.
  void normalize();
  // The same for one object's own members only (its member values are left as they are).
  static void sort_members(Object& members);

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>
      data_;
};

// How decode errors name a value that was met: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

}  // namespace quillmere::codec
