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
  p.old_relative_path = "y";
  std::string dumped = to_json(p).dump();
  EXPECT_EQ(dumped,
            R"({"workspace_scope":null,"workspace_root":"/r","relative_path":"x","absolute_path":"/r/x",)"
            R"("kind":"rename","is_directory":false,"old_relative_path":"y","old_absolute_path":null})");
}

TEST_F(FileEvents, PayloadReadingRules) {
  auto ok = payload_from_json(json::parse(
      R"({"workspace_root":"/r","relative_path":"a","absolute_path":"/r/a","kind":"edit","is_directory":true,"extra":1})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(ok->workspace_scope);
  EXPECT_TRUE(ok->is_directory);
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
  ManualEmissionClock clock;
  EXPECT_TRUE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Edit)));
  // Another kind on the same path is never held back.
  EXPECT_TRUE(emit_workspace_file_changed_inner(handle, payload("/r/a", WorkspaceFileChangeKind::Delete)));
  // Attempts 200 ms apart keep refreshing the pair, so none of them gets through.
  for (int i = 0; i < 3; ++i) {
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
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "workspace_file_changed");
  EXPECT_EQ(ev[1].payload["kind"], "delete");
}

TEST_F(FileEvents, DerivesEditorToolCalls) {
  quillmere::testing::write_file(dir.path() / "a.txt", "x");
  fs::create_directory(dir.path() / "folder");
  struct Case {
    const char* tool;
    json extra;
    std::optional<WorkspaceFileChangeKind> kind;
    bool is_dir;
  } cases[] = {
      {"workspace_create_file", {{"relative_path", "new.txt"}}, WorkspaceFileChangeKind::Create, false},
      {"workspace_create_directory", {{"relative_path", "nd"}}, WorkspaceFileChangeKind::Create, true},
      {"workspace_write_file", {{"relative_path", "a.txt"}}, WorkspaceFileChangeKind::Edit, false},
      {"workspace_delete_file", {{"relative_path", "folder"}}, WorkspaceFileChangeKind::Delete, false},
      {"workspace_rename_file", {{"relative_path", "a.txt"}, {"new_relative_path", "folder"}},
       WorkspaceFileChangeKind::Rename, true},
      {"workspace_rename_file", {{"relative_path", "a.txt"}}, std::nullopt, false},
      {"workspace_rename_file", {{"relative_path", "a.txt"}, {"new_relative_path", "../out"}}, std::nullopt, false},
      {"workspace_write_file", {{"relative_path", "/etc/passwd"}}, std::nullopt, false},
      {"copy_path", {{"relative_path", "a.txt"}}, std::nullopt, false},
      {"shell_run", {{"relative_path", "a.txt"}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    json params = c.extra;
    params["workspace_root"] = root();
    auto p = derive_workspace_file_change("thimraeditor", c.tool, params, std::string("ws1"));
    ASSERT_EQ(p.has_value(), c.kind.has_value()) << c.tool << " " << c.extra.dump();
    if (!p) continue;
    EXPECT_EQ(p->kind, *c.kind) << c.tool;
    EXPECT_EQ(p->is_directory, c.is_dir) << c.tool;
    EXPECT_EQ(p->workspace_scope, "ws1");
  }
  json params = {{"workspace_root", root()}, {"relative_path", "a.txt"}};
  EXPECT_FALSE(derive_workspace_file_change("other", "workspace_write_file", params, std::nullopt));
  params["workspace_root"] = "   ";
  EXPECT_FALSE(derive_workspace_file_change("thimraeditor", "workspace_write_file", params, std::nullopt));
}

TEST_F(FileEvents, ResultCreatesComeFirstAndReplaceTheEditOfANewFile) {
  fs::create_directories(dir.path() / "n1" / "n2");
  quillmere::testing::write_file(dir.path() / "n1" / "n2" / "f.txt", "x");
  json params = {{"workspace_root", root() + "//"}, {"relative_path", "n1/n2/f.txt"}};
  json result = {{"is_new", true},
                 {"created_parents", {(dir.path() / "n1").string(), (dir.path() / "n1" / "n2").string(), 7, "/elsewhere/z"}}};
  auto creates = derive_result_create_events("thimraeditor", "workspace_write_file", params, result, std::nullopt);
  ASSERT_EQ(creates.size(), 4u);
  EXPECT_EQ(creates[0].relative_path, "n1/n2/f.txt");
  EXPECT_FALSE(creates[0].is_directory);
  EXPECT_EQ(creates[1].relative_path, "n1");
  EXPECT_EQ(creates[2].relative_path, "n1/n2");
  EXPECT_TRUE(creates[2].is_directory);
  EXPECT_EQ(creates[3].relative_path, "/elsewhere/z");

  emit_tool_file_changes(handle, "thimraeditor", "workspace_write_file",
                         editor_tool_file_changes("workspace_write_file", params, result, std::nullopt));
  auto ev = handle.events();
  ASSERT_EQ(ev.size(), 4u);
  for (const auto& e : ev) EXPECT_EQ(e.payload["kind"], "create");
}

TEST_F(FileEvents, CreateFileWithNewResultEmitsOnce) {
  quillmere::testing::write_file(dir.path() / "n.txt", "x");
  json params = {{"workspace_root", root()}, {"relative_path", "n.txt"}};
  emit_tool_file_changes(handle, "thimraeditor", "workspace_create_file",
                         editor_tool_file_changes("workspace_create_file", params, {{"is_new", true}}, std::nullopt));
  ASSERT_EQ(handle.events().size(), 1u);
}

}  // namespace
}  // namespace quillmere::workspace_v1
