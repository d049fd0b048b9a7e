/*
 * Checks how the ids of a workspace entity become its folder path, and which error text comes back
 * when they can't. Single ids are tested first: they are trimmed, then validated, and the field
 * name given by the caller starts the message. The path tests then build entity references of each
 * kind and compare either the folder below workspaces or the first error met. The order in which
 * fields are checked is part of what is pinned down, since it decides which message a caller sees.
 */
#include "layout/entity_folder.h"

#include <gtest/gtest.h>

using namespace quillmere::layout;
namespace fs = std::filesystem;

namespace {

TEST(CleanWorkspaceId, TrimsAndValidates) {
  // Absent and blank values both count as missing, because trimming comes before the check for
  // emptiness: three spaces give "is required", not "invalid characters". The long run of a's is
  // refused for its length alone, as the letter itself is allowed, and it gets the same text as a
  // bad character.
  struct Case {
    std::optional<std::string_view> value;
    const char* expected;  // the id, or the error text
    bool ok;
  } cases[] = {
      {"  acme-labs  ", "acme-labs", true},
      {"   ", "entity.organization_id is required.", false},
      {std::nullopt, "entity.organization_id is required.", false},
      {"Acme", "entity.organization_id contains invalid characters.", false},
      {"a_b", "entity.organization_id contains invalid characters.", false},
      {"a--b", "entity.organization_id contains invalid characters.", false},
      {"-a", "entity.organization_id contains invalid characters.", false},
      {"..", "entity.organization_id contains invalid characters.", false},
      {"a/b", "entity.organization_id contains invalid characters.", false},
      {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "entity.organization_id contains invalid characters.",
       false},
  };
  for (const auto& c : cases) {
    auto r = clean_workspace_id(c.value, "entity.organization_id");
    ASSERT_EQ(r.has_value(), c.ok) << c.value.value_or("(absent)");
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected);
  }
}

// Leaves the ids at their defaults, which the path function reports as required when the kind
// needs them.
WorkspaceEntityRef ref(WorkspaceEntityKind kind) {
  WorkspaceEntityRef r;
  r.kind = kind;
  return r;
}

TEST(EntityFolder, LayoutAndErrors) {
  using K = WorkspaceEntityKind;
  // Nothing is created at /d: the expected paths must come out whether or not the folder exists.
  const fs::path data = "/d";
  struct Case {
    const char* name;
    WorkspaceEntityRef entity;
    const char* expected;  // folder below /d/workspaces, or the error text
    bool ok;
  };
  // Takes the reference by value and runs the setters on that copy from left to right, so each
  // case starts from its own fresh entity.
  auto with = [](WorkspaceEntityRef r, auto&&... setters) {
    (setters(r), ...);
    return r;
  };
  // Each of these makers returns a setter that holds only the pointer, which is fine for string
  // literals as they live for the whole run.
  auto world = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.world_id = v; }; };
  auto org = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.organization_id = v; }; };
  auto sub = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.sub_organization_id = v; }; };
  auto team = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.team_id = v; }; };
  auto parent = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.parent_team_id = v; }; };
  auto project = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.project_id = v; }; };
  auto home = [](const char* v) { return [v](WorkspaceEntityRef& r) { r.home_username = v; }; };

  // A project takes its owner from the world first: a bad organization is then not even looked at,
  // and a bad world is reported although a home is given. With neither world nor home it needs an
  // organization, optionally narrowed by sub-organization and team. For a team, a parent adds one
  // more level: acme, labs, p and core give
  // organizations/acme/sub_organizations/labs/teams/p/teams/core. A blank sub-organization counts
  // as none, and a bad one is reported before a bad parent.
  const Case cases[] = {
      {"world", with(ref(K::World), world("terra")), "worlds/terra", true},
      {"world missing", ref(K::World), "entity.world_id is required.", false},
      {"organization", with(ref(K::Organization), org(" acme ")), "organizations/acme", true},
      {"sub-organization", with(ref(K::SubOrganization), org("acme"), sub("labs")),
       "organizations/acme/sub_organizations/labs", true},
      {"sub-organization missing", with(ref(K::SubOrganization), org("acme")),
       "entity.sub_organization_id is required.", false},
      {"team", with(ref(K::Team), org("acme"), team("core")), "organizations/acme/teams/core", true},
      {"team blank sub, parent", with(ref(K::Team), org("acme"), team("core"), sub("   "), parent("platform")),
       "organizations/acme/teams/platform/teams/core", true},
      {"team in sub", with(ref(K::Team), org("acme"), team("core"), sub("labs")),
       "organizations/acme/sub_organizations/labs/teams/core", true},
      {"team in sub with parent", with(ref(K::Team), org("acme"), team("core"), sub("labs"), parent("p")),
       "organizations/acme/sub_organizations/labs/teams/p/teams/core", true},
      {"team without org or team", ref(K::Team), "entity.organization_id is required.", false},
      {"team bad parent", with(ref(K::Team), org("acme"), team("core"), parent("../x")),
       "entity.parent_team_id contains invalid characters.", false},
      {"team bad sub before parent", with(ref(K::Team), org("acme"), team("core"), sub("X"), parent("Y")),
       "entity.sub_organization_id contains invalid characters.", false},
      {"project in world ignores org", with(ref(K::Project), project("p1"), world("terra"), org("Bad!")),
       "worlds/terra/projects/p1", true},
      {"project bad world", with(ref(K::Project), project("p1"), world("Terra"), home("ana")),
       "entity.world_id contains invalid characters.", false},
      {"project at home", with(ref(K::Project), project("p1"), home("ana")), "home/ana/projects/p1", true},
      {"project bad home", with(ref(K::Project), project("p1"), home("../../etc")),
       "entity.home_username contains invalid characters.", false},
      {"project only id", with(ref(K::Project), project("p1")), "entity.organization_id is required.", false},
      {"project missing id", with(ref(K::Project), world("terra")), "entity.project_id is required.", false},
      {"project in org", with(ref(K::Project), project("p1"), org("acme"), parent("ignored")),
       "organizations/acme/projects/p1", true},
      {"project in sub", with(ref(K::Project), project("p1"), org("acme"), sub("labs")),
       "organizations/acme/sub_organizations/labs/projects/p1", true},
      {"project in team", with(ref(K::Project), project("p1"), org("acme"), team("core")),
       "organizations/acme/teams/core/projects/p1", true},
      {"project in sub team", with(ref(K::Project), project("p1"), org("acme"), team("core"), sub("labs")),
       "organizations/acme/sub_organizations/labs/teams/core/projects/p1", true},
      {"project bad team", with(ref(K::Project), project("p1"), org("acme"), team("a b")),
       "entity.team_id contains invalid characters.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = workspace_entity_folder_path(data, c.entity);
    // On a mismatch this prints what came back instead, the path or the error text, so the
    // unexpected side can be read from the log.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->string() : r.error());
    if (c.ok) {
      EXPECT_EQ(*r, data / "workspaces" / c.expected);
    } else {
      EXPECT_EQ(r.error(), c.expected);
    }
  }
}

// The label goes in as the heading, and the text has no newline at its end. The profile loader
// returns trimmed text, so this default reads back exactly as it was written.
TEST(EntityProfile, DefaultText) {
  EXPECT_EQ(default_workspace_entity_profile_md("Apollo"),
            "# Apollo\n\nDescribe what this workspace entity is about, who owns it, and how collaborators should "
            "operate within it.");
}

}  // namespace
