// An installed ONNX speech stack (four graphs, tts.json, the code-point table, a folder of voice
// style packs) found by model id under the data directory's models/user then models/system, and
// its voice style packs listed, chosen and loaded. Nothing is cached: every call reads again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "onnx_env/onnx_env.h"
#include "utils/result.h"

namespace quillmere::ort_tts {

// Refuses what the model store's folder-name rule refuses (model_store::is_valid_model_id: an
// empty name, one holding "/", "\" or "..", or one beginning with "."):
// "local_runtime: invalid model id" / "local_runtime: invalid voice style code".
Status validate_model_id(std::string_view id);
Status validate_style_code(std::string_view code);

struct SupertonicStack {
  std::filesystem::path duration_predictor, text_encoder, vector_estimator, vocoder, tts_json, unicode_indexer;
  std::vector<std::filesystem::path> styles;  // sorted, never empty
  std::optional<std::string> default_style;   // the manifest's params.voice_style
};

// The model folder: the first root whose store-manifest.json reads as JSON; its model_type must
// be "tts", the six files must be regular files (links followed) and voice_styles must hold at
// least one ".json" entry.
Result<SupertonicStack> resolve_supertonic_stack_in(const layout::DataDir& data, std::string_view model_id);

// The requested pack (validated), else the manifest's default (compared only), else the first.
Result<std::filesystem::path> resolve_style_path(const SupertonicStack& stack, const std::optional<std::string>& requested);

struct VoiceStyle {
  onnx_env::F32Tensor ttl;
  onnx_env::F32Tensor dp;
};

// A pack's style_ttl and style_dp, each dims [1, a, b] with a·b values (nesting not checked).
Result<VoiceStyle> load_voice_style(const std::filesystem::path& path);

// tts.json: the vocoder's rate and the latent layout. Records may be objects or arrays of their
// values in key order.
struct TtsConfig {
  std::int32_t sample_rate = 0;
  std::int32_t base_chunk_size = 0;
  std::int32_t chunk_compress_factor = 0;
  std::int32_t latent_dim = 0;
};

// Errors: "local_runtime: tts.json unreadable: {e}", "local_runtime: tts.json invalid: {e}"
// (also for sizes whose latent chunk or channel count is not a positive 32-bit number).
Result<TtsConfig> load_tts_json(const std::filesystem::path& path);

}  // namespace quillmere::ort_tts
