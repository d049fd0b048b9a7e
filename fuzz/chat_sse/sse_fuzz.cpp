// The event-stream reader over arbitrary bytes: it never crashes, and the payloads it gives, and
// where it refuses a line or event over its limit, do not depend on how the bytes were cut into
// reads (the first byte chooses the read size; a small limit is tried beside the program's).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chat_sse/sse_reader.h"

namespace {

std::vector<std::string> read_all(const std::string& bytes, std::size_t chunk, std::size_t limit) {
  quillmere::chat_sse::SseReader reader(quillmere::chat_sse::memory_source(bytes, chunk), limit);
  std::vector<std::string> out;
  for (int guard = 0; guard < 1'000'000; ++guard) {
    auto next = reader.next_payload();
    if (!next) {
      if (next.error().kind == quillmere::chat_sse::ReadErrorKind::TooLarge) {
        out.push_back("\x01<too large>");
        break;  // the stream is refused
      }
      out.push_back("\x01<error>");
      continue;  // reading resumes after an invalid line
    }
    if (!*next) break;
    out.push_back(std::move(**next));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 17;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  for (const std::size_t limit : {std::size_t{64}, quillmere::chat_sse::kMaxEventBytes}) {
    const auto whole = read_all(bytes, bytes.size() + 1, limit);
    const auto cut = read_all(bytes, chunk, limit);
    if (whole != cut) std::abort();
  }
  return 0;
}
