/*
 * Turns frames of codec codes into audio samples with one ONNX session, and blends the start of a
 * batch with the end of the one before. Loading checks for both model files before it opens the
 * session. Chunk decoding runs the raw decode and passes the samples to the crossfade. Nothing is
 * remembered between calls, so the caller must hand the returned tail to the next call, in playing
 * order.
 */
#include "ort_codec/codec_decoder.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "moss_nano/nano_stack.h"

namespace quillmere::ort_codec {

namespace fs = std::filesystem;

Result<MossCodecDecoder> MossCodecDecoder::load(const fs::path& dir) {
  const fs::path model = dir / "decoder.onnx", weights = dir / "decoder.data";
  std::error_code ec;
  if (!fs::is_regular_file(model, ec) || !fs::is_regular_file(weights, ec))
    return fail(fmt::format("local_runtime: the Marrowick codec pair is incomplete in {} (the decoder.onnx and the "
                            "decoder.data MUST sit beside each other)",
                            dir.string()));
  auto session = onnx_env::Session::open(model, onnx_env::Session::Options{onnx_env::available_processors()},
                                         fmt::format("the Marrowick codec session failed ({})", model.string()));
  if (!session) return fail(std::move(session.error()));
  return MossCodecDecoder(std::move(*session));
}

Result<std::vector<float>> MossCodecDecoder::decode_raw(const std::vector<CodecFrame>& frames) const {
  const std::size_t t_count = frames.size();
  if (t_count == 0) return std::vector<float>{};
  // The graph wants codebook-major order, shape [32, 1, frames], while frames arrive one by one.
  // With 3 frames, code 2 of frame 1 lands at 2 * 3 + 1 = 7. Rows 16 to 31 have no codes and stay
  // zero.
  std::vector<std::int64_t> codes(kModelCodebooks * t_count, 0);
  for (std::size_t t = 0; t < t_count; ++t)
    for (std::size_t q = 0; q < kFrameCodes; ++q) codes[q * t_count + t] = frames[t][q];
  const std::vector<std::int64_t> shape{static_cast<std::int64_t>(kModelCodebooks), 1, static_cast<std::int64_t>(t_count)};
  // Tells the graph that only the first 16 codebooks count. Its empty shape below makes it a
  // scalar, and it must live until the run is over.
  const std::int64_t quantizers = static_cast<std::int64_t>(kFrameCodes);
  const onnx_env::TensorInput inputs[] = {
      onnx_env::TensorInput::int64s("audio_codes", shape, codes),
      onnx_env::TensorInput::int64s("n_quantizers", {}, std::span<const std::int64_t>(&quantizers, 1))};
  const std::vector<std::string> errors = {"the codec codes feed failed", "the codec quantizers feed failed"};
  auto out = session_.run(inputs, errors, "the codec decode failed");
  if (!out) return fail(std::move(out.error()));
  auto wave = moss_nano::extract_f32(*out, "view_616");
  if (!wave) return fail(std::move(wave.error()));
  const std::size_t needed = kSamplesPerFrame * t_count;
  if (wave->data.size() < needed)
    return fail(fmt::format("the codec decode returned {} samples for {} frames (expected \u2265 {})", wave->data.size(),
                            t_count, needed));
  // Samples beyond 1920 a frame are cut off, so 3 frames give exactly 5760.
  wave->data.resize(needed);
  return std::move(wave->data);
}

std::pair<std::vector<float>, std::optional<std::vector<float>>> crossfade(std::vector<float> pcm,
                                                                          const std::optional<std::vector<float>>& previous_tail,
                                                                          bool is_final) {
  if (pcm.empty()) return {std::vector<float>{}, std::nullopt};
  // A batch shorter than the tail shortens the blend: one frame against a full tail gives n =
  // 1920, and the blend reads the tail's last 1920 samples, from index 5760.
  const std::size_t n = previous_tail ? std::min({kCrossfadeSamples, previous_tail->size(), pcm.size()}) : 0;
  if (n > 0) {
    const std::size_t p = previous_tail->size();
    for (std::size_t i = 0; i < n; ++i) {
      // With n = 4 the new batch weighs 0, 0.25, 0.5 and 0.75, so the first sample comes wholly
      // from the tail.
      const float t = static_cast<float>(i) / static_cast<float>(n);
      const float a = 1.0f - t;
      const float b = 1.0f - a;
      pcm[i] = a * (*previous_tail)[p - n + i] + b * pcm[i];
    }
  }
  std::optional<std::vector<float>> tail;
  if (!is_final) {
    // The tail is a copy taken after the blend, and the returned samples still contain it. It must
    // be made before pcm is moved out.
    const std::size_t keep = std::min(kCrossfadeSamples, pcm.size());
    tail.emplace(pcm.end() - static_cast<std::ptrdiff_t>(keep), pcm.end());
  }
  return {std::move(pcm), std::move(tail)};
}

Result<std::pair<std::vector<float>, std::optional<std::vector<float>>>> MossCodecDecoder::decode_chunk(
    const std::vector<CodecFrame>& frames, const std::optional<std::vector<float>>& previous_tail, bool is_final) const {
  auto pcm = decode_raw(frames);
  if (!pcm) return fail(std::move(pcm.error()));
  return crossfade(std::move(*pcm), previous_tail, is_final);
}

}  // namespace quillmere::ort_codec
