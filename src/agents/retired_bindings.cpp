#include "agents/retired_bindings.h"

#include <string>

#include <nlohmann/json.hpp>

#include "agents/plugin_bindings.h"
#include "layout/data_folders.h"
#include "app/log.h"
#include "layout/fs_helpers.h"
#include "layout/record_file.h"
#include "utils/data_dir.h"

namespace quillmere::agents {

namespace fs = std::filesystem;

void strip_retired_plugin_bindings(const layout::DataDir& data_dir) {
  for (const fs::path& agent : layout::list_subfolders(utils::agents_root_path(data_dir))) {
    const fs::path file = agent / "plugin_bindings.json";
    Result<std::optional<std::string>> text = layout::read_record_text({.path = file});
    if (!text || !*text) continue;
    // Sealed (encrypted) files are no JSON text, so they do not parse and are left alone.
    auto doc = nlohmann::ordered_json::parse(**text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) continue;
    auto bindings = doc.find("bindings");
    if (bindings == doc.end() || !bindings->is_array()) continue;
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    std::size_t removed = 0;
    for (auto& binding : *bindings) {
      std::string id;
      if (binding.is_object()) {
        auto pid = binding.find("plugin_id");
        if (pid != binding.end() && pid->is_string()) id = pid->get<std::string>();
      }
      if (is_retired_plugin_id(id)) {
        ++removed;
      } else {
        kept.push_back(std::move(binding));
      }
    }
    if (removed == 0) continue;
    *bindings = std::move(kept);
    if (!layout::write_record_text({.path = file}, doc.dump(2))) continue;
    app::log_info(app::kEngineTarget, "[SPEC_438A] stripped {} retired plugin binding(s) from {}", removed,
                  file.string());
  }
}

}  // namespace quillmere::agents
