// The small speech model's engine manifest over arbitrary bytes: it reads or refuses in words,
// and a manifest it reads answers every voice choice and lays out rows without crashing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "moss_nano/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto manifest = quillmere::moss_nano::Manifest::parse(bytes);
  if (!manifest) {
    if (manifest.error().rfind("local_runtime: moss-nano manifest invalid: ", 0) != 0) std::abort();
    return 0;
  }
  for (const auto& name : manifest->voice_names()) {
    auto codes = manifest->voice_codes(name);
    if (!codes) std::abort();
  }
  auto first = manifest->voice_codes(std::nullopt);
  if (first) {
    const auto rows = quillmere::moss_nano::build_request_rows(manifest->prompt_layout(), **first, {1, 2, 3});
    if (rows.size() % quillmere::moss_nano::kRowWidth != 0) std::abort();
  }
  return 0;
}
