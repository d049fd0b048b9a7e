// The small speech model's entries: a whole text spoken into one stereo 16-bit WAV file, and
// stream sessions that load the model once and speak each chunk of streamed text as one WAV per
// speech piece. It speaks only with its native voices: a reference recording is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "moss_nano/nano_stack.h"
#include "ort_tts/synthesize.h"
#include "utils/result.h"

namespace quillmere::moss_nano {

inline constexpr std::string_view kNoCloning =
    "local_runtime: moss-tts-nano does not clone (the registry says so) \u2014 the cloning lanes read the agent's "
    "reference sample, this one cannot.";

// The mono writer's layout for `channels` interleaved channels.
std::string wav_bytes_stereo_i16(std::span<const float> samples, std::uint32_t sample_rate, std::uint16_t channels);

// Returns out_path. Errors: kNoCloning, "QuillmereData directory not found.", the folder's,
// stack's, voice's and inference's texts, "local_runtime: failed to create {parent}: {e}",
// "local_runtime: moss-nano wav write failed: {e}". The output folder is made only once the audio
// exists.
Result<std::filesystem::path> synthesize_with_moss_nano(const ort_tts::TtsRequest& request);
Result<std::filesystem::path> synthesize_with_moss_nano_in(const layout::DataDir& data, const ort_tts::TtsRequest& request);

class NanoStreamSession {
 public:
  // One WAV per speech piece, in text order; none for a text with nothing to say. A failure
  // drops this call's WAVs and leaves the session usable. The caller has the session to itself.
  Result<std::vector<std::string>> speak(std::string_view text);

 private:
  friend Result<std::unique_ptr<NanoStreamSession>> open_nano_stream_in(const layout::DataDir&, std::string_view,
                                                                        const ort_tts::VoiceRef&);
  NanoStreamSession(NanoStack stack, std::vector<std::vector<std::int32_t>> codes)
      : stack_(std::move(stack)), reference_codes_(std::move(codes)) {}
  NanoStack stack_;
  std::vector<std::vector<std::int32_t>> reference_codes_;
};

// Errors: kNoCloning, "QuillmereData directory not found.", the folder's, stack's and voice's.
Result<std::unique_ptr<NanoStreamSession>> open_nano_stream(std::string_view model_id, const ort_tts::VoiceRef& voice);
Result<std::unique_ptr<NanoStreamSession>> open_nano_stream_in(const layout::DataDir& data, std::string_view model_id,
                                                               const ort_tts::VoiceRef& voice);

}  // namespace quillmere::moss_nano
