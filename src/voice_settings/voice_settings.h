// The default voice of speech output, chosen in Settings → Voice: the voice provider, its model
// and the voice, stored in user/settings/voice.json of the data directory. Speech that names no
// engine of its own (a test line, an agent without a voice of its own) speaks with it.
//
// Nothing is cached: every call reads the file. A file that is there but cannot be used is
// reported, never taken for "no default", so a save cannot overwrite it unseen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"
#include "codec/value.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::voice_settings {

struct VoiceSettings {
  std::optional<std::string> provider_id;  // a voice provider id of the speech dispatch
  std::optional<std::string> model_id;     // the provider's model (for "local", an installed model)
  std::optional<std::string> voice;        // the provider's voice id or name; none: its default voice
  friend bool operator==(const VoiceSettings&, const VoiceSettings&) = default;
};

std::filesystem::path voice_settings_file(const layout::DataDir& data_dir);

// The stored choice; all absent without a file. "QuillmereData directory not found." without a
// data directory; "Settings file {path} is unusable: {why}" for a file that cannot be used.
Result<VoiceSettings> load_voice_settings_in(const layout::DataDir& data_dir);

// Replaces the stored choice with `settings` (an object of the three keys; a missing key or null
// is "none") after checking it: the provider must be one the speech dispatch serves, "local"
// needs a model id that names a model folder (no "/", "\", ".." or leading "."), and a model or
// voice needs a provider. Errors: "Invalid settings update: {why}", "Unknown voice provider
// '{id}'", "The local voice needs an installed model", "'{id}' is not a model id", "A model or
// voice needs a voice provider", the writer's text. Sent as "settings-changed" {name "voice"}.
Result<VoiceSettings> save_voice_settings_in(const layout::DataDir& data_dir, const codec::Value& settings,
                                             const app::AppHandlePtr& events = nullptr);

}  // namespace quillmere::voice_settings
