// Result type of every operation that can fail: the value, or the error text the system shows.
#pragma once

#include <expected>
#include <string>

namespace quillmere {

template <class T>
using Result = std::expected<T, std::string>;

// Success of an operation that gives nothing back.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace quillmere
