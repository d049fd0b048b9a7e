// The agent's voice set-up: reference samples in two slots (References/Voice/Clean holds the one
// sample a voice is cloned from, References/Voice/Style collects speaking-style samples), voice
// candidates the user auditions (.meta/wizard_pool/Voice), and the metadata file the page keeps
// beside the slots (References/Voice/_voice_meta.json; its clean.voice_id names the cloned voice).
//
// A voice is biometric, so samples, candidates and the metadata file are sealed under the vault
// like the user's other personal files (plain only before an account exists; with the vault
// locked a save fails and writes nothing), written through a temporary file and a rename, and
// re-sealed by a password change. Readers open them with crypto::read_encrypted_file, which
// passes plain files (the built-in agents' samples) through.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent_media/media_source.h"
#include "codec/value.h"
#include "utils/result.h"

namespace quillmere::agent_media {

// Stores the audio behind `source` at `dest` (whose folder exists), sealed, replacing any file
// there. The source's texts (media_source.h) and "Write failed: {}".
Status write_audio_source(const std::filesystem::path& dest, std::string_view source, const SourcePolicy& policy = {});
// Audio files (mp3, wav, opus, aac, flac, m4a, ogg by lower-cased extension) directly in `dir`.
Result<std::vector<std::string>> list_audio_files(const std::filesystem::path& dir);
Status clear_audio_dir(const std::filesystem::path& dir);

// A save into the clean slot writes the new sample first and only then removes the slot's other
// audio files, so a failed save keeps the sample that was there.
Result<std::string> save_agent_reference_audio(std::string_view agent, std::string_view slot,
                                               std::string_view filename, std::string_view source,
                                               const SourcePolicy& policy = {});
Result<std::vector<std::string>> list_agent_reference_audio(std::string_view agent, std::string_view slot);
Status delete_agent_reference_audio(std::string_view agent, std::string_view slot, std::string_view filename);

// An empty or blank file name saves as "<milliseconds>_candidate.mp3".
Result<std::string> save_voice_candidate(std::string_view agent, std::string_view filename, std::string_view source,
                                         const SourcePolicy& policy = {});
Result<std::vector<std::string>> list_agent_voice_candidates(std::string_view agent);
Status clear_agent_voice_candidates(std::string_view agent);
Status delete_agent_voice_candidate(std::string_view agent, std::string_view filename);

// The stored value, or null without a file. "Failed to read voice meta: {}", "Failed to parse
// voice meta: {}".
Result<codec::Value> read_voice_meta(std::string_view agent);
// Stored as given, pretty-printed. "Failed to create {}: {}", "Failed to write voice meta: {}".
Status save_voice_meta(std::string_view agent, const codec::Value& meta);
// A missing file is success. "Failed to delete voice meta: {}".
Status delete_voice_meta(std::string_view agent);

struct VoiceReferenceStatus {
  bool has_reference = false;
  unsigned long long sample_count = 0;
};
// The audio samples of the clean slot.
Result<VoiceReferenceStatus> voice_reference_status(std::string_view agent);

// Registers how a password change re-seals the voice files of every agent.
void install_voice_rekey();

}  // namespace quillmere::agent_media
