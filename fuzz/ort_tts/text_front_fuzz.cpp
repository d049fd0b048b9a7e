// The speech stack's text front end and its code-point table over arbitrary bytes: chunks are
// never none, every text normalises for a known language, and the id rows and mask agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ort_tts/text_front.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t limit = size == 0 ? 1 : 1 + data[0] % 64;
  const auto chunks = quillmere::ort_tts::chunk_text(bytes, limit);
  if (chunks.empty()) std::abort();
  if (quillmere::ort_tts::split_sentences(bytes).empty()) std::abort();
  auto processor = quillmere::ort_tts::UnicodeProcessor::from_json_bytes(bytes);
  if (!processor) processor = quillmere::ort_tts::UnicodeProcessor::from_json_bytes("[0, 1, 2, 3]");
  auto ids = processor->call({std::string(bytes), chunks.front()}, {"en", "ko"});
  if (!ids) std::abort();
  for (const auto& row : ids->ids)
    if (static_cast<std::int64_t>(row.size()) != ids->mask.shape[2]) std::abort();
  return 0;
}
