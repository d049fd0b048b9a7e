// The voice-activity model of a local voice call: Silero VAD on the process's shared ONNX Runtime
// environment, one speech probability per 512-sample frame (32 ms at 16 kHz), with the model's
// recurrent state carried from frame to frame. No audio is carried over: each inference sees its
// own frame only.
//
// The model is the store's system model "silero-vad" (silero_vad.onnx, its size and digest pinned
// in the model store), copied in from the program's resources on first use.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace quillmere::voice_loop {

inline constexpr std::size_t kFrameSamples = 512;
inline constexpr std::size_t kVadStateSize = 256;  // sent as [2, 1, 128]

class SileroVad {
 public:
  // The store's model (provisioned when needed), then the session. Errors: the store's text;
  // "voice_loop: Silero VAD session load failed: {runtime's}".
  static Result<SileroVad> load();
  // The same from a model file (a stand-in graph of the tests).
  static Result<SileroVad> load_file(const std::filesystem::path& model);

  SileroVad(SileroVad&&) noexcept;
  SileroVad& operator=(SileroVad&&) noexcept;
  ~SileroVad();

  // The speech probability of one frame of exactly kFrameSamples samples (another length is a
  // programming error and aborts). The state changes only on success. Errors:
  // "voice_loop: vad input failed: {e}", "... vad state failed: {e}", "... vad sr failed: {e}",
  // "... vad inference failed: {e}", "voice_loop: vad produced no 'output'" (or 'stateN'),
  // "... vad output extract failed: {e}", "... vad state extract failed: {e}",
  // "voice_loop: vad output shape [a, b] != [1, 1]",
  // "voice_loop: vad state shape carried {n} != 256 elems".
  Result<float> speech_prob(std::span<const float> frame);

  const std::array<float, kVadStateSize>& state() const { return state_; }

  struct Session;

 private:
  explicit SileroVad(std::unique_ptr<Session> session);
  std::unique_ptr<Session> session_;
  std::array<float, kVadStateSize> state_{};
};

// min(available parallelism, 2); 2 when the parallelism cannot be read.
unsigned vad_intra_threads();

}  // namespace quillmere::voice_loop
