// The program's own record of the Home grants, <data>/home_grants.json (compact, sealed while the
// vault is unlocked): the Home workspace's id and the grants the program last saved for it.
//
// The Home marker in the Home folder carries the grants as well, but that folder is one agents
// work in; session whitelists take a grant only when this record holds it too, so a marker
// changed behind the program's back grants nothing. Only the program's own commands write the
// record: saving the grants, and creating (or first finding) the Home workspace.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "layout/data_folders.h"
#include "workspace_v1/paths.h"
#include "workspace_v1/records.h"

namespace quillmere::workspace_v1 {

struct HomeGrantRecord {
  uint32_t version = 1;
  std::string workspace_id;
  std::vector<std::string> granted_paths;
  bool operator==(const HomeGrantRecord&) const = default;
};

fs::path home_grant_record_path(const layout::DataDir& data);

// None when the file does not exist; an error when it exists but cannot be read.
Result<std::optional<HomeGrantRecord>> load_home_grant_record(const layout::DataDir& data);
Status write_home_grant_record(const layout::DataDir& data, const HomeGrantRecord& record);

// Writes the record from the Home marker when there is none for this Home yet (a new Home, or an
// instance whose grants were saved before the record existed); otherwise leaves it.
Status seed_home_grant_record(const layout::DataDir& data, const WorkspaceMarker& home_marker);

}  // namespace quillmere::workspace_v1

namespace quillmere::codec {

template <>
struct RecordTraits<workspace_v1::HomeGrantRecord> {
  using M = workspace_v1::HomeGrantRecord;
  static constexpr std::string_view name = "HomeGrantRecord";
  static constexpr auto fields = std::tuple{
      field("version", &M::version).defaulted(),
      field("workspace_id", &M::workspace_id),
      field("granted_paths", &M::granted_paths).defaulted(),
  };
};

}  // namespace quillmere::codec
