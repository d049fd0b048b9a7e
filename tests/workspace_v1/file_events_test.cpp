/*
 * Checks how a file change is written as JSON and read back, and which changes go out as events.
 * The emission tests pass payloads to the emitting functions with a recording handle and then read
 * the collected events back in order. The guard that holds back repeats keeps its state outside
 * the test object, so it is reset before each test; without that, a pair seen in one test could
 * swallow the same pair in the next.
 */
#include "workspace_v1/file_events.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "workspace_v1/manual_clock.h"
#include "workspace_v1/recording_handle.h"

namespace quillmere::workspace_v1 {
namespace {
namespace fs = std::filesystem;

using nlohmann::json;
using quillmere::testing::TempDir;
using testing::ManualEmissionClock;
using testing::RecordingHandle;

class FileEvents : public ::testing::Test {
 protected:
  void SetUp() override { reset_emission_guard_for_tests(); }
  RecordingHandle handle;
  TempDir dir;
  std::string root() const { return dir.path().string(); }
};

// The root and relative path are fixed and need not agree with the absolute path, because the
// emission tests tell their events apart by absolute path and kind.
WorkspaceFileChangedPayload payload(std::string abs, WorkspaceFileChangeKind kind) {
  WorkspaceFileChangedPayload p;
  p.workspace_root = "/r";
  p.relative_path = "x";
  p.absolute_path = std::move(abs);
  p.kind = kind;
  return p;
}

TEST_F(FileEvents, PayloadSerialisesAllEightKeysInOrder) {
  auto p = payload("/r/x", WorkspaceFileChangeKind::Rename);
  // With old_absolute_path left unset, the dump also shows that an unset field is written as null
  // instead of being left out.
  p.old_relative_path = "y";
  std::string dumped = to_json(p).dump();
  EXPECT_EQ(dumped,
            R"({"workspace_scope":null,"workspace_root":"/r","relative_path":"x","absolute_path":"/r/x",)"
            R"("kind":"rename","is_directory":false,"old_relative_path":"y","old_absolute_path":null})");
}

TEST_F(FileEvents, PayloadReadingRules) {
  // The scope and both old paths are absent here and an unknown key is present; neither stops the
  // read.
  auto ok = payload_from_json(json::parse(
      R"({"workspace_root":"/r","relative_path":"a","absolute_path":"/r/a","kind":"edit","is_directory":true,"extra":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->workspace_scope);
  EXPECT_TRUE(ok->is_directory);
  // An array is read by position, in the same order as the keys of the object form, so reordering
  // the fields would break this input.
  auto arr = payload_from_json(json::parse(R"(["s","/r","a","/r/a","delete",false,null,null])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->workspace_scope, "s");
  EXPECT_EQ(arr->kind, WorkspaceFileChangeKind::Delete);

  auto no_kind = payload_from_json(json::parse(R"({"workspace_root":"/r","relative_path":"a","absolute_path":"/r/a","is_directory":true})"));
  ASSERT_FALSE(no_kind);
  EXPECT_EQ(no_kind.error(), "missing field `kind`");
  auto bad_kind = payload_from_json(json::parse(
      R"({"workspace_root":"/r","relative_path":"a","absolute_path":"/r/a","kind":"move","is_directory":true})"));
  ASSERT_FALSE(bad_kind);
  EXPECT_EQ(bad_kind.error(), "unknown variant `move`, expected one of `create`, `edit`, `delete`, `rename`");
}

TEST_F(FileEvents, RepeatsWithinThreeHundredMillisecondsAreSuppressedAndRefreshed) {
  // The clock is not handed to the emitter, so it has to exist before the first attempt for the
  // advances below to count.
  ManualEmissionClock clock;
  EXPECT_TRUE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Edit)));
  // Another kind on the same path is never held back.
  EXPECT_TRUE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Delete)));
  // Attempts 200 ms apart keep refreshing the pair, so none of them gets through.
  for (int i = 0; i < 3; ++i) {
    // Attempts fall at 200, 400 and 600 ms. The one at 400 is already more than 300 ms after the
    // event that went out at 0, and is held back because the attempt at 200 renewed the window.
    clock.advance(std::chrono::milliseconds(200));
    EXPECT_FALSE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Edit)));
  }
  // The window is measured from the last attempt: just inside it is still a repeat, at its end
  // the pair is free again.
  clock.advance(std::chrono::milliseconds(299));
  EXPECT_FALSE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Edit)));
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Edit)));
  auto ev = handle.events();
  // Of seven attempts, three got through: the first edit, the delete and the last edit.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "workspace_file_changed");
  EXPECT_EQ(ev[1].payload["kind"], "delete");
}

// A tool call's changes go out in their order: what the call made, then its own change.
TEST_F(FileEvents, ToolChangesGoOutCreatesFirst) {
  ToolFileChanges changes;
  changes.created = {payload("/r/n", WorkspaceFileChangeKind::Create), payload("/r/n/f", WorkspaceFileChangeKind::Create)};
  changes.changed = payload("/r/old", WorkspaceFileChangeKind::Rename);
  emit_tool_file_changes(handle, "p", "t", changes);
  auto ev = handle.events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].payload["absolute_path"], "/r/n");
  EXPECT_EQ(ev[1].payload["absolute_path"], "/r/n/f");
  EXPECT_EQ(ev[2].payload["kind"], "rename");
  // Expecting a change without listing one sends nothing, so the count stays at three.
  emit_tool_file_changes(handle, "p", "t", ToolFileChanges{.change_expected = true});
  EXPECT_EQ(handle.events().size(), 3u);
  // A call that edited several files: one event per file, in its order.
  ToolFileChanges several;
  several.edited = {payload("/r/e1", WorkspaceFileChangeKind::Edit), payload("/r/e2", WorkspaceFileChangeKind::Edit)};
  several.change_expected = true;
  emit_tool_file_changes(handle, "p", "t", several);
  ev = handle.events();
  // The recorder still holds the first three events, so the two edits are at indexes 3 and 4.
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[3].payload["absolute_path"], "/r/e1");
  EXPECT_EQ(ev[4].payload["absolute_path"], "/r/e2");
  EXPECT_EQ(ev[4].payload["kind"], "edit");
}

}  // namespace
}  // namespace quillmere::workspace_v1
