// What reaches the voice loop from outside: the memory gate's model answer, a message of the
// realtime transcription service, and the page's audio chunk (base64 of floats, at any rate).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "scribe_stt/realtime.h"
#include "voice_loop/call_loop.h"
#include "voice_loop/capture.h"
#include "voice_loop/ingest_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quillmere::voice_loop::ingest_gate::parse_verdict(text);
  (void)quillmere::voice_loop::is_backchannel(text);
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) (void)quillmere::scribe_stt::parse_server_event("s", doc);
  // The chunk's rate from its first bytes; an unknown session answers after the decoding.
  const std::uint32_t rate = size >= 2 ? (std::uint32_t{data[0]} << 8 | data[1]) * 6 : 16000;
  (void)quillmere::voice_loop::voice_loop_ingest("none", std::string(text), rate);
  std::vector<float> samples(size / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(static_cast<std::int8_t>(data[i * 4])) / 64.0f;
  (void)quillmere::voice_loop::resample_to_16k(samples, rate);
  (void)quillmere::voice_loop::pcm16_base64(samples);
  return 0;
}
