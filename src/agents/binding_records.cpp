#include "agents/binding_records.h"

#include <algorithm>
#include <initializer_list>

#include "codec/codec.h"
#include "codec/text_reader.h"

namespace quillmere::agents {
namespace {

template <class T>
bool is_declared_key(std::string_view key) {
  bool found = false;
  std::apply([&](const auto&... f) { ((found = found || f.key == key), ...); },
             codec::RecordTraits<T>::fields);
  return found;
}

template <class T>
codec::Value::Object unknown_members(const codec::Value& object) {
  codec::Value::Object out;
  for (const auto& [k, v] : object.as_object()) {
    if (!is_declared_key<T>(k)) out.emplace_back(k, v);
  }
  return out;
}

}  // namespace

// `tree` is the already-validated document, so its shape matches what the decoder accepted.
void collect_unknown_binding_keys(AgentPluginBindings& bindings, const codec::Value& tree) {
  const codec::Value* list = nullptr;
  if (tree.is_object()) {
    list = tree.find("bindings");
  } else if (tree.is_array() && !tree.as_array().empty()) {
    list = &tree.as_array().front();
  }
  if (list == nullptr || !list->is_array()) return;
  const auto& items = list->as_array();
  for (std::size_t i = 0; i < items.size() && i < bindings.bindings.size(); ++i) {
    if (!items[i].is_object()) continue;  // the array form has no room for unknown keys
    PluginBinding& b = bindings.bindings[i];
    b.extra = unknown_members<PluginBinding>(items[i]);
    if (const codec::Value* cfg = items[i].find("config"); cfg != nullptr && cfg->is_object()) {
      b.config.extra = unknown_members<PluginBindingConfig>(*cfg);
    }
  }
}

namespace {

void merge_missing(codec::Value::Object& into, const codec::Value::Object& from) {
  for (const auto& [k, v] : from) {
    const bool present = std::any_of(into.begin(), into.end(), [&](const auto& m) { return m.first == k; });
    if (!present) into.emplace_back(k, v);
  }
  codec::Value::sort_members(into);
}

}  // namespace

Result<AgentPluginBindings> decode_bindings_text(std::string_view text) {
  auto decoded = codec::decode_text<AgentPluginBindings>(text);
  if (!decoded) return decoded;
  if (auto tree = codec::parse(text)) collect_unknown_binding_keys(*decoded, *tree);
  return decoded;
}

Result<AgentPluginBindings> decode_bindings_value(const codec::Value& value) {
  return codec::decode<AgentPluginBindings>(value);
}

void carry_over_unknown_keys(AgentPluginBindings& saved, const AgentPluginBindings& stored) {
  for (std::size_t i = 0; i < saved.bindings.size(); ++i) {
    PluginBinding& b = saved.bindings[i];
    std::size_t rank = 0;
    for (std::size_t j = 0; j < i; ++j) rank += saved.bindings[j].plugin_id == b.plugin_id ? 1 : 0;
    for (const PluginBinding& s : stored.bindings) {
      if (s.plugin_id != b.plugin_id) continue;
      if (rank-- != 0) continue;
      merge_missing(b.extra, s.extra);
      merge_missing(b.config.extra, s.config.extra);
      break;
    }
  }
}

}  // namespace quillmere::agents
