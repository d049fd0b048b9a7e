// The editor window's file commands over the data directory (and, for a path beginning with "/",
// the rest of the device): a listing, a text read, two writes, two creations, a deletion and a
// rename. Every path text goes through resolve_safe_path; every change is announced to all windows
// with "fs-changed" once it succeeded. The commands read and write files' bytes as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"

namespace quillmere::thimra_editor {

// The payload of "fs-changed": what happened ("create", "write", "delete", "rename") and the
// resolved paths touched (for a rename the old path, then the new one).
struct FsChanged {
  static constexpr std::string_view kName = "fs-changed";
  std::string operation;
  std::vector<std::string> affected_paths;
  nlohmann::json payload() const;
};

// {"path": text as received, "entries": [{"name", "is_dir", "size"}...]}: hidden names and the
// workspace areas' reserved files left out, folders first, then by lower-cased name.
Result<nlohmann::ordered_json> list_directory(std::string_view text);
Result<std::string> read_text_file(std::string_view text);

// Each command below emits its "fs-changed" on `app` (which may be null) when it succeeded.
Status write_text_file(const app::AppHandlePtr& app, std::string_view text, std::string_view content);
Status write_binary_file(const app::AppHandlePtr& app, std::string_view text, std::string_view content_base64);
Status create_file(const app::AppHandlePtr& app, std::string_view text);
Status create_directory(const app::AppHandlePtr& app, std::string_view text);
Status delete_file(const app::AppHandlePtr& app, std::string_view text);
Status rename_file(const app::AppHandlePtr& app, std::string_view text, std::string_view new_name);

}  // namespace quillmere::thimra_editor
