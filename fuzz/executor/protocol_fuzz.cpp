// The executor's frame bodies over outside bytes. The first byte picks the message type; a body
// that decodes is encoded again, and that encoding must decode to the same bytes once more.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "executor/protocol.h"

using namespace quillmere::executor;

namespace {

template <class M>
void round_trip(std::string_view body) {
  auto msg = decode_body<M>(body);
  if (!msg) return;
  auto bytes = encode_body(*msg);
  if (!bytes) std::abort();  // everything decoded is UTF-8, so it encodes
  auto again = decode_body<M>(*bytes);
  if (!again) std::abort();
  auto bytes2 = encode_body(*again);
  if (!bytes2 || *bytes2 != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: round_trip<Handshake>(body); break;
    case 1: round_trip<HandshakeAck>(body); break;
    case 2: round_trip<FsOpRequest>(body); break;
    case 3: round_trip<FsOpResponse>(body); break;
    case 4: round_trip<ShellExecHandshake>(body); break;
    default: round_trip<ShellExecAck>(body); break;
  }
  return 0;
}
