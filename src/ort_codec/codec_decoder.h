// The realtime speech bundle's audio codec decoder: frames of 16 codes (80 ms each) to mono float
// samples at 24 kHz through the bundle's decoder graph, batch by batch. The decoder keeps no audio
// state: the 320 ms crossfade from one batch into the next rides on a tail the caller hands in
// and gets back. One decoder per realtime session, used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "onnx_env/session.h"
#include "utils/result.h"

namespace quillmere::ort_codec {

inline constexpr std::uint32_t kCodecSampleRate = 24000;
inline constexpr std::size_t kSamplesPerFrame = 1920;
inline constexpr std::size_t kFrameCodes = 16;
inline constexpr std::size_t kModelCodebooks = 32;
inline constexpr std::size_t kCrossfadeSamples = 7680;

using CodecFrame = std::array<std::int64_t, kFrameCodes>;

class MossCodecDecoder {
 public:
  // <dir>/decoder.onnx with its weights <dir>/decoder.data. Errors: "local_runtime: the Marrowick
  // codec pair is incomplete in {dir} (the decoder.onnx and the decoder.data MUST sit beside each
  // other)", the builder texts, "the Marrowick codec session failed ({path}): {e}".
  static Result<MossCodecDecoder> load(const std::filesystem::path& dir);

  // 1920 samples a frame; none for no frames (the model is not run). Errors: "the codec codes
  // feed failed: {e}", "the codec quantizers feed failed: {e}", "the codec decode failed: {e}",
  // the output reader's, "the codec decode returned {n} samples for {frames} frames (expected ≥
  // {needed})".
  Result<std::vector<float>> decode_raw(const std::vector<CodecFrame>& frames) const;

  // The batch's samples with its first min(7680, tail, batch) samples blended from the previous
  // tail, and the tail for the next batch (its last 7680 samples; none when final).
  Result<std::pair<std::vector<float>, std::optional<std::vector<float>>>> decode_chunk(
      const std::vector<CodecFrame>& frames, const std::optional<std::vector<float>>& previous_tail, bool is_final) const;

 private:
  explicit MossCodecDecoder(onnx_env::Session session) : session_(std::move(session)) {}
  onnx_env::Session session_;
};

// The blend of decode_chunk, on samples already decoded.
std::pair<std::vector<float>, std::optional<std::vector<float>>> crossfade(std::vector<float> pcm,
                                                                          const std::optional<std::vector<float>>& previous_tail,
                                                                          bool is_final);

}  // namespace quillmere::ort_codec
