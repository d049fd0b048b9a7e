// The small speech model's folder (found by model id under models/user, then models/system) and
// its engine manifest: the special token ids, the fixed prompt pieces and the native voices with
// their prompt audio codes. Read-only after loading; nothing here writes or logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "moss_nano/request_rows.h"
#include "utils/result.h"

namespace quillmere::moss_nano {

inline constexpr const char* kManifestFile = "browser_poc_manifest.json";

struct NanoTtsConfig {
  std::uint64_t n_vq = 0;
  std::int32_t audio_pad_token_id = 0;
  std::int32_t im_start_token_id = 0;
  std::int32_t audio_start_token_id = 0;
  std::int32_t audio_end_token_id = 0;
  std::int32_t audio_user_slot_token_id = 0;
  std::int32_t audio_assistant_slot_token_id = 0;
};

struct NanoPromptTemplates {
  std::vector<std::int32_t> user_prompt_prefix_token_ids;
  std::vector<std::int32_t> user_prompt_after_reference_token_ids;
  std::vector<std::int32_t> assistant_prompt_prefix_token_ids;
};

struct NanoBuiltinVoice {
  std::string voice;
  std::string display_name;
  std::string group;
  std::string audio_file;
  std::vector<std::vector<std::int32_t>> prompt_audio_codes;
};

struct NanoTextSample {
  std::string id;
  std::string text;
  std::vector<std::int32_t> text_token_ids;
};

struct NanoManifest {
  NanoTtsConfig tts_config;
  NanoPromptTemplates prompt_templates;
  std::vector<NanoBuiltinVoice> builtin_voices;
  std::vector<NanoTextSample> text_samples;
};

// The folder of an installed "tts" model. Errors: "local_runtime: invalid model id",
// "local_runtime: '{id}' is not a TTS model (the nano lane serves TTS stacks)", "local_runtime:
// tts model '{id}' is not installed".
Result<std::filesystem::path> resolve_nano_dir(const layout::DataDir& data_dir, std::string_view model_id);

class Manifest {
 public:
  // <dir>/browser_poc_manifest.json. Unknown members are ignored; a member given twice or a number
  // outside its field's range is invalid. Errors: "local_runtime: moss-nano manifest unreadable:
  // {e}", "local_runtime: moss-nano manifest invalid: {e}".
  static Result<Manifest> load(const std::filesystem::path& dir);
  static Result<Manifest> parse(std::string_view text);

  // The named native voice's codes (exact match), the first voice's for none or "". Errors:
  // "local_runtime: moss-nano manifest ships no voices", "local_runtime: moss-nano has no native
  // voice '{v}' (available: {names})".
  Result<const std::vector<std::vector<std::int32_t>>*> voice_codes(const std::optional<std::string>& voice) const;
  std::vector<std::string> voice_names() const;

  // What the request rows take of it.
  PromptLayout prompt_layout() const;

  const NanoManifest& data() const { return manifest_; }

 private:
  NanoManifest manifest_;
};

}  // namespace quillmere::moss_nano
