// What reaches the remote voice providers from outside: a queue answer searched for its audio
// address, and a voice service's mint answer searched for its handle.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "voice_provider/fal_provider.h"
#include "voice_provider/venice_provider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quillmere::voice_provider::extract_vv_handle(text);
  (void)quillmere::voice_provider::looks_like_audio_url(text);
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) (void)quillmere::voice_provider::find_audio_url(doc);
  return 0;
}
