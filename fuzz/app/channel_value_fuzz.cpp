// Channel arguments from pages ("__CHANNEL__:<id>"). Checked against a plain reading of the form:
// accepted exactly when the text is the prefix, an optional single '+', and one or more decimal
// digits whose value fits 32 bits; the id returned is that value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/command_args.h"

namespace {

std::optional<std::uint64_t> expected_id(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  text.remove_prefix(prefix.size());
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto got = quillmere::app::parse_channel_value(text);
  const auto want = expected_id(text);
  if (got.has_value() != want.has_value()) std::abort();
  if (got && *got != *want) std::abort();
  return 0;
}
