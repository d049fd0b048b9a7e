// A provider's event stream over arbitrary bytes, in each dialect (the first byte chooses it): the
// reading never crashes, and the deltas and the record do not depend on how the body was cut into
// reads (the second byte chooses the cut).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chat_engine/stream_events.h"
#include "codec/codec.h"

namespace {

using namespace quillmere;

class Collect : public chat_stream::StreamSink {
 public:
  chat_stream::SendResult send(chat_stream::StreamDelta d) override {
    out += chat_stream::delta_text(d);
    out += '\n';
    return {};
  }
  std::string out;
};

std::string read(providers::Dialect dialect, const std::string& body, std::size_t chunk) {
  Collect sink;
  chat_engine::StreamEvents events(dialect, "fuzz", sink);
  chat_sse::SseReader reader(chat_sse::memory_source(body, chunk));
  chat_stream::RunAbort abort;
  auto outcome = chat_engine::read_stream_events(reader, events, abort, false, false);
  const auto& r = std::get<chat_engine::ToolUseResponse>(outcome);
  std::string all = sink.out + r.content + "\x01" + r.finish_reason + "\x01" + r.stream_end_reason.value_or("");
  for (const auto& c : r.tool_calls) all += codec::write_compact(c);
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto dialect = static_cast<providers::Dialect>(data[0] % 3);
  const std::size_t chunk = 1 + data[1] % 64;
  const std::string body(reinterpret_cast<const char*>(data + 2), size - 2);
  // Made-up call ids carry the clock's seconds; a change of second between the two reads is not a fault.
  const std::string whole = read(dialect, body, body.size() + 1);
  const std::string cut = read(dialect, body, chunk);
  if (whole != cut && whole.find("call_synthesized_") == std::string::npos) std::abort();
  return 0;
}
