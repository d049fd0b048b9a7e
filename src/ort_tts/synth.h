// The ONNX speech stack's inference: per chunk the duration predictor, the text encoder, eight
// denoising steps of the vector estimator from Gaussian noise, and the vocoder; a whole text is
// the chunks' audio joined by 0.1 s of silence. A synthesiser is loaded for one request, used by
// one thread, and released with its four sessions; nothing is kept between requests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "onnx_env/onnx_env.h"
#include "onnx_env/session.h"
#include "ort_tts/stack.h"
#include "ort_tts/text_front.h"
#include "utils/result.h"

namespace quillmere::ort_tts {

inline constexpr int kDenoiseSteps = 8;

class SupertonicSynth {
 public:
  // tts.json, the four sessions (level 3, intra-op threads = the processors available), the
  // code-point table. Errors as the stack's texts say ("supertonic ONNX session failed ({path}): …").
  static Result<SupertonicSynth> load(const SupertonicStack& stack);

  // Mono samples at sample_rate(); empty when every chunk is empty (no model runs then).
  Result<std::vector<float>> call(std::string_view text, std::string_view lang, const VoiceStyle& style) const;

  struct Chunk {
    std::vector<float> wav;
    std::vector<float> durations;
  };
  Result<Chunk> infer(std::string_view text, std::string_view lang, const VoiceStyle& style) const;

  std::int32_t sample_rate() const { return config_.sample_rate; }

 private:
  SupertonicSynth(onnx_env::Session dp, onnx_env::Session te, onnx_env::Session ve, onnx_env::Session voc,
                  UnicodeProcessor up, TtsConfig config)
      : duration_predictor_(std::move(dp)), text_encoder_(std::move(te)), vector_estimator_(std::move(ve)),
        vocoder_(std::move(voc)), unicode_processor_(std::move(up)), config_(config) {}

  onnx_env::Session duration_predictor_, text_encoder_, vector_estimator_, vocoder_;
  UnicodeProcessor unicode_processor_;
  TtsConfig config_;
};

// The named output as a float tensor. Errors: "local_runtime: supertonic ONNX output '{name}'
// missing", "local_runtime: supertonic output '{name}' extraction failed: {e}".
Result<onnx_env::F32Tensor> extract_f32(const onnx_env::RunOutputs& outputs, std::string_view name);

// The starting latent [B, C, T] (standard normal noise, zero past each row's length) and its mask
// [B, 1, T], for durations in seconds.
std::pair<onnx_env::F32Tensor, onnx_env::F32Tensor> sample_noisy_latent(std::span<const float> durations,
                                                                       std::int32_t sample_rate,
                                                                       std::int32_t base_chunk_size,
                                                                       std::int32_t chunk_compress_factor,
                                                                       std::int32_t latent_dim);

// Box-Muller in 32-bit floats: u1 from [2^-23, 1), u2 from [0, 1).
float normal_sample(std::mt19937& generator);

// trunc for counts: toward zero, a negative value or NaN 0, a value past the largest count that count.
std::size_t float_to_count(float v);

}  // namespace quillmere::ort_tts
