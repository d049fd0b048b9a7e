/*
 * Stores and reads back the user's choice of what an uninstall should delete. The two command
 * functions find the data directory and fail without it, then go through read_declaration or
 * write_declaration, which share one marker path. Reading never reports an error but falls back to
 * defaults, while writing reports its failures.
 */
#include "backup/uninstall.h"

#include <fmt/format.h>

#include "backup/manifest.h"
#include "codec/codec.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"

namespace quillmere::backup {
namespace fs = std::filesystem;

fs::path uninstall_marker_path(const layout::DataDir& data_dir) { return data_dir / "uninstall.json"; }

UninstallDeclaration read_declaration(const layout::DataDir& data_dir) {
  auto text = fsio::read_file(uninstall_marker_path(data_dir));
  if (!text) return {};
  auto declaration = codec::decode_text<UninstallDeclaration>(*text);
  // The defaults are purge_data true, purge_workspaces false and no declared_at; a declaration
  // made by uninstall_set_declaration_sync carries a time.
  if (!declaration) return {};
  return *declaration;
}

// The result of creating the folder is ignored; serializing and writing alone decide what is
// returned.
Status write_declaration(const layout::DataDir& data_dir, const UninstallDeclaration& declaration) {
  (void)fsio::create_private_dirs(data_dir);
  std::string text;
  try {
    text = codec::write_pretty(declaration);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize the uninstall declaration: {}", e.what()));
  }
  if (auto st = fsio::atomic_replace(uninstall_marker_path(data_dir), text); !st)
    return fail(fmt::format("Failed to write the marker: {}", st.error()));
  return {};
}

Result<UninstallDeclarationView> uninstall_get_declaration_sync() {
  auto data_dir = layout::DataDir::find();
  if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
  return UninstallDeclarationView{read_declaration(*data_dir)};
}

Result<UninstallDeclaration> uninstall_set_declaration_sync(bool purge_data, bool purge_workspaces) {
  auto data_dir = layout::DataDir::find();
  if (!data_dir) return fail(std::string(utils::kDataDirNotFound));
  // Filled by position, so the two flags must keep the order of the struct's fields.
  UninstallDeclaration declaration{purge_data, purge_workspaces, rfc3339_now()};
  if (auto st = write_declaration(*data_dir, declaration); !st) return fail(st.error());
  return declaration;
}

}  // namespace quillmere::backup
