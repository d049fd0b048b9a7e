// Installs of a model the user picked in an outside registry (a Hugging Face or ModelScope
// repository, a GitHub release, an Ollama library tag), described by the page as a
// DynamicModelSpec: which files to take, under which names to keep them, and what it knows of
// their sizes and digests.
//
// The model's description is checked, then its files are fetched on a worker of the store's download group
// through the same verified download as the suggested models (resume, digest while writing,
// rename only when whole), then the publishing organisation's avatar becomes the model's icon
// (icons.h). Every file must carry a size or a digest: one with neither could never
// be told from a wrong one. An Ollama file is the model layer of its tag's manifest, pinned by
// that layer's digest and size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "layout/data_folders.h"
#include "model_store_core/kinds.h"
#include "model_store/sources/sources.h"

namespace quillmere::model_store::download {

struct DynamicModelFile {
  std::string path;        // in the source: see sources::file_url
  std::string local_name;  // in the model folder; may hold '/'
  std::uint64_t size = 0;  // 0: unknown
  std::optional<std::string> sha256;
};

struct DynamicModelSpec {
  std::string id;
  std::string display_name;
  Source source = Source::HuggingFace;
  std::string repo;
  ModelType model_type = ModelType::Chat;
  std::string license;
  std::vector<DynamicModelFile> files;

  // Reads the page's JSON: unknown keys ignored, a missing required key or a value of the wrong
  // type refused with the reason.
  static Result<DynamicModelSpec> from_json(const nlohmann::json& j);

  // "model_store: invalid dynamic model id", "model_store: a dynamic install needs at least one
  // file", "model_store: dynamic file guard: {e}", "model_store: invalid dynamic local name",
  // "model_store: dynamic file {path} has neither a size nor a digest", "model_store: dynamic file
  // {path} has a malformed digest".
  Status validate(const sources::BaseOf& base) const;
  std::filesystem::path dir_in(const layout::DataDir& data_dir) const;
  // Every local file is a regular file and the folder's manifest names this id.
  bool is_current_in(const layout::DataDir& data_dir) const;
  // The sum of the sizes, at most the 64-bit maximum.
  std::uint64_t total_bytes() const;
};

// The digest (without "sha256:") and size of the first layer whose media type holds
// "image.model". Errors: "Ollama manifest parse failed: {e}", "Ollama manifest: no layers",
// "Ollama manifest: no model layer", "Ollama manifest: layer without a sha256 digest".
Result<std::pair<std::string, std::uint64_t>> ollama_model_layer(std::string_view manifest);

// Checks the model's description and starts its install (returns at once; already current or already running is
// success). The registries' addresses come from `base`.
// The same against the data directory and its registry settings; the page's install command.
Status install_dynamic(const DynamicModelSpec& wanted);
Status install_dynamic_in(const layout::DataDir& data_dir, const DynamicModelSpec& wanted,
                          const sources::BaseOf& base);

}  // namespace quillmere::model_store::download
