// The account-file reader over outside bytes: any text parses to a record or to nothing, and a
// parsed record written back parses to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crypto/auth_store.h"

using namespace quillmere::crypto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto auth = parse_auth(text);
  if (!auth) return 0;
  auto bytes = serialize_auth(*auth);
  if (!bytes) return 0;  // text that cannot be written back (invalid UTF-8 never parses)
  auto again = parse_auth(*bytes);
  if (!again || !(*again == *auth)) std::abort();
  return 0;
}
