// The model-file geometry reader over arbitrary bytes: it must end with a geometry or an error,
// never crash, hang or read outside its input, whatever the counts and lengths claim.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "local_runtime/gguf/gguf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto g = quillmere::local_runtime::gguf::read_geometry_bytes(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (g) (void)g->kv_bytes_per_token();
  return 0;
}
