// A value that several threads read and one occasionally replaces (an installed hook, a service
// of another subsystem): read as a copy, replaced whole, under one mutex.
#pragma once

#include <mutex>
#include <utility>

namespace quillmere::utils {

template <class T>
class LockedValue {
 public:
  LockedValue() = default;
  explicit LockedValue(T value) : value_(std::move(value)) {}

  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace quillmere::utils
