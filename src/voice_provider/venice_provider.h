// The Venice speech service as a voice provider: the built-in voices of its speech models, speech
// into an audio file, and voices minted ("cloned") from a sample recording. The API base is the
// "venice" host of the media hosts setting (media_source/media_hosts.h); the key of provider
// "venice" goes only there, as a bearer token; each request may take 180 s.
//
// The agent's own voice: a speech request that names no Venice voice ("agentref", "agentref:..."
// or none), for a model the catalogue says can clone, spoken by an agent with a reference sample,
// uses a voice minted from that sample. The handle is cached in the agent's plugin_bindings.json
// (the `materialized_voice` of each assignment of provider "venice" and that model) and reused
// for six days. The file is rewritten under its writer lock (read, change, atomic replace), so a
// concurrent save of the bindings is neither lost nor interleaved.
//
// Samples sent are only agents' own voice samples, under the bounds of the other remote voice
// service (elevenlabs_api::read_voice_sample): audio by their bytes, at most 25 MiB, opened
// through the vault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/config_records.h"
#include "layout/data_folders.h"
#include "utils/result.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {

inline constexpr std::string_view kVeniceKeyMissing = "Venice AI API key not configured. Add it in Settings → Providers → venice.";
inline constexpr std::string_view kVeniceSpeechModel = "tts-kokoro";
inline constexpr std::string_view kVeniceCloneModel = "tts-chatterbox-hd";
// A minted handle is fresh while younger than this (six days).
inline constexpr std::uint64_t kVeniceHandleLifetimeMs = 518'400'000;

struct VeniceVoiceProvider {
  // The built-in voices of the request's model (ASCII-lowered; "tts-kokoro" when none).
  std::vector<VoiceEntry> list_voices(const VoiceListVoicesArgs& args) const;
  VoiceTtsResult tts(const VoiceTtsArgs& args) const;
  // Mints a voice from the sample with the request's model ("tts-chatterbox-hd" when none); the
  // name and description are not sent. The cache is not touched.
  VoiceCloneResult clone(const VoiceCloneArgs& args) const;
  // The stored key, or kVeniceKeyMissing whatever the store's own failure was.
  static Result<std::string> api_key();
};

// The multipart body of a mint: the "model" field, then the "file" part with the sample's bytes
// unchanged; CR LF after every line; the file name inserted as given.
std::string venice_mint_body(std::string_view boundary, std::string_view model, std::string_view file_name,
                             std::string_view mime, std::string_view sample);
// Mints a voice from the sample file; gives its handle. Failures: the sample reader's texts,
// "Venice clone request failed: {e}", "Venice /audio/voices (HTTP {status}): {body}", "Venice did
// not return a voice handle. Response: {first 500 characters}".
Result<std::string> venice_mint_upload(const std::string& key, std::string_view model, const std::string& sample_path);
// The first "vv_" token of the text followed by at least one ASCII letter, digit, "_" or "-".
std::optional<std::string> extract_vv_handle(std::string_view text);

// The first assignment (bindings in file order, capabilities in order) whose cached voice is for
// the provider and model; none when the file is missing or unreadable.
std::optional<agents::MaterializedVoice> venice_cached_voice_entry(const layout::DataDir& data, std::string_view agent,
                                                                   std::string_view provider_id, std::string_view model_id);
// The cached handle when the entry is for the provider and model and fresh at `now_ms` (an entry
// from the future counts as fresh).
std::optional<std::string> resolve_venice_agent_voice(const std::optional<agents::MaterializedVoice>& entry,
                                                      std::string_view provider_id, std::string_view model_id,
                                                      std::uint64_t now_ms);
// Stores the handle (minted now) in every assignment of the provider and model. Failures: "No
// plugin bindings file to cache the minted voice in", "Read plugin_bindings.json: {e}", "Parse
// plugin_bindings.json: {e}", "No matching voice assignment to cache the minted voice in" (the
// file left unchanged), "Write plugin_bindings.json: {e}".
Status venice_cache_handle(const layout::DataDir& data, std::string_view agent, std::string_view provider_id,
                           std::string_view model_id, std::string_view handle);

// Whether the catalogue's first "venice" row of the model says it supports voice cloning (false
// without a data directory or a readable catalogue).
bool venice_model_clones(std::string_view model_id);
// The voice table picked by the first of kokoro, qwen, xai or grok, orpheus, chatterbox, minimax,
// elevenlabs, gradium that occurs in the model id (case-sensitive); a four-voice table otherwise.
std::vector<VoiceEntry> venice_builtin_voices(std::string_view model_id);
// A voice that names a Venice voice: present, not empty, not "agentref" and not "agentref:...".
bool venice_pref_is_explicit(const std::optional<std::string>& voice);
bool venice_agent_voice_eligible(bool model_clones, bool has_reference_sample);

}  // namespace quillmere::voice_provider
