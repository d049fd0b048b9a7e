/*
 * Builds catalogue rows for the models installed on this machine by reading a manifest in each
 * model folder. The manifest gives the id, type and output limit, and the suggested-model list
 * adds a display name, capabilities and icon where it knows the id. A folder whose manifest cannot
 * be used is skipped without a message, so one bad folder does not hide the others.
 */
#include "model_catalog/local_rows.h"

#include <algorithm>

#include "codec/text_reader.h"
#include "fsio/file_io.h"
#include "layout/fs_helpers.h"
#include "model_catalog/local_services.h"

namespace quillmere::model_catalog {

namespace {

// This also decides which models are listed: a type without a category here gets no row.
std::optional<std::string> category_of(std::string_view model_type) {
  if (model_type == "chat") return "chat";
  if (model_type == "tts") return "text-to-speech";
  if (model_type == "asr") return "speech-to-text";
  return std::nullopt;
}

}  // namespace

std::vector<CatalogModel> local_catalog_rows(const layout::DataDir& data_dir) {
  std::vector<CatalogModel> rows;
  // User models come before system ones in the result. An id present in both lanes gives two rows,
  // as nothing removes duplicates.
  for (const char* lane : {"user", "system"}) {
    for (const std::filesystem::path& folder : layout::list_subfolders(data_dir / "models" / lane)) {
      auto text = fsio::read_file(folder / "store-manifest.json");
      if (!text) continue;
      auto manifest = codec::parse(*text);
      if (!manifest) continue;
      const codec::Value* type = manifest->find("model_type");
      // A missing or non-text type becomes the empty string, which category_of then turns away.
      const std::string model_type = type && type->is_string() ? type->as_string() : std::string();
      auto category = category_of(model_type);
      if (!category) continue;
      const codec::Value* id = manifest->find("id");
      if (id == nullptr || !id->is_string()) continue;

      CatalogModel row;
      row.model_id = id->as_string();
      row.provider_id = "local";
      row.company = "Quillmere";
      row.description = "Runs on this machine — your data never leaves it.";
      row.category = *category;
      const auto suggested = suggested_by_id(row.model_id);
      row.label = suggested ? suggested->display_name : row.model_id;
      if (suggested) {
        row.capabilities = suggested->capabilities;
        const bool vision =
            std::find(row.capabilities.begin(), row.capabilities.end(), "vision") != row.capabilities.end();
        // Vision is tested before the model type, so a suggested model with that capability takes
        // text and images whatever its type.
        if (vision)
          row.input_modalities = {"text", "image"};
        else if (model_type == "asr")
          row.input_modalities = {"audio"};
        else
          row.input_modalities = {"text"};
        row.icon = "preset:" + suggested->icon_preset;
      } else if (model_type == "asr") {
        row.input_modalities = {"audio"};
      } else {
        row.capabilities = {"tools"};
        row.input_modalities = {"text"};
      }
      // Only "tts" yields audio; "chat" and "asr" both yield text.
      row.output_modalities = {model_type == "tts" ? "audio" : "text"};
      // The context window is looked up by model id, not read from this manifest, unlike the
      // output limit below.
      row.context_window = served_ctx_for(data_dir, row.model_id);
      const codec::Value* params = manifest->find("params");
      row.max_output_tokens = plain_uint(params ? params->find("max_output_tokens") : nullptr);
      row.status = default_active();
      row.privacy = "local";
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

CatalogProvider local_provider_entry() {
  // The values are matched by position, so they must follow the member order of CatalogProvider.
  return {"Local", "https://quillmere.app", "local", "http://127.0.0.1", ""};
}

}  // namespace quillmere::model_catalog
