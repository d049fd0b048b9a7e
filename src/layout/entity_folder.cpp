/*
 * Turns a workspace entity reference into its folder and loads the label and profile text kept
 * there. The ids a kind needs are first trimmed and checked, by clean_workspace_id when required
 * and by optional_id when not, and the first bad one ends the call with an error naming its field.
 * workspace_entity_folder_path touches no disk; load_workspace_entity_profile builds on it and
 * does the disk work: it creates the folder, seeds a missing profile, reads it back and only then
 * looks for a label.
 */
#include "layout/entity_folder.h"

#include <fmt/format.h>

#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "layout/fs_helpers.h"
#include "utils/entity_text.h"
#include "utils/utf8.h"
#include "utils/text.h"

namespace quillmere::layout {

namespace fs = std::filesystem;
using utils::is_valid_agentname;
using utils::trim_whitespace;

namespace {

// An optional id: absent when missing or blank, an error when given but invalid.
Result<std::optional<std::string>> optional_id(const std::optional<std::string>& value, std::string_view field) {
  if (!value) return std::optional<std::string>{};
  std::string_view trimmed = trim_whitespace(*value);
  if (trimmed.empty()) return std::optional<std::string>{};
  // The check runs on the trimmed text, so " acme " is accepted and comes back as "acme", while a
  // bad character inside the id is an error rather than being taken as absent.
  if (!is_valid_agentname(trimmed)) return fail(fmt::format("{} contains invalid characters.", field));
  return std::optional<std::string>(std::string(trimmed));
}

// Adapts an owned optional to the view that clean_workspace_id takes, so both share one set of
// rules and messages. The view points into the caller's string, which outlives the call.
Result<std::string> required_id(const std::optional<std::string>& value, std::string_view field) {
  return clean_workspace_id(value ? std::optional<std::string_view>(*value) : std::nullopt, field);
}

// <w>/organizations/<org>, or the sub-organization's folder below it when one is named.
fs::path organization_folder(const fs::path& w, const std::string& org, const std::optional<std::string>& sub) {
  fs::path p = w / "organizations" / org;
  // With org "acme" and sub "eu" this gives <w>/organizations/acme/sub_organizations/eu; without a
  // sub it stays at <w>/organizations/acme.
  if (sub) p = p / "sub_organizations" / *sub;
  return p;
}

// Evaluates expr once, returns its error from the enclosing function, or else moves the value into
// a new local. It expands to several statements and declares two names, so it can't be the
// unbraced body of an if, and each case below needs its own braces to reuse names such as org.
// With optional_id the new local is itself an optional and must be tested before use.
#define QM_TRY_ASSIGN(var, expr)                         \
  auto var##_result = (expr);                            \
  if (!var##_result) return std::unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)

}  // namespace

Result<std::string> clean_workspace_id(std::optional<std::string_view> value, std::string_view field) {
  // A missing value becomes an empty view, so the one emptiness test below covers absent, empty
  // and blank input alike.
  std::string_view trimmed = value ? trim_whitespace(*value) : std::string_view{};
  if (trimmed.empty()) return fail(fmt::format("{} is required.", field));
  if (!is_valid_agentname(trimmed)) return fail(fmt::format("{} contains invalid characters.", field));
  return std::string(trimmed);
}

Result<fs::path> workspace_entity_folder_path(const fs::path& data, const WorkspaceEntityRef& e) {
  const fs::path w = data / "workspaces";
  switch (e.kind) {
    case WorkspaceEntityKind::World: {
      QM_TRY_ASSIGN(world, required_id(e.world_id, "entity.world_id"));
      return w / "worlds" / world;
    }
    case WorkspaceEntityKind::Organization: {
      QM_TRY_ASSIGN(org, required_id(e.organization_id, "entity.organization_id"));
      return organization_folder(w, org, std::nullopt);
    }
    case WorkspaceEntityKind::SubOrganization: {
      QM_TRY_ASSIGN(org, required_id(e.organization_id, "entity.organization_id"));
      QM_TRY_ASSIGN(sub, required_id(e.sub_organization_id, "entity.sub_organization_id"));
      return organization_folder(w, org, sub);
    }
    case WorkspaceEntityKind::Team: {
      QM_TRY_ASSIGN(org, required_id(e.organization_id, "entity.organization_id"));
      QM_TRY_ASSIGN(team, required_id(e.team_id, "entity.team_id"));
      QM_TRY_ASSIGN(sub, optional_id(e.sub_organization_id, "entity.sub_organization_id"));
      QM_TRY_ASSIGN(parent, optional_id(e.parent_team_id, "entity.parent_team_id"));
      fs::path p = organization_folder(w, org, sub);
      // A parent adds one level: team "api" under parent "core" ends in teams/core/teams/api, and
      // without a parent in teams/api.
      if (parent) p = p / "teams" / *parent;
      return p / "teams" / team;
    }
    case WorkspaceEntityKind::Project: {
      QM_TRY_ASSIGN(project, required_id(e.project_id, "entity.project_id"));
      // A project has one home, picked in the order world, home user, organization. The first one
      // named wins and returns at once, so ids further down the order are neither used nor
      // validated: with world "w1" and an organization both set, the result is
      // worlds/w1/projects/<project>.
      QM_TRY_ASSIGN(world, optional_id(e.world_id, "entity.world_id"));
      if (world) return w / "worlds" / *world / "projects" / project;
      QM_TRY_ASSIGN(home_user, optional_id(e.home_username, "entity.home_username"));
      if (home_user) return w / "home" / *home_user / "projects" / project;
      // The organization becomes mandatory only here, so a project that names no home at all fails
      // with "entity.organization_id is required."
      QM_TRY_ASSIGN(org, required_id(e.organization_id, "entity.organization_id"));
      QM_TRY_ASSIGN(team, optional_id(e.team_id, "entity.team_id"));
      QM_TRY_ASSIGN(sub, optional_id(e.sub_organization_id, "entity.sub_organization_id"));
      fs::path p = organization_folder(w, org, sub);
      if (team) p = p / "teams" / *team;
      return p / "projects" / project;
    }
  }
  // Every case above returns, so this is reached only when kind holds a value outside the
  // enumerators, for instance one cast from an integer.
  return fail("entity.kind is invalid.");
}

#undef QM_TRY_ASSIGN

// The label is a format argument, not part of the format string, so braces in it are kept as plain
// text.
std::string default_workspace_entity_profile_md(std::string_view label) {
  return fmt::format(
      "# {}\n\nDescribe what this workspace entity is about, who owns it, and how collaborators should operate "
      "within it.",
      label);
}

// Loading can write: the first call for an entity leaves a folder and a profile behind. A failure
// with either ends the load, whereas a failure with the metadata only changes where the label
// comes from.
Result<std::pair<std::string, std::string>> load_workspace_entity_profile(const fs::path& data,
                                                                          const WorkspaceEntityRef& entity,
                                                                          std::string_view fallback_label) {
  auto folder = workspace_entity_folder_path(data, entity);
  if (!folder) return std::unexpected(folder.error());
  const fs::path profile = *folder / "ENTITY_PROFILE.md";
  const fs::path metadata = *folder / "metadata.json";

  std::error_code ec;
  ec = fsio::create_private_dirs(*folder);
  if (ec) return fail(fmt::format("Failed to create {}: {}", folder->string(), ec.message()));

  // An existing profile is left as it is. A new one gets the fallback label in its heading as
  // given, even if metadata.json holds another label, because the metadata is read later. It is
  // then read back below, so first and later loads return text by the same route.
  if (!fs::exists(profile, ec)) {
    if (auto st = crypto::write_encrypted_file(profile, default_workspace_entity_profile_md(fallback_label)); !st) {
      return fail(fmt::format("Failed to write {}: {}", profile.string(), st.error()));
    }
  }
  auto bytes = crypto::read_encrypted_file(profile);
  if (!bytes) return fail(fmt::format("Failed to read {}: {}", profile.string(), bytes.error()));
  // The trimmed view may point into a temporary, so it is copied into a string within the same
  // expression.
  std::string text(trim_whitespace(utils::utf8_lossy(*bytes)));

  // Missing, locked or malformed metadata all arrive as nothing and become a null pointer for
  // metadata_label. The pointer refers to meta, which has to stay alive through that call.
  const auto meta = read_json_file(metadata);
  std::string label = utils::metadata_label(meta ? &*meta : nullptr, fallback_label);
  return std::pair{std::move(label), std::move(text)};
}

}  // namespace quillmere::layout
