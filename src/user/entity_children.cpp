/*
 * Turns a request that names a parent entity into a folder below workspaces, then builds one card
 * for each id listed in that folder. The path is put together one checked segment at a time, and
 * the first bad segment ends the request with an error. Once the folder is known, problems with a
 * single child no longer fail the call: its card is still returned, with default text where
 * something could not be read.
 */
#include "user/entity_children.h"

#include <fmt/format.h>

#include "crypto/encrypted_file.h"
#include "i18n/messages.h"
#include "layout/fs_helpers.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "layout/data_folders.h"
#include "utils/data_dir.h"
#include "utils/utf8.h"

namespace quillmere::user {
namespace fs = std::filesystem;


namespace {

// One folder name: no separator, not "..", and no NUL (the system would cut the name there, so
// "..\0" would climb out).
bool plain_segment(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos && name != "..";
}

// Appends <folder>/<id> to `base`, the id checked for emptiness first and then for escaping the
// tree; both errors use the field's own text.
Status descend(fs::path& base, std::string_view folder, const std::string& raw, std::string_view field) {
  // The id is trimmed before it is checked and used, so " acme " and "acme" name the same folder,
  // and an id of blanks alone counts as empty.
  const std::string id(utils::trim_whitespace(raw));
  if (id.empty()) return fail(fmt::format("{} is empty.", field));
  if (!plain_segment(id)) return fail(i18n::translate_message("errors.path.invalid"));
  // Reached only after the checks, so base is unchanged on failure. The separator check matters
  // here too: appending a path that starts with a slash would discard everything in base.
  base = base / folder / id;
  return {};
}

}  // namespace

Result<fs::path> resolve_entity_children_dir(const layout::DataDir& data, const ListEntityChildrenRequest& request) {
  fs::path base = data.path() / "workspaces";
  Status parent;
  // The first parent present wins: home, then world, then organization. A sub-organization or team
  // counts only below an organization; given without any of the three, it ends in the "No valid
  // parent" error.
  if (request.parent_home_username) {
    parent = descend(base, "home", *request.parent_home_username, "parent_home_username");
  } else if (request.parent_world_id) {
    parent = descend(base, "worlds", *request.parent_world_id, "parent_world_id");
  } else if (!request.parent_organization_id) {
    return fail("No valid parent entity specified.");
  } else {
    parent = descend(base, "organizations", *request.parent_organization_id, "parent_organization_id");
    if (parent && request.parent_sub_organization_id)
      parent = descend(base, "sub_organizations", *request.parent_sub_organization_id, "parent_sub_organization_id");
    // The team hangs below the sub-organization if one was given, otherwise directly below the
    // organization. Organization acme, sub-organization lab and team t1 give
    // organizations/acme/sub_organizations/lab/teams/t1.
    if (parent && request.parent_team_id) parent = descend(base, "teams", *request.parent_team_id, "parent_team_id");
  }
  if (!parent) return fail(parent.error());
  const std::string& child_type = request.child_type;
  // Unlike the ids, the child type is not trimmed and may be empty, in which case the parent's own
  // folder is listed.
  if (!child_type.empty() && !plain_segment(child_type))
    return fail(i18n::translate_message("errors.path.invalid"));
  return child_type.empty() ? base : base / child_type;
}

Result<std::vector<EntityChildCard>> list_entity_children_in(const layout::DataDir& data,
                                                             const ListEntityChildrenRequest& request) {
  auto folder = resolve_entity_children_dir(data, request);
  if (!folder) return fail(folder.error());
  std::vector<EntityChildCard> cards;
  for (const auto& id : layout::list_directory_ids(*folder)) {
    const fs::path child = *folder / id;
    const auto metadata = layout::read_json_file(child / "metadata.json");
    EntityChildCard card;
    card.id = id;
    // Null when the metadata could not be read; the three helpers below are called either way.
    const nlohmann::ordered_json* meta = metadata ? &*metadata : nullptr;
    card.label = utils::metadata_label(meta, id);
    card.is_draft = utils::metadata_is_draft(meta);
    card.draft_step = utils::metadata_draft_step(meta);
    // Stays in place when the profile is missing, cannot be decrypted, is not valid UTF-8 or
    // yields no description.
    card.summary = "No summary yet.";
    const fs::path profile = child / "ENTITY_PROFILE.md";
    std::error_code ec;
    if (fs::exists(profile, ec)) {
      auto bytes = crypto::read_encrypted_file(profile);
      if (bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (utils::is_valid_utf8(text)) {
          std::string summary = utils::extract_description_from_md(text);
          if (!summary.empty()) card.summary = std::move(summary);
        }
      }
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

Result<std::vector<EntityChildCard>> list_entity_children(const ListEntityChildrenRequest& request) {
  auto data = layout::DataDir::locate(utils::kDataDirNotFound);
  if (!data) return fail(data.error());
  return list_entity_children_in(*data, request);
}

}  // namespace quillmere::user
