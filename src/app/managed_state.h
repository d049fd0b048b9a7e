// Managed state: one shared value per type, registered once and kept for the life of the
// process, looked up by type by the commands and hooks that need it. The first value registered
// for a type stays; a later registration of the same type is refused. Registration order is
// kept, so start-up can be checked against the order it must follow.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace quillmere::app {

class ManagedState {
 public:
  // Registers `value` under its type with a short name for diagnostics; false when a value of
  // that type is registered already (the first one stays).
  template <class T>
  bool manage(std::string name, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.push_back(std::move(name));
    return inserted;
  }

  // The registered value of type T, or null when none is.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Names of the registered values in registration order.
  std::vector<std::string> registration_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
  std::vector<std::string> order_;
};

}  // namespace quillmere::app
