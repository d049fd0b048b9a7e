/*
 * Checks creating, adopting, deleting, dissolving, renaming and retyping workspaces. A workspace
 * is held in two places, the marker directory in its folder and the entry in the registry, and the
 * tests look at both after a success and after a refusal. Several of them first make the two
 * disagree, by pointing the entry at another folder with update_workspace_last_known_path or by
 * damaging a marker, because deletion has to compare them before it removes a folder. Refusal
 * tests look at the result and then confirm that the files or entries at stake are still there.
 */
#include "workspace_v1/lifecycle.h"

#include <gtest/gtest.h>

#include "workspace_v1/agent_index.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/marker.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/members.h"

namespace quillmere::workspace_v1 {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::Instance;

class Lifecycle : public Instance {};

TEST_F(Lifecycle, CreatesTheMarkerDirectoryAndRegistersThePathAsPassed) {
  // The trailing slash tests two things at once: the name is still taken from the last real
  // component, "Notes", while the registry keeps the text with its slash.
  const std::string folder = place("u/Notes").string() + "/";
  auto m = create_workspace_sync(folder, std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->name, "Notes");
  EXPECT_EQ(m->type, "generic");
  EXPECT_FALSE(m->template_);
  EXPECT_EQ(m->workspace_id.size(), 36u);
  EXPECT_EQ(read_file(place("u/Notes/.quillmere/members.json")), "{\n  \"version\": 1,\n  \"members\": []\n}");
  EXPECT_EQ(read_file(place("u/Notes/.quillmere/IDENTITY/ENTITY_PROFILE.md")), "");
  EXPECT_EQ(read_file(place("u/Notes/.quillmere/IDENTITY/ENTITY_PROFILE.json")), "{}");
  EXPECT_EQ(read_marker_sync(place("u/Notes")), m);
  auto entries = read_recent(located());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].last_known_path, folder);
  EXPECT_TRUE(fs::exists(agent_index_path(located())));
}

TEST_F(Lifecycle, EntityTypesAreStoredAsGivenAndReadAsGeneric) {
  auto m = create_workspace_sync(place("t").string(), std::string("  Team X "), std::string("team"), std::nullopt, false);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "team");
  EXPECT_EQ(m->template_, "team");
  // The name passed at creation is stored with its spaces, unlike a rename, which trims it.
  EXPECT_EQ(m->name, "  Team X ");
  // read_marker_sync turns the stored "team" into "generic", so the type returned at creation and
  // the type read later differ for the same workspace.
  EXPECT_EQ(read_marker_sync(place("t"))->type, "generic");
}

TEST_F(Lifecycle, CreationRefusals) {
  write_file(place("file"), "x");
  create(place("Work"));
  write_file(place("broken/.quillmere/workspace.json"), "{");
  // This folder carries a marker but has no registry entry, the case in which the adopt flag
  // decides between refusal and acceptance.
  fs::create_directories(place("hosted/.quillmere"));
  WorkspaceMarker other;
  other.workspace_id = "other-id";
  other.type = "generic";
  other.name = "  Old  ";
  ASSERT_TRUE(write_marker(place("hosted"), other));
  // Links to the data directory, to a folder in it and to its parent, and a folder below such a
  // link: the data directory as the kernel follows them.
  fs::create_directory_symlink(data(), place("to-data"));
  fs::create_directories(data() / "agents");
  fs::create_directory_symlink(data() / "agents", place("to-agents"));
  fs::create_directory_symlink(data().parent_path(), place("to-parent"));
  const std::string data_refusal = ": it is or contains the Quillmere instance-data folder. Pick another location.";

  // Messages that name the folder repeat it as the caller passed it, even when a link leads
  // elsewhere, so the texts are built from the unresolved path. Two refusals run with adopt set:
  // the flag gets past a readable marker of an unregistered workspace, but not past an existing
  // registration or an unreadable marker.
  struct Case {
    std::string folder;
    bool adopt;
    std::string error;
  } cases[] = {
      {place("to-data").string(), false, "Cannot create a workspace at " + place("to-data").string() + data_refusal},
      {place("to-agents").string(), false, "Cannot create a workspace at " + place("to-agents").string() + data_refusal},
      {place("to-parent").string(), false, "Cannot create a workspace at " + place("to-parent").string() + data_refusal},
      {(place("to-data") / "new").string(), false,
       "Cannot create a workspace at " + (place("to-data") / "new").string() + data_refusal},
      {place("file").string(), false, "Not a folder: " + place("file").string()},
      {place("Work").string() + "/", true, "This folder is already registered as a workspace in your instance."},
      {data().string() + "/agents", false,
       "Cannot create a workspace at " + data().string() +
           "/agents: it is or contains the Quillmere instance-data folder. Pick another location."},
      {data().parent_path().string(), false,
       "Cannot create a workspace at " + data().parent_path().string() +
           ": it is or contains the Quillmere instance-data folder. Pick another location."},
      {place("broken").string(), true, "Workspace marker exists but is unreadable."},
      {place("hosted").string(), false,
       "This folder already hosts the workspace \"Old\". Pick another folder name or location."},
  };
  for (const auto& c : cases) {
    auto m = create_workspace_sync(c.folder, std::nullopt, std::nullopt, std::nullopt, c.adopt);
    ASSERT_FALSE(m) << c.folder;
    EXPECT_EQ(m.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(quillmere_marker_dir(data())));
  EXPECT_FALSE(fs::exists(data() / "new"));
  auto adopted = create_workspace_sync(place("hosted").string(), std::nullopt, std::nullopt, std::nullopt, true);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->workspace_id, "other-id");
  EXPECT_EQ(read_recent(located()).size(), 1u);  // adoption registers nothing
  EXPECT_TRUE(create_workspace_sync(place("Work/sub").string(), std::nullopt, std::nullopt, std::nullopt, false));
}

// A refused creation changes nothing: no folder is made, nothing is registered. A relative
// folder would be resolved against whatever the working folder happens to be, and a parent id
// must name a registered workspace.
TEST_F(Lifecycle, RefusedCreationMakesNoFolder) {
  auto parent = create(place("P"));
  // The working folder belongs to the whole process, so it is saved here and put back before the
  // later checks.
  const fs::path old_cwd = fs::current_path();
  fs::create_directories(place("cwd"));
  fs::current_path(place("cwd"));
  // not_made is the topmost folder that creation would have had to make: for data/new/inside that
  // is data/new, so an empty leftover parent is noticed too.
  struct Case {
    std::string folder;
    std::optional<std::string> parent;
    std::string error;
    fs::path not_made;
  } cases[] = {
      {"relative/ws", std::nullopt, "Cannot create a workspace at relative/ws: the folder must be an absolute path.",
       place("cwd/relative")},
      {"./ws", std::nullopt, "Cannot create a workspace at ./ws: the folder must be an absolute path.", place("cwd/ws")},
      {place("child1").string(), std::string("../../etc"),
       "Unknown parent workspace '../../etc': no registered workspace has this id.", place("child1")},
      {place("child2").string(), std::string("0b7e7c1e-4a4a-4b4b-8c8c-000000000001"),
       "Unknown parent workspace '0b7e7c1e-4a4a-4b4b-8c8c-000000000001': no registered workspace has this id.",
       place("child2")},
      {(data() / "new/inside").string(), std::nullopt,
       "Cannot create a workspace at " + (data() / "new/inside").string() +
           ": it is or contains the Quillmere instance-data folder. Pick another location.",
       data() / "new"},
  };
  for (const auto& c : cases) {
    auto m = create_workspace_sync(c.folder, std::nullopt, std::nullopt, c.parent, false);
    ASSERT_FALSE(m) << c.folder;
    EXPECT_EQ(m.error(), c.error);
    EXPECT_FALSE(fs::exists(c.not_made)) << c.not_made;
  }
  fs::current_path(old_cwd);
  EXPECT_EQ(read_recent(located()).size(), 1u);
  auto child = create_workspace_sync(place("child3").string(), std::nullopt, std::nullopt, parent.workspace_id, false);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->parent_workspace_id, parent.workspace_id);

  // Without a data directory there is no registry to ask: the id must still have the form of one.
  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", place("nowhere").string());
  quillmere::testing::ScopedEnv no_home("HOME", place("nohome").string());
  auto bad = create_workspace_sync(place("solo").string(), std::nullopt, std::nullopt, std::string("../x"), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid parent workspace id '../x': expected a workspace id such as "
                         "0b7e7c1e-4a4a-4b4b-8c8c-000000000001.");
  EXPECT_FALSE(fs::exists(place("solo")));
  // The same id was refused above while a registry was there to ask; here the right form is
  // enough.
  EXPECT_TRUE(create_workspace_sync(place("solo").string(), std::nullopt, std::nullopt,
                                    std::string("0b7e7c1e-4a4a-4b4b-8c8c-000000000001"), false));
}

TEST_F(Lifecycle, HomeRulesAtCreation) {
  // "p" is no registered workspace either, yet the message is about Home: that rule is tested
  // before the parent is looked up.
  auto with_parent = create_workspace_sync(place("h1").string(), std::nullopt, std::string("home"), std::string("p"), false);
  ASSERT_FALSE(with_parent);
  EXPECT_EQ(with_parent.error(),
            "The Home workspace is always a root workspace — it cannot be created inside another workspace.");
  create(place("h"), std::nullopt, std::string("home"));
  auto second = create_workspace_sync(place("h2").string(), std::nullopt, std::string("home"), std::nullopt, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "A Home workspace already exists. There can only be one Home workspace per Quillmere instance.");
  auto id = find_home_entry(located())->workspace_id;
  // Both calls run while the list is being built, before the loop body looks at either result; the
  // marker check after the loop therefore covers both.
  for (auto st : {delete_workspace(id, true), dissolve_workspace(id)}) {
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "The Home workspace is fundamental and cannot be deleted. Uninstall Quillmere to remove it.");
  }
  EXPECT_TRUE(fs::exists(place("h/.quillmere/workspace.json")));
}

TEST_F(Lifecycle, CreationWaitsForAReadableRegistry) {
  // The account has to exist before the first workspace is created, so that the registry is sealed
  // when written; a registry in the clear would stay readable with the vault locked.
  create_account();
  create(place("first"));
  lock();
  auto m = create_workspace_sync(place("second").string(), std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().starts_with("Cannot register a workspace now: ")) << m.error();
  // The registry is tried before the marker directory is made: a marker written first would leave
  // a workspace that no entry names.
  EXPECT_FALSE(fs::exists(place("second/.quillmere")));
  unlock();
  EXPECT_EQ(read_recent(located()).size(), 1u);
}

TEST_F(Lifecycle, WithoutADataDirectoryCreationWritesFilesOnly) {
  // Both variables point at folders that do not exist, so no data directory is found and creation
  // runs without a registry.
  quillmere::testing::ScopedEnv no_data("QUILLMERE_DATA_DIR", place("nowhere").string());
  quillmere::testing::ScopedEnv no_home("HOME", place("nohome").string());
  auto m = create_workspace_sync(place("solo").string(), std::nullopt, std::nullopt, std::nullopt, false);
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(fs::exists(place("solo/.quillmere/workspace.json")));
  EXPECT_FALSE(fs::exists(registry_path(located())));
}

TEST_F(Lifecycle, DeleteHandlesInnerAndDistantChildren) {
  // Both rounds share one instance, so the tag keeps their trees apart: "n/root" and "n/far" in
  // the first, "c/root" and "c/far" in the second.
  for (bool cascade : {false, true}) {
    const std::string tag = cascade ? "c" : "n";
    auto parent = create(place(tag + "/root"));
    auto inner = create(place(tag + "/root/inner"), parent.workspace_id);
    // Distant means a child by its parent id whose folder lies outside the parent's, so removing
    // the parent's folder does not take it along.
    auto distant = create(place(tag + "/far"), parent.workspace_id);
    // The grandchild names inner as its parent, not root. Its folder goes with the tree, but its
    // registry entry stays.
    auto grandchild = create(place(tag + "/root/inner/gc"), inner.workspace_id);
    ASSERT_TRUE(delete_workspace(parent.workspace_id, cascade));
    EXPECT_FALSE(fs::exists(place(tag + "/root")));
    EXPECT_FALSE(resolve_workspace_path_sync(located(), parent.workspace_id));
    EXPECT_FALSE(resolve_workspace_path_sync(located(), inner.workspace_id));
    // Only direct children leave the registry with the folder.
    EXPECT_TRUE(resolve_workspace_path_sync(located(), grandchild.workspace_id));
    if (cascade) {
      EXPECT_FALSE(fs::exists(place(tag + "/far")));
      EXPECT_FALSE(resolve_workspace_path_sync(located(), distant.workspace_id));
    } else {
      // Without the cascade the distant child lives on as a root workspace: the link to the
      // deleted parent is cleared in its marker and its entry is kept.
      auto m = read_marker_sync(place(tag + "/far"));
      ASSERT_TRUE(m);
      EXPECT_FALSE(m->parent_workspace_id);
      EXPECT_TRUE(resolve_workspace_path_sync(located(), distant.workspace_id));
    }
  }
}

TEST_F(Lifecycle, DeleteRemovesOnlyAFolderThatCarriesTheWorkspaceMarker) {
  auto ws = create(place("victim"));
  auto other = create(place("bystander"));
  write_file(place("bystander/keep.txt"), "precious");
  // The registry entry is pointed at another workspace's folder.
  ASSERT_TRUE(update_workspace_last_known_path(located(), ws.workspace_id, place("bystander").string()));
  // The folder exists and is a valid workspace, but not this one, so the id in the marker has to
  // be compared, not merely its presence.
  auto st = delete_workspace(ws.workspace_id, false);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("does not carry the marker of workspace " + ws.workspace_id), std::string::npos);
  EXPECT_EQ(read_file(place("bystander/keep.txt")), "precious");

  // A relative path, a path that goes up, a link, and the data directory are refused too.
  for (std::string path : {std::string("relative/dir"), place("victim/../victim").string(), data().string()}) {
    // Storing the path succeeds for all three values, so it is delete_workspace that has to refuse
    // a bad entry before a folder is removed.
    ASSERT_TRUE(update_workspace_last_known_path(located(), ws.workspace_id, path));
    EXPECT_FALSE(delete_workspace(ws.workspace_id, false)) << path;
  }
  fs::create_directory_symlink(place("victim"), place("link"));
  // With a trailing slash the system follows the link to the folder behind it, so a link test on
  // the text as given would miss that form.
  for (std::string path : {place("link").string(), place("link").string() + "/"}) {
    ASSERT_TRUE(update_workspace_last_known_path(located(), ws.workspace_id, path));
    EXPECT_FALSE(delete_workspace(ws.workspace_id, false)) << path;
  }
  EXPECT_TRUE(fs::exists(place("victim/.quillmere/workspace.json")));
  // Nor the data directory reached through a link above it, carrying the workspace's marker.
  fs::create_directory_symlink(data().parent_path(), place("up"));
  fs::create_directories(quillmere_marker_dir(data()));
  // The data directory now carries the right marker, so the marker cannot be the reason for
  // refusing. The path goes through the link "up" and does not match the data directory as text,
  // so real locations have to be compared.
  ASSERT_TRUE(write_marker(data(), ws));
  ASSERT_TRUE(update_workspace_last_known_path(located(), ws.workspace_id, (place("up") / data().filename()).string()));
  auto through = delete_workspace(ws.workspace_id, false);
  ASSERT_FALSE(through);
  EXPECT_NE(through.error().find("instance-data folder"), std::string::npos) << through.error();
  EXPECT_TRUE(fs::exists(data()));
  EXPECT_TRUE(resolve_workspace_path_sync(located(), other.workspace_id));
}

TEST_F(Lifecycle, AFolderHoldingTheHomeWorkspaceIsNeverDeleted) {
  // "u" is an ordinary workspace with its own marker, so the Home inside it is the reason left for
  // refusing this deletion.
  auto outer = create(place("u"));
  auto home = create(place("u/Quillmere"), std::nullopt, std::string("home"));
  auto st = delete_workspace(outer.workspace_id, false);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("it holds the Home workspace"), std::string::npos) << st.error();
  EXPECT_TRUE(fs::exists(place("u/Quillmere/.quillmere/workspace.json")));
  // Nor through a cascade over a distant child whose folder holds it.
  auto parent = create(place("p"));
  auto m = read_marker_sync(place("u"));
  m->parent_workspace_id = parent.workspace_id;
  // Writing the changed marker through persist_marker makes "u" a child of "p" for the cascade as
  // well. Its folder lies outside "p", so it is a distant child.
  ASSERT_TRUE(persist_marker(located(), place("u"), *m));
  st = delete_workspace(parent.workspace_id, true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("child workspace folders were kept"), std::string::npos) << st.error();
  EXPECT_TRUE(fs::exists(place("u/Quillmere/.quillmere/workspace.json")));
  EXPECT_EQ(find_home_entry(located())->workspace_id, home.workspace_id);
}

TEST_F(Lifecycle, CascadeKeepsADistantChildWhoseFolderIsNotItsOwn) {
  auto parent = create(place("p"));
  auto child = create(place("child"), parent.workspace_id);
  create(place("stranger"));
  write_file(place("stranger/data.txt"), "keep");
  ASSERT_TRUE(update_workspace_last_known_path(located(), child.workspace_id, place("stranger").string()));
  // An error here does not mean that nothing was done: the parent's folder is already gone, while
  // the child whose folder was not its own keeps its entry and the stranger keeps its files.
  auto st = delete_workspace(parent.workspace_id, true);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("child workspace folders were kept"), std::string::npos) << st.error();
  EXPECT_FALSE(fs::exists(place("p")));
  EXPECT_EQ(read_file(place("stranger/data.txt")), "keep");
  EXPECT_TRUE(resolve_workspace_path_sync(located(), child.workspace_id));
}

TEST_F(Lifecycle, DeleteAndDissolveOfAMissingFolder) {
  auto gone = create(place("gone"));
  fs::remove_all(place("gone"));
  // A failed removal keeps the entry, so the workspace can still be looked up; dissolving is the
  // way to drop an entry whose folder is gone.
  auto st = delete_workspace(gone.workspace_id, false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "delete folder: No such file or directory (os error 2)");
  EXPECT_TRUE(resolve_workspace_path_sync(located(), gone.workspace_id));
  ASSERT_TRUE(dissolve_workspace(gone.workspace_id));
  EXPECT_FALSE(resolve_workspace_path_sync(located(), gone.workspace_id));
  auto unknown = delete_workspace("nope", false);
  EXPECT_EQ(unknown.error(), "Workspace not found: nope");
}

TEST_F(Lifecycle, DissolveLeavesAnotherWorkspacesMarkerDirectory) {
  auto ws = create(place("mine"));
  auto other = create(place("theirs"));
  write_file(place("theirs/.quillmere/IDENTITY/notes.md"), "theirs");
  // The registry entry is pointed at another workspace's folder.
  ASSERT_TRUE(update_workspace_last_known_path(located(), ws.workspace_id, place("theirs").string()));
  auto st = dissolve_workspace(ws.workspace_id);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "remove .quillmere/: it holds the marker of another workspace (" + other.workspace_id + ")");
  EXPECT_EQ(read_file(place("theirs/.quillmere/IDENTITY/notes.md")), "theirs");
  EXPECT_TRUE(resolve_workspace_path_sync(located(), ws.workspace_id));
  // A damaged marker may be this workspace's own: dissolving still goes ahead.
  ASSERT_TRUE(update_workspace_last_known_path(located(), ws.workspace_id, place("mine").string()));
  write_file(marker_file_path(place("mine")), "{");
  ASSERT_TRUE(dissolve_workspace(ws.workspace_id));
  EXPECT_FALSE(fs::exists(place("mine/.quillmere")));
}

TEST_F(Lifecycle, DissolveKeepsFilesAndDetachesChildren) {
  auto parent = create(place("d"));
  auto inner = create(place("d/in"), parent.workspace_id);
  write_file(place("d/notes.txt"), "mine");
  ASSERT_TRUE(dissolve_workspace(parent.workspace_id));
  EXPECT_FALSE(fs::exists(place("d/.quillmere")));
  EXPECT_EQ(read_file(place("d/notes.txt")), "mine");
  // The child keeps its folder, marker and entry, and loses the parent id, which would otherwise
  // name a workspace that no longer exists.
  auto m = read_marker_sync(place("d/in"));
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->parent_workspace_id);
  EXPECT_TRUE(resolve_workspace_path_sync(located(), inner.workspace_id));
}

TEST_F(Lifecycle, RenameAndRetype) {
  auto ws = create(place("r"));
  auto renamed = v1_rename_workspace(ws.workspace_id, "  Research  ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Research");
  EXPECT_EQ(read_recent(located())[0].name, "Research");
  EXPECT_EQ(v1_rename_workspace(ws.workspace_id, "   ").error(), "Workspace name cannot be empty.");
  // The id is looked up before the name is checked, so an unknown id wins over a blank name.
  EXPECT_EQ(v1_rename_workspace("nope", "   ").error(), "Unknown workspace_id: nope");

  auto typed = v1_set_workspace_type(ws.workspace_id, " Team ");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->type, "Team");
  EXPECT_EQ(typed->template_, "Team");
  EXPECT_EQ(v1_set_workspace_type(ws.workspace_id, "").error(), "Workspace type cannot be empty.");
  // The type is trimmed before it is compared with "home", so spaces around it do not get past the
  // rule.
  EXPECT_EQ(v1_set_workspace_type(ws.workspace_id, " home ").error(),
            "The Home workspace type is fixed and cannot be changed.");
  ASSERT_TRUE(v1_set_workspace_type(ws.workspace_id, "project"));
  EXPECT_EQ(read_marker_sync(place("r"))->type, "generic");
  // A rename writes back the type as read, so the entity type becomes "generic".
  ASSERT_TRUE(v1_rename_workspace(ws.workspace_id, "R2"));
  // The file is read with read_json because read_marker_sync gave "generic" even before the
  // rename, and so could not show whether the rename changed what is stored.
  EXPECT_EQ(read_json<WorkspaceMarker>(marker_file_path(place("r")))->type, "generic");
}

}  // namespace
}  // namespace quillmere::workspace_v1
