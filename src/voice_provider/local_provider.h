// Speech with a model of the local model store, through the local engine its registry row names,
// into a WAV file under <data>/.scratch/tts; and the agent's reference voice pool
// (agents/<agent>/References/Voice/Clean), the samples the local engines clone a voice from.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "ort_tts/synthesize.h"
#include "utils/result.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

inline constexpr std::string_view kLocalNeedsModel = "Local TTS requires a model id (the installed local TTS model)";
inline constexpr std::string_view kLocalNoDataDir = "QuillmereData directory not found";

// The pool: regular files directly in the folder with an audio extension (mp3, wav, flac, ogg,
// opus, m4a, aac; ASCII case ignored), in ascending path order; empty when the folder is missing
// or unreadable, or when a step of it is a symbolic link.
std::vector<std::filesystem::path> reference_voice_pool_in(const layout::DataDir& data_dir, std::string_view agentname);
// The same for a caller that still holds a bare path to the data directory.
inline std::vector<std::filesystem::path> reference_voice_pool_in(const std::filesystem::path& data_dir,
                                                                   std::string_view agentname) {
  return reference_voice_pool_in(layout::DataDir::adopt(data_dir), agentname);
}
std::vector<std::filesystem::path> reference_voice_pool(std::string_view agentname);
// The pool's first sample.
std::optional<std::filesystem::path> agent_reference_sample(std::string_view agentname);

// The voice of a request: "style:<name>" (empty name: default), "agentref:<path>", another text as
// a named voice; absent or empty: the agent's reference sample, else the default voice.
ort_tts::VoiceRef local_voice_ref(const std::optional<std::string>& voice, const std::optional<std::string>& agentname);

// A fresh output name in <data>/.scratch/tts (made when missing; no step may be a link),
// local-tts-{millis}.wav, or local-tts-{millis}-{n}.wav when another call has that name already:
// the file is created empty so that no two calls share it. "Failed to create {path}: {error}".
Result<std::filesystem::path> output_wav_path_in(const layout::DataDir& data);

struct LocalVoiceProvider {
  VoiceTtsResult tts(const VoiceTtsArgs& args) const;
};

}  // namespace quillmere::voice_provider
