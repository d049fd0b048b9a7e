// The tokenizer file reader over arbitrary bytes: it never crashes or reads past the input, and
// a tokenizer made of what it read encodes any text into ids of its own pieces, never none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "moss_nano/spf_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto pieces = quillmere::moss_nano::parse_spf_pieces(bytes);
  if (!pieces || pieces->empty()) return 0;
  auto tokenizer = quillmere::moss_nano::SpfTokenizer::from_pieces(std::move(*pieces));
  if (!tokenizer) std::abort();
  // The input's tail doubles as the text, so texts that hit the pieces are tried too.
  const auto ids = tokenizer->encode(bytes.substr(size / 2));
  if (ids.empty()) std::abort();
  for (std::int32_t id : ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= tokenizer->pieces().size()) std::abort();
  }
  return 0;
}
