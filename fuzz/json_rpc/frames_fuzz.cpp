// The frame reader of both framings and the depth-limited parse over arbitrary bytes: nothing
// crashes, and what is read does not depend on how the bytes were cut into pieces (the first
// byte chooses the framing and the piece size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "json_rpc/bounded_json.h"
#include "json_rpc/framing.h"

namespace {

using quillmere::json_rpc::Framing;

struct Read {
  std::vector<std::string> messages;
  bool failed = false;
};

Read read_all(Framing framing, const std::string& bytes, std::size_t piece) {
  quillmere::json_rpc::FrameReader reader(framing, 512);
  Read r;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto got = reader.feed(std::string_view(bytes).substr(at, piece));
    if (!got) {
      r.failed = true;
      return r;
    }
    r.messages.insert(r.messages.end(), got->begin(), got->end());
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Framing framing = data[0] & 1 ? Framing::ContentLength : Framing::Lines;
  const std::size_t piece = 1 + (data[0] >> 1) % 13;
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const Read whole = read_all(framing, bytes, bytes.size() + 1);
  const Read cut = read_all(framing, bytes, piece);
  if (whole.failed != cut.failed) std::abort();
  if (!whole.failed && whole.messages != cut.messages) std::abort();
  for (const auto& m : cut.messages) (void)quillmere::json_rpc::parse_bounded(m, 8);
  (void)quillmere::json_rpc::parse_bounded(bytes, 8);
  return 0;
}
