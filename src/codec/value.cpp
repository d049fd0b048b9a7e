/*
 * Looks up, inserts and reorders the members of an object, which is a vector sorted by key, and
 * names a value for error messages. Both find and set use binary search, so they rely on the order
 * that sort_members establishes and normalize applies to a whole tree. An object filled out of
 * order must be normalized before either is called on it.
 */
#include "codec/value.h"

#include <algorithm>

#include "codec/errors.h"

namespace quillmere::codec {

const Value* Value::find(std::string_view key) const {
  const Object* obj = std::get_if<Object>(&data_);
  if (!obj) return nullptr;
  auto it = std::lower_bound(obj->begin(), obj->end(), key,
                             [](const Member& m, std::string_view k) { return m.first < k; });
  if (it == obj->end() || it->first != key) return nullptr;
  return &it->second;
}

void Value::set(std::string key, Value value) {
  // Throws std::bad_variant_access when this is no object, a null included, whereas find answers
  // nullptr.
  Object& obj = std::get<Object>(data_);
  auto it = std::lower_bound(obj.begin(), obj.end(), key,
                             [](const Member& m, const std::string& k) { return m.first < k; });
  if (it != obj.end() && it->first == key)
    it->second = std::move(value);
  else
    obj.emplace(it, std::move(key), std::move(value));
}

void Value::normalize() {
  if (Array* arr = std::get_if<Array>(&data_)) {
    for (Value& v : *arr) v.normalize();
    return;
  }
  Object* obj = std::get_if<Object>(&data_);
  if (!obj) return;
  for (Member& m : *obj) m.second.normalize();
  sort_members(*obj);
}

void Value::sort_members(Object& obj) {
  bool sorted = true;
  // The comparison is strict, so equal neighbours count as unsorted and duplicates still reach the
  // compaction below.
  for (std::size_t i = 1; i < obj.size() && sorted; ++i) sorted = obj[i - 1].first < obj[i].first;
  if (sorted) return;
  std::stable_sort(obj.begin(), obj.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
  // Of equal keys the later one (last after the stable sort) is kept.
  std::size_t kept = 0;
  // Compacts in place: a:1, a:2, b:3 skips a:1, moves a:2 to slot 0 and b:3 to slot 1, then
  // shrinks to two members. The kept != i test avoids moving a member onto itself.
  for (std::size_t i = 0; i < obj.size(); ++i) {
    if (i + 1 < obj.size() && obj[i + 1].first == obj[i].first) continue;
    if (kept != i) obj[kept] = std::move(obj[i]);
    ++kept;
  }
  obj.resize(kept);
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::Type::kNull: return std::string(kFoundNull);
    case Value::Type::kBool: return found_bool(value.as_bool());
    case Value::Type::kInt: return found_int(value.as_int());
    case Value::Type::kUint: return found_uint(value.as_uint());
    case Value::Type::kFloat: return found_float(value.as_float());
    case Value::Type::kString: return found_string(value.as_string());
    case Value::Type::kArray: return std::string(kFoundSequence);
    case Value::Type::kObject: return std::string(kFoundMap);
  }
  return {};
}

}  // namespace quillmere::codec
