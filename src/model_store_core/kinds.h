// The kinds every part of the model store shares: what a model is (ModelType), which engine
// serves it (EngineLane), which half of the store holds it (Lane), which outside registry it
// comes from (Source), and the compiled-in descriptions of a model's files (SystemModelSpec for
// the models shipped with the program, FetchedModelSpec for the ones downloaded from a hub).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::model_store {

enum class ModelType { Chat, Tts, Asr, Embedding, Vision, Image };
enum class EngineLane { LlamaServer, Ort, MossFork, SdServer };
enum class Lane { System, User };
enum class Source { HuggingFace, GitHub, OllamaLibrary, ModelScope };

// "chat", "tts", "asr", "embedding", "vision", "image".
std::string_view as_str(ModelType type);
// "llama-server", "ort", "moss-fork", "sd-server".
std::string_view as_str(EngineLane lane);
// "system", "user": also the lane's folder name under <data>/models.
std::string_view as_str(Lane lane);
// "huggingface", "github", "ollama", "modelscope".
std::string_view as_str(Source source);
// The variant's name ("OllamaLibrary"), for logs.
std::string_view debug_name(Source source);

// Exact, case-sensitive matches of the texts above; none for anything else.
std::optional<ModelType> model_type_from_str(std::string_view text);
std::optional<Source> source_from_str(std::string_view text);

// JSON input: only the texts above are accepted; anything else fails as "unknown variant `{}`".
Result<ModelType> model_type_from_json(const nlohmann::json& value);
Result<Source> source_from_json(const nlohmann::json& value);

// One file of a system model: its name in the model folder and in the shipped folder, and its
// pinned digest (64 lower-case hexadecimal digits) and size.
struct ModelFile {
  std::string name;
  std::string sha256;
  std::uint64_t size = 0;
};

struct SystemModelSpec {
  std::string id;
  std::string model_type;  // the type text written into the manifest ("classifier", "vad", ...)
  std::vector<ModelFile> files;
  std::uint32_t version = 0;
};

// One file of a fetched model: its path under the set's download base, its path inside the model
// folder (may hold '/'), and its pins. A pin that is not known is empty (sha256) or 0 (size); the
// download refuses to report such a file as verified.
struct RemoteModelFile {
  std::string remote;
  std::string local;
  std::string sha256;
  std::uint64_t size = 0;
};

struct FileSet {
  std::string base_url;  // ends in '/'; a file's `remote` is appended to it as it is
  std::vector<RemoteModelFile> files;
};

struct FetchedModelSpec {
  std::string id;
  std::uint32_t version = 0;
  ModelType model_type = ModelType::Chat;
  Lane lane = Lane::User;
  std::string base_url;
  std::vector<RemoteModelFile> files;
  std::optional<FileSet> extra_set;
  std::optional<std::string> legacy_dir;

  // The primary set first, then the extra set when there is one.
  std::vector<FileSet> file_sets() const;
  // Every file of every set, in that order.
  std::vector<RemoteModelFile> all_files() const;
  // The sum of the sizes of all_files().
  std::uint64_t total_bytes() const;
};

}  // namespace quillmere::model_store
