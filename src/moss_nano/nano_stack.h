// The small speech model's inference: four graphs in the shared environment (prefill over the
// prompt rows filling a key/value cache, one cached decode step, a graph that samples one frame
// of 16 audio codes from the hidden state, and the audio decoder to a 48 kHz waveform), with the
// tokenizer and the engine manifest of the model folder. The program draws the uniform numbers,
// keeps the repetition mask, the cache and its length, and stops after at most 375 frames.
// A stack serves one utterance at a time; nothing of one utterance stays for the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "moss_nano/manifest.h"
#include "moss_nano/spf_tokenizer.h"
#include "onnx_env/session.h"
#include "utils/result.h"

namespace quillmere::moss_nano {

inline constexpr std::size_t kHiddenWidth = 768;
inline constexpr std::size_t kCacheLayers = 12;
inline constexpr std::size_t kCodebooks = 16;
inline constexpr std::size_t kCodesPerBook = 1024;
inline constexpr std::size_t kMaxFrames = 375;
inline constexpr std::uint32_t kNanoSampleRate = 48000;

using Frame = std::array<std::int32_t, kCodebooks>;

class NanoStack {
 public:
  // The four graphs and their weights files must be there. Errors: "local_runtime: moss-nano
  // stack incomplete in {dir} (missing {graph} or {weights})", the manifest's and tokenizer's,
  // the session texts ("moss-nano ONNX session failed ({path}): {e}").
  static Result<NanoStack> load(const std::filesystem::path& dir);

  // Error: "local_runtime: moss-nano produced no text tokens".
  Result<std::vector<std::int32_t>> encode_text(std::string_view text) const;
  // rows: 17 values a row. 0 to 375 frames.
  Result<std::vector<Frame>> generate_frames(const std::vector<std::int32_t>& rows) const;
  // Samples interleaved by channel, and the rate (48000). Error: "local_runtime: moss-nano
  // produced no frames".
  Result<std::pair<std::vector<float>, std::uint32_t>> decode_audio(const std::vector<Frame>& frames) const;

  const Manifest& manifest() const { return manifest_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  NanoStack(std::filesystem::path dir, onnx_env::Session prefill, onnx_env::Session decode_step,
            onnx_env::Session sampled_frame, onnx_env::Session audio_decoder, SpfTokenizer tokenizer, Manifest manifest)
      : dir_(std::move(dir)), prefill_(std::move(prefill)), decode_step_(std::move(decode_step)),
        sampled_frame_(std::move(sampled_frame)), audio_decoder_(std::move(audio_decoder)),
        tokenizer_(std::move(tokenizer)), manifest_(std::move(manifest)) {}

  std::filesystem::path dir_;
  onnx_env::Session prefill_, decode_step_, sampled_frame_, audio_decoder_;
  SpfTokenizer tokenizer_;
  Manifest manifest_;
};

// Errors: "local_runtime: moss-nano ONNX output '{name}' missing", "local_runtime: moss-nano
// output '{name}' extraction failed: {e}".
Result<onnx_env::F32Tensor> extract_f32(const onnx_env::RunOutputs& outputs, std::string_view name);
Result<onnx_env::I32Tensor> extract_i32(const onnx_env::RunOutputs& outputs, std::string_view name);

// The last row's hidden state: rank 2 as it is, rank 3 its last row as [1, width]. Errors:
// "local_runtime: moss-nano global_hidden slice overruns", "local_runtime: moss-nano unexpected
// global_hidden rank {shape}".
Result<onnx_env::F32Tensor> last_hidden(const onnx_env::F32Tensor& tensor, std::size_t width);

// Uniform in [2^-23, 1 - 2^-23], from the calling thread's generator.
float draw_u();

// The decoder's channel-planar output interleaved: min(valid, per channel) frames of every channel.
std::vector<float> interleave_audio(const onnx_env::F32Tensor& audio, const onnx_env::I32Tensor& lengths);

}  // namespace quillmere::moss_nano
