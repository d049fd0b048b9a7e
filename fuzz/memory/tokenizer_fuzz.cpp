// A model folder's tokenizer file, then texts through the tokenizer it gives: the file comes from
// wherever the user's model came from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "memory/tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The file first, then (after a NUL) a text to encode with it.
  const std::size_t cut = input.find('\0');
  auto tokenizer = quillmere::memory::EmbeddingTokenizer::parse(input.substr(0, cut));
  if (!tokenizer) return 0;
  const std::string text(cut == std::string_view::npos ? std::string_view("hello world") : input.substr(cut + 1));
  (void)tokenizer->encode_batch({text, "x"});
  return 0;
}
