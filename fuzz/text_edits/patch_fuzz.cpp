// A patch an agent wrote, and the file text it is applied to: the input up to its first NUL
// byte is the patch, the rest the file. Parsing never fails; every section's hunks are applied;
// the card's diff of the two parts is computed and read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text_edits/change_diff.h"
#include "text_edits/unified_diff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view patch = input.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  for (const auto& section : quillmere::text_edits::parse_unified_diff(patch)) {
    auto out = quillmere::text_edits::apply_hunks(text, section.hunks);
    if (out.hunks_applied > section.hunks.size()) __builtin_trap();
  }
  const std::string diff = quillmere::text_edits::change_diff("f", text, patch);
  if (!diff.empty() && quillmere::text_edits::parse_unified_diff(diff).size() != 1) __builtin_trap();
  return 0;
}
