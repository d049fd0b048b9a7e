/*
 * Turns the Home rules into refusals, with the registry lookup kept apart from the rule check so
 * that a caller can supply the answer itself.
 */
#include "workspace_v1/home_rules.h"

#include "utils/data_dir.h"
#include "workspace_v1/registry.h"

namespace quillmere::workspace_v1 {

// A workspace without a type passes, as does one of another type.
Status home_fundamental_refusal(const std::optional<std::string>& type) {
  if (type && *type == kTypeHome)
    return fail("The Home workspace is fundamental and cannot be deleted. Uninstall Quillmere to remove it.");
  return {};
}

// The parent is checked first, so a request that breaks both rules gets the root-workspace
// message.
Status ensure_home_creation_allowed_with(const std::optional<std::string>& parent, bool home_exists) {
  if (parent)
    return fail("The Home workspace is always a root workspace \u2014 it cannot be created inside another workspace.");
  if (home_exists)
    return fail("A Home workspace already exists. There can only be one Home workspace per Quillmere instance.");
  return {};
}

Status ensure_home_creation_allowed(const std::optional<std::string>& parent) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return ensure_home_creation_allowed_with(parent, find_home_entry(*data).has_value());
}

}  // namespace quillmere::workspace_v1
