/*
 * Holds the table of suggested models and derives from a row, found by id, its install
 * description, icon name and starting parameters. An install description joins three things: the
 * row, the file list that wanted_files picks by id, and the pins set so far in this process. The
 * table does not change once built, while the pins sit in a map behind a mutex. Pins are copied
 * when a description is built, so they must be set before it is asked for; one already handed out
 * does not change.
 */
#include "model_store_core/registry/suggested.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace quillmere::model_store::registry {

namespace {

using C = std::vector<std::string_view>;

// Built on the first call, which the language makes safe between threads, and not destroyed.
// Pointers and spans into it therefore stay valid for the life of the process.
const std::vector<SuggestedModel>& rows() {
  static const auto* table = [] {
    auto* t = new std::vector<SuggestedModel>;
    // Appends one row and returns a reference to it, so that voice or sd_slots can be set in the
    // same statement. The reference must not be kept, because the next push_back may move the
    // rows. The texts are stored as views, so they have to be string literals or live as long as
    // the table.
    auto row = [&](std::string_view id, std::string_view name, ModelType type, EngineLane lane, std::string_view repo,
                   std::string_view file, std::string_view license, std::string_view org, std::uint32_t ram,
                   std::uint32_t disk, std::optional<std::uint32_t> vram, double params, std::uint64_t kv,
                   std::uint32_t native, C caps) -> SuggestedModel& {
      SuggestedModel m;
      m.id = id;
      m.display_name = name;
      m.model_type = type;
      m.engine_lane = lane;
      m.repo = repo;
      m.file = file;
      m.license = license;
      m.icon_org = org;
      m.min_ram_gb = ram;
      m.min_disk_gb = disk;
      m.min_vram_gb = vram;
      m.params_b = params;
      m.kv_bytes_per_token = kv;
      m.native_ctx_tokens = native;
      m.capabilities = std::move(caps);
      t->push_back(std::move(m));
      return t->back();
    };
    using T = ModelType;
    using L = EngineLane;
    const auto none = std::nullopt;
    // The numbers run in the order of the parameters: 3 GB of memory, 2 GB of disk, no video
    // memory minimum, 0.8 for params_b, 49152 for kv_bytes_per_token and 262144 for
    // native_ctx_tokens.
    row("qwen3.5-0.8b-q4_k_m", "Qwen 3.5 0.8B", T::Chat, L::LlamaServer, "unsloth/Qwen3.5-0.8B-GGUF",
        "Qwen3.5-0.8B-Q4_K_M.gguf", "Apache-2.0", "qwen", 3, 2, none, 0.8, 49152, 262144, C{"tools", "thinking", "vision"});
    row("qwen3.5-2b-q4_k_m", "Qwen 3.5 2B", T::Chat, L::LlamaServer, "unsloth/Qwen3.5-2B-GGUF", "Qwen3.5-2B-Q4_K_M.gguf",
        "Apache-2.0", "qwen", 5, 3, none, 2.0, 49152, 262144, C{"tools", "thinking", "vision"});
    row("qwen3.5-4b-q4_k_m", "Qwen 3.5 4B", T::Chat, L::LlamaServer, "unsloth/Qwen3.5-4B-GGUF", "Qwen3.5-4B-Q4_K_M.gguf",
        "Apache-2.0", "qwen", 8, 4, none, 4.0, 131072, 262144, C{"tools", "thinking", "vision"});
    row("qwen3.8-2b-distill-q4_k_m", "Qwen 3.8 2B Distill", T::Chat, L::LlamaServer, "empero-ai/Qwen3.8-2B-Distill-GGUF",
        "Qwen3.8-2B-Q4_K_M.gguf", "Apache-2.0", "empero", 4, 3, none, 2.0, 49152, 262144, C{"tools", "thinking"});
    row("qwen3.8-4b-distill-q4_k_m", "Qwen 3.8 4B Distill", T::Chat, L::LlamaServer, "empero-ai/Qwen3.8-4B-Distill-GGUF",
        "Qwen3.8-4B-Q4_K_M.gguf", "Apache-2.0", "empero", 6, 5, none, 4.0, 131072, 262144, C{"tools", "thinking"});
    row("lfm3-1.7b-q4_k_m", "LFM 3 1.7B", T::Chat, L::LlamaServer, "LiquidAI/LFM3-1.7B-GGUF", "LFM3-1.7B-Q4_K_M.gguf",
        "LFM Open License v1.0", "liquid-ai", 4, 3, none, 1.7, 49152, 262144, C{"multilingual"});
    row("nanbeige4.1-3b-q4_k_m", "Nanbeige 4.1 3B", T::Chat, L::LlamaServer, "mradermacher/Nanbeige4.1-3B-GGUF",
        "Nanbeige4.1-3B.Q4_K_M.gguf", "Apache-2.0", "nanbeige", 6, 4, none, 3.0, 65536, 262144, C{"multilingual"});
    row("minicpm5-1b-q4_k_m", "MiniCPM 5 1B", T::Chat, L::LlamaServer, "openbmb/MiniCPM5-1B-GGUF",
        "MiniCPM5-1B-Q4_K_M.gguf", "Apache-2.0", "openbmb", 3, 2, none, 1.08, 24576, 131072, C{"tools", "thinking"});
    row("minicpm5-2b-q4_k_m", "MiniCPM 5 2B", T::Chat, L::LlamaServer, "openbmb/MiniCPM5-2B-GGUF",
        "MiniCPM5-2B-Q4_K_M.gguf", "Apache-2.0", "openbmb", 4, 3, none, 2.0, 43008, 131072, C{"tools"});
    row("smolvlm2-500m-video-q8_0", "SmolVLM2 500M Video", T::Vision, L::LlamaServer,
        "ggml-org/SmolVLM2-500M-Video-Instruct-GGUF", "SmolVLM2-500M-Video-Instruct-Q8_0.gguf", "Apache-2.0",
        "huggingface", 2, 2, none, 0.5, 8192, 16384, C{"vision"});
    // The three zeros leave params_b, kv_bytes_per_token and native_ctx_tokens unset, so
    // native_ctx() gives none. VoiceOptions takes the voices, then the languages, then the cloning
    // flag; here it has no named voices, English only, and cloning.
    row("pocket-tts-q8", "Pocket TTS", T::Tts, L::LlamaServer, "EryriLabs/pocket-tts-GGUF", "pocket-tts-en.gguf",
        "CC-BY-4.0", "kyutai", 2, 1, none, 0, 0, 0, C{"cpu-light", "streaming", "cloning"})
        .voice = VoiceOptions{{}, {"en"}, true};
    row("qwen3-tts-1.7b-base-q4_k_m", "Qwen3 TTS 1.7B", T::Tts, L::LlamaServer, "ggml-org/Qwen3-TTS-12Hz-1.7B-Base-GGUF",
        "Qwen3-TTS-12Hz-1.7B-Base-Q4_K_M.gguf", "Apache-2.0", "qwen", 4, 2, none, 0, 0, 0, C{"multilingual", "cloning"})
        .voice = VoiceOptions{{}, {"en", "zh", "de", "it", "pt", "es", "ja", "ko", "fr", "ru"}, true};
    row("moss-tts-nano", "MOSS TTS Nano", T::Tts, L::Ort, "OpenMOSS-Team/MOSS-TTS-Nano-100M-ONNX",
        "moss_tts_prefill.onnx", "Apache-2.0", "openmoss", 2, 2, none, 0, 0, 0,
        C{"multilingual", "cpu-light", "streaming", "48khz-stereo"})
        .voice = VoiceOptions{{},
                              {"zh", "en", "de", "es", "fr", "ja", "it", "he", "ko", "ru", "fa", "ar", "pl", "pt", "cs",
                               "da", "sv", "hu", "el", "tr"},
                              false};
    // The one row with a video memory minimum, 4 GB.
    row("moss-tts-realtime-q4_k_m", "MOSS TTS Realtime", T::Tts, L::MossFork, "Quillmere/MOSS-TTS-Realtime-GGUF",
        "moss-tts-realtime-q4_k_m.gguf", "Apache-2.0", "openmoss", 8, 2, 4u, 0, 0, 0,
        C{"realtime", "streaming", "multilingual"})
        .voice = VoiceOptions{{}, {"zh", "en", "fr", "de", "es", "it", "ja", "ko", "ru"}, false};
    // The ten voices match the voice_styles files that wanted_files lists for this id, so a voice
    // added here needs its file there. The file field names just one of the installed files.
    row("supertonic-3", "Supertonic 3", T::Tts, L::Ort, "Supertone/supertonic-3", "onnx/tts.json", "Open RAIL-M",
        "supertone", 2, 2, none, 0, 0, 0, C{"multilingual", "cpu-light"})
        .voice = VoiceOptions{{"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"},
                              {"en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
                               "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi"},
                              false};
    row("whisper-large-v3-turbo-q4_k_m", "Whisper Turbo", T::Asr, L::LlamaServer,
        "handy-computer/whisper-large-v3-turbo-gguf", "whisper-large-v3-turbo-Q4_K_M.gguf", "MIT", "openai", 3, 1, none,
        0, 0, 0, C{"multilingual", "cpu-light"});
    row("parakeet-tdt-0.6b-v3-q8_0", "Parakeet TDT v3", T::Asr, L::LlamaServer, "nvidia/parakeet-tdt-0.6b-v3",
        "parakeet-tdt-0.6b-v3.q8_0.gguf", "CC-BY-4.0", "nvidia", 3, 1, none, 0, 0, 0,
        C{"multilingual", "cpu-light", "streaming"});
    row("whisper-large-v3-q4_k_m", "Whisper Large v3", T::Asr, L::LlamaServer, "handy-computer/whisper-large-v3-gguf",
        "whisper-large-v3-Q4_K_M.gguf", "MIT", "openai", 3, 2, none, 0, 0, 0, C{"multilingual"});
    row("qwen3-asr-1.7b-q8_0", "Qwen3 ASR 1.7B", T::Asr, L::LlamaServer, "ggml-org/Qwen3-ASR-1.7B-GGUF",
        "Qwen3-ASR-1.7B-Q8_0.gguf", "Apache-2.0", "qwen", 5, 3, none, 0, 0, 0, C{"multilingual"});
    // The slot files are local names and must equal those wanted_files produces: the first two
    // come from the primary set and the "llm" one from the extra set.
    row("flux-3-image-klein-ad-q4_k", "FLUX.3 Klein", T::Image, L::SdServer, "AtomicChat/FLUX-3-Image-Klein-GGUF",
        "FLUX-3-Image-Klein-AD-Q4_K.gguf", "FLUX Kommunity License v1.0", "atomicchat", 10, 8, none, 0, 0, 0,
        C{"t2i", "i2i"})
        .sd_slots = {{"diffusion_model", "FLUX-3-Image-Klein-AD-Q4_K.gguf"},
                     {"vae", "ae.safetensors"},
                     {"llm", "Qwen3-VL-4B-Instruct-Uncensored-AD-Q4_K.gguf"}};
    return t;
  }();
  return *table;
}

// The files of a row's install: (remote, local) of the primary set, and the extra set's
// repository and files when it has one.
struct WantedFiles {
  std::vector<std::pair<std::string, std::string>> primary;
  std::optional<std::pair<std::string_view, std::vector<std::string>>> extra;
};

// Chooses the files by id, and an id without a branch gets just the row's own file. A new row that
// needs companion files therefore needs a branch here as well.
WantedFiles wanted_files(const SuggestedModel& row) {
  WantedFiles out;
  auto same = [&](std::string_view name) { out.primary.emplace_back(std::string(name), std::string(name)); };
  const std::string_view id = row.id;
  // Covers the three qwen3.5 rows, each with its model file and a second file of the same name.
  // The qwen3.8 ids do not match the prefix and take the last branch, with one file.
  if (id.starts_with("qwen3.5-")) {
    same(row.file);
    same("mmproj-F16.gguf");
  } else if (id == "smolvlm2-500m-video-q8_0") {
    same(row.file);
    same("mmproj-SmolVLM2-500M-Video-Instruct-Q8_0.gguf");
  } else if (id == "pocket-tts-q8") {
    same(row.file);
    same("mmproj-pocket-tts-en.gguf");
  } else if (id == "qwen3-tts-1.7b-base-q4_k_m") {
    same(row.file);
    same("mmproj-Qwen3-TTS-12Hz-1.7B-Base-Q8_0.gguf");
  } else if (id == "qwen3-asr-1.7b-q8_0") {
    same(row.file);
    same("mmproj-Qwen3-ASR-1.7B-Q8_0.gguf");
  } else if (id == "supertonic-3") {
    for (auto f : {"config.json", "onnx/tts.json", "onnx/unicode_indexer.json", "onnx/duration_predictor.onnx",
                   "onnx/text_encoder.onnx", "onnx/vector_estimator.onnx", "onnx/vocoder.onnx"})
      same(f);
    // Yields voice_styles/F1.json to F5.json, then M1.json to M5.json: ten files, 17 with the
    // seven above.
    for (char kind : {'F', 'M'})
      for (int n = 1; n <= 5; ++n) same(fmt::format("voice_styles/{}{}.json", kind, n));
  } else if (id == "moss-tts-nano") {
    for (auto f : {"moss_tts_prefill.onnx", "moss_tts_decode_step.onnx", "moss_tts_local_cached_step.onnx",
                   "moss_tts_local_decoder.onnx", "moss_tts_local_fixed_sampled_frame.onnx", "moss_tts_global_shared.data",
                   "moss_tts_local_shared.data", "tokenizer.model"})
      same(f);
    // These four files live in another repository and so need a download base of their own. With
    // the eight above, the install has 12 files.
    out.extra = {{"OpenMOSS-Team/MOSS-Audio-Tokenizer-Nano-ONNX",
                  {"moss_audio_tokenizer_decode_full.onnx", "moss_audio_tokenizer_decode_step.onnx",
                   "moss_audio_tokenizer_decode_shared.data", "browser_poc_manifest.json"}}};
  } else if (id == "flux-3-image-klein-ad-q4_k") {
    same(row.file);
    // The remote folder is dropped on disk, so the local name is the one the row's "vae" slot
    // uses. A pin for this file also goes by "ae.safetensors".
    out.primary.emplace_back("vae/ae.safetensors", "ae.safetensors");
    out.extra = {{"AtomicChat/FLUX-3-Image-Klein-TE-Uncensored-GGUF", {"Qwen3-VL-4B-Instruct-Uncensored-AD-Q4_K.gguf"}}};
  } else {
    same(row.file);
  }
  return out;
}

// Maps (model id, local name) to (digest, size). The id has to be in the key because the same
// local name occurs in several models, such as "mmproj-F16.gguf" in the three qwen3.5 ones.
struct Pins {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::pair<std::string, std::uint64_t>> by_file;
};

Pins& pins() {
  static auto* p = new Pins;
  return *p;
}

// Leaves the file untouched when it has no pin. Digest and size are copied under one lock, so they
// come from the same set_install_pin call.
void apply_pins(RemoteModelFile& file, const std::string& id) {
  auto& p = pins();
  std::lock_guard lock(p.mutex);
  auto it = p.by_file.find({id, file.local});
  if (it == p.by_file.end()) return;
  file.sha256 = it->second.first;
  file.size = it->second.second;
}

// The address follows the repository's main branch and names no fixed revision, so the content
// behind it can change while a pin stays the same.
std::string resolve_base(std::string_view hub_base, std::string_view repo) {
  return fmt::format("{}/{}/resolve/main/", hub_base, repo);
}

}  // namespace

// Turns the table's 0 into an empty optional, so a caller cannot take it for a real context
// length.
std::optional<std::uint32_t> SuggestedModel::native_ctx() const {
  if (native_ctx_tokens == 0) return std::nullopt;
  return native_ctx_tokens;
}

bool SuggestedModel::has_capability(std::string_view word) const {
  for (auto c : capabilities)
    if (c == word) return true;
  return false;
}

std::span<const SuggestedModel> suggested_models() { return rows(); }

// Returns a pointer into the static table, or null for an unknown id. The caller does not own it.
const SuggestedModel* suggested_by_id(std::string_view id) {
  for (const auto& row : rows())
    if (row.id == id) return &row;
  return nullptr;
}

std::optional<FetchedModelSpec> user_installable_spec(std::string_view id, std::string_view hub_base) {
  const SuggestedModel* row = suggested_by_id(id);
  if (!row) return std::nullopt;
  WantedFiles files = wanted_files(*row);
  FetchedModelSpec wanted;
  wanted.id = std::string(row->id);
  wanted.version = 1;
  wanted.model_type = row->model_type;
  wanted.lane = Lane::User;
  wanted.base_url = resolve_base(hub_base, row->repo);
  // Unset pins (see the header) stay an empty digest and size 0.
  for (auto& [remote, local] : files.primary) wanted.files.push_back(RemoteModelFile{remote, local, "", 0});
  // The lookup uses the local names, so it has to follow the filling of the list.
  for (auto& f : wanted.files) apply_pins(f, wanted.id);
  // The extra files keep their remote names on disk. Their pins are looked up under the model's
  // id, not under the extra repository.
  if (files.extra) {
    FileSet set{resolve_base(hub_base, files.extra->first), {}};
    for (auto& name : files.extra->second) set.files.push_back(RemoteModelFile{name, name, "", 0});
    for (auto& f : set.files) apply_pins(f, wanted.id);
    wanted.extra_set = std::move(set);
  }
  return wanted;
}

bool set_install_pin(std::string_view id, std::string_view local, std::string sha256, std::uint64_t size) {
  // The description is built only to learn which local names exist, so an empty hub base will do.
  // It must happen before the lock below: apply_pins takes the same mutex, which is not recursive,
  // so holding it here would deadlock.
  auto wanted = user_installable_spec(id, "");
  if (!wanted) return false;
  bool known = false;
  // Searches the extra set too, and compares whole local paths: for "supertonic-3",
  // "onnx/tts.json" is known and "tts.json" is not.
  for (const auto& f : wanted->all_files())
    if (f.local == local) known = true;
  if (!known) return false;
  auto& p = pins();
  std::lock_guard lock(p.mutex);
  // A later call for the same file replaces the earlier pin.
  p.by_file[{std::string(id), std::string(local)}] = {std::move(sha256), size};
  return true;
}

// For example, "pocket-tts-q8" gives "preset:kyutai", after the row's icon_org and not its
// repository.
std::optional<std::string> icon_preset_for(std::string_view id) {
  const SuggestedModel* row = suggested_by_id(id);
  if (!row) return std::nullopt;
  return fmt::format("preset:{}", row->icon_org);
}

// The type passed in picks the branch, and the row supplies the values that differ between models.
nlohmann::json default_params_for(std::string_view id, ModelType type) {
  nlohmann::json params = nlohmann::json::object();
  const SuggestedModel* row = suggested_by_id(id);
  if (!row) return params;
  switch (type) {
    case ModelType::Chat:
      // For "minicpm5-1b-q4_k_m" this gives 131072, while the output limit below is the same for
      // each chat model.
      params["context_window"] = row->native_ctx_tokens;
      params["max_output_tokens"] = 8192;
      break;
    case ModelType::Tts:
      params["voice_style"] = "F1";
      break;
    case ModelType::Image: {
      // A row without slots gets no "sd_slots" key at all, rather than an empty object.
      if (!row->sd_slots.empty()) {
        nlohmann::json slots = nlohmann::json::object();
        for (auto [role, file] : row->sd_slots) slots[std::string(role)] = std::string(file);
        params["sd_slots"] = std::move(slots);
      }
      params["image_steps"] = 16;
      params["image_cfg"] = 1.0;
      params["image_max_side"] = 1024;
      break;
    }
    // Listed by name instead of under a default label, so a compiler that checks switches can
    // point out a newly added type. These types start with an empty object.
    case ModelType::Asr:
    case ModelType::Embedding:
    case ModelType::Vision:
      break;
  }
  return params;
}

}  // namespace quillmere::model_store::registry
