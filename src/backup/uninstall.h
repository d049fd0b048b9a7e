// The uninstall declaration <data>/uninstall.json: what the user wants removing the program to do
// with their data. The program only stores it (through a temporary file and a rename) for the
// removal step to read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "codec/record.h"
#include "layout/data_folders.h"
#include "utils/result.h"

namespace quillmere::backup {

struct UninstallDeclaration {
  bool purge_data = true;
  bool purge_workspaces = false;
  std::optional<std::string> declared_at;
  bool operator==(const UninstallDeclaration&) const = default;
};

struct UninstallDeclarationView {
  UninstallDeclaration declaration;
};

std::filesystem::path uninstall_marker_path(const layout::DataDir& data_dir);

// The stored declaration; the defaults when the file is missing, unreadable or not valid.
UninstallDeclaration read_declaration(const layout::DataDir& data_dir);

// Failures: "Failed to serialize the uninstall declaration: {}", "Failed to write the marker: {}".
Status write_declaration(const layout::DataDir& data_dir, const UninstallDeclaration& declaration);

// The commands' bodies. Failure of both: "QuillmereData directory not found."
Result<UninstallDeclarationView> uninstall_get_declaration_sync();
Result<UninstallDeclaration> uninstall_set_declaration_sync(bool purge_data, bool purge_workspaces);

}  // namespace quillmere::backup

namespace quillmere::codec {

template <>
struct RecordTraits<backup::UninstallDeclaration> {
  using M = backup::UninstallDeclaration;
  static constexpr std::string_view name = "UninstallDeclaration";
  static constexpr auto fields = std::tuple{
      field("purge_data", &M::purge_data),
      field("purge_workspaces", &M::purge_workspaces),
      field("declared_at", &M::declared_at).optional(),
  };
};

template <>
struct RecordTraits<backup::UninstallDeclarationView> {
  using M = backup::UninstallDeclarationView;
  static constexpr std::string_view name = "UninstallDeclarationView";
  static constexpr auto fields = std::tuple{field("declaration", &M::declaration)};
};

}  // namespace quillmere::codec
