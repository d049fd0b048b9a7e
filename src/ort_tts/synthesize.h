// The request every local speech engine takes, and the ONNX stack's entry: the text spoken with
// an installed stack into a mono 16-bit WAV file at the request's path. Cheap checks (stack,
// language, voice style) come before any folder is made or model loaded; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::ort_tts {

struct VoiceStyleName {
  std::string name;
};
struct VoiceReference {
  std::filesystem::path path;
};
struct DefaultVoice {};
// A named voice, a reference recording, or none given.
using VoiceRef = std::variant<VoiceStyleName, VoiceReference, DefaultVoice>;

struct TtsRequest {
  VoiceRef voice = DefaultVoice{};
  std::string model_id;
  std::string text;
  std::filesystem::path out_path;
  std::optional<std::string> language;
  std::optional<std::string> instruct;
};

// The log line an engine writes when it speaks without a delivery instruction it cannot honour
// (none for an instruction of white space): [625E] … ({reason}): "{instruct}"{suffix}.
void log_dropped_instruction(std::string_view engine_reason, const std::optional<std::string>& instruct,
                             std::string_view suffix = {});

// Returns out_path. Errors: "QuillmereData directory not found.", the stack's, style's and
// inference's texts, "local_runtime: supertonic cannot speak '{l}' (available: …)",
// "local_runtime: failed to create {parent}: {e}", "local_runtime: wav write failed: {e}".
Result<std::filesystem::path> synthesize_with_supertonic(const TtsRequest& request);
// The same in a data directory its caller located.
Result<std::filesystem::path> synthesize_with_supertonic_in(const layout::DataDir& data, const TtsRequest& request);

}  // namespace quillmere::ort_tts
