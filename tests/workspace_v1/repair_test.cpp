/*
 * Damages or removes markers and folders of real workspaces, then checks what can be rebuilt from
 * the registry and what is left alone. The silent pass returns a count and skips what it may not
 * repair, while the repair of a single id returns an error that gives the reason. The integrity
 * report goes by folders alone and is tested with a marker that cannot be parsed.
 */
#include "workspace_v1/repair.h"

#include <gtest/gtest.h>

#include "workspace_v1/fixture.h"
#include "workspace_v1/json_files.h"
#include "workspace_v1/marker.h"

namespace quillmere::workspace_v1 {
namespace {

using quillmere::testing::write_file;
using testing::Instance;

class Repair : public Instance {};

TEST_F(Repair, SilentPassRewritesDamagedMarkersFromTheRegistry) {
  auto parent = create(place("P"));
  auto damaged = create(place("D"), parent.workspace_id, std::string("team"));
  auto no_dir = create(place("N"));
  auto unplugged = create(place("U"));
  create(place("H"), std::nullopt, std::string("home"));
  // Renamed while the marker is still intact, so the registry already knows the new name when the
  // marker is destroyed.
  ASSERT_TRUE(v1_rename_workspace(damaged.workspace_id, "Damaged"));
  write_file(place("D/.quillmere/workspace.json"), "{");
  // N keeps its folder but loses .quillmere, while U loses the whole folder, as with a drive that
  // is not plugged in.
  fs::remove_all(place("N/.quillmere"));
  fs::remove_all(place("U"));
  write_file(place("H/.quillmere/workspace.json"), "{");

  // Only D counts: its folder and .quillmere are still there and it is not the Home. Nothing may
  // be created for N or U.
  EXPECT_EQ(repair_corrupt_markers(located(), std::chrono::milliseconds(1)), 1u);
  auto m = read_json<WorkspaceMarker>(marker_file_path(place("D")));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->workspace_id, damaged.workspace_id);
  EXPECT_EQ(m->name, "Damaged");
  EXPECT_EQ(m->type, "generic");  // the registry holds the type as last read
  EXPECT_EQ(m->parent_workspace_id, parent.workspace_id);
  EXPECT_FALSE(m->template_);
  EXPECT_FALSE(fs::exists(place("N/.quillmere")));
  EXPECT_FALSE(fs::exists(place("U")));
  EXPECT_FALSE(read_marker_sync(place("H")));  // the Home is left to its own repair

  auto home_id = find_home_entry(located())->workspace_id;
  EXPECT_EQ(repair_marker_sync(located(), home_id).error(),
            "The Home workspace repairs itself at startup — no manual repair needed.");
  EXPECT_EQ(repair_marker_sync(located(), unplugged.workspace_id).error(),
            "The workspace folder '" + place("U").string() + "' is not reachable — re-plug the drive first.");
  EXPECT_EQ(repair_marker_sync(located(), "zz").error(), "Workspace 'zz' is not in the registry.");
  (void)no_dir;
}

TEST_F(Repair, RegistryTypeIsKeptAsStored) {
  auto w = create(place("T"));
  // Replaces the registry with an entry whose type is team, so the repaired marker can have that
  // type only from here.
  write_file(registry_path(located()), R"({"entries":[{"workspace_id":")" + w.workspace_id +
                                        R"(","last_known_path":")" + place("T").string() +
                                        R"(","type":"team","last_accessed":"1"}]})");
  auto m = repair_marker_sync(located(), w.workspace_id);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "team");
}

TEST_F(Repair, IntegrityReportReadsNoMarker) {
  create(place("ok"));
  create(place("H"), std::nullopt, std::string("home"));
  auto gone = create(place("gone"));
  fs::remove_all(place("gone"));
  // A broken marker does not change the report: the folder is there, so exists stays true.
  write_file(place("ok/.quillmere/workspace.json"), "{");
  auto report = check_workspace_integrity();
  ASSERT_TRUE(report);
  ASSERT_EQ(report->size(), 3u);
  // Rows follow the order of creation: ok, H, gone.
  EXPECT_EQ((*report)[0]["exists"], true);
  EXPECT_EQ((*report)[0]["is_home"], false);
  EXPECT_EQ((*report)[1]["is_home"], true);
  EXPECT_EQ((*report)[1]["workspace_type"], "home");
  EXPECT_EQ((*report)[2]["exists"], false);
  EXPECT_EQ((*report)[2]["workspace_id"], gone.workspace_id);
}

}  // namespace
}  // namespace quillmere::workspace_v1
