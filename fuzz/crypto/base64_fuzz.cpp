// The strict Base64 decoder over outside bytes (attachments from the mail add-on): decoding
// over the text's own storage must accept and refuse exactly what the plain decoder does, with
// the same bytes or the same error words, and every accepted text is the encoding of its bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/base64.h"

using namespace quillmere::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plain = base64_decode(text);
  std::string in_place(text);
  const auto st = base64_decode_in_place(in_place);
  if (plain.has_value() != st.has_value()) std::abort();
  if (plain) {
    if (in_place != *plain) std::abort();
    if (base64_encode(*plain) != text) std::abort();
  } else if (plain.error() != st.error()) {
    std::abort();
  }
  return 0;
}
