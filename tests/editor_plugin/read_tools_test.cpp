// The reading tools against the confined executor: line windows, the result's folder and
// language, typed errors, lossy text, the batch limits, and a session without an executor.
#include "session_fixture.h"

#include "editor_plugin/read_tools.h"
#include "fsio/file_io.h"
#include "plugins/bindings.h"
#include "support/temp_dir.h"

namespace quillmere::editor_plugin {
namespace {

using quillmere::testing::write_file;
using testing::other;
using json = nlohmann::json;

TEST(LineWindow, CutsLinesLikeTheAgentCountsThem) {
  struct Case {
    const char* text;
    std::uint64_t offset;
    std::optional<std::uint64_t> limit;
    const char* window;
  } cases[] = {
      {"a\r\nb\r\n", 1, std::nullopt, "a\nb"}, {"a\nb\nc", 0, std::nullopt, "a\nb\nc"}, {"a\nb\nc\n", 2, 1, "b"},
      {"a\nb\n", 9, std::nullopt, ""},         {"a\nb\n", 1, 0, ""},                    {"", 1, 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(line_window(c.text, c.offset, c.limit), c.window) << c.text;
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a\r\nb\r\n"), 2u);
  EXPECT_EQ(count_lines("a\n\nb"), 3u);
}

TEST(DetectLanguage, ComparesTheLastExtensionExactly) {
  struct Case {
    const char* path;
    const char* language;
  } cases[] = {{"README.MD", "plaintext"}, {"Makefile", "plaintext"}, {"notes.txt", "plaintext"},
               {"a.d.ts", "typescript"},   {"js", "javascript"},       {"src/main.cc", "cpp"},
               {"x.yml", "yaml"},          {"icon.svg", "xml"}};
  for (const auto& c : cases) EXPECT_EQ(detect_language(c.path), c.language) << c.path;
}

class ReadTools : public testing::BoundSession {};

TEST_P(ReadTools, ReadFileGivesTheWholeTextOrAWindow) {
  write_file(ws_ / "src" / "main.rs", "one\r\ntwo\r\nthree\r\n");
  struct Case {
    json extra;
    const char* content;
  } cases[] = {
      {json::object(), "one\r\ntwo\r\nthree\r\n"},
      {{{"offset", 0}}, "one\ntwo\nthree"},
      {{{"offset", 2}, {"limit", 1}}, "two"},
      {{{"limit", 1}}, "one\r\ntwo\r\nthree\r\n"},
      {{{"offset", 7}}, ""},
      {{{"offset", "2"}}, "one\r\ntwo\r\nthree\r\n"},
  };
  for (const auto& c : cases) {
    json params = c.extra;
    params["relative_path"] = "src/main.rs";
    json r = ok("workspace_read_file", params);
    EXPECT_EQ(r["content"], c.content) << c.extra.dump();
    EXPECT_EQ(r["total_lines"], 3);
    EXPECT_EQ(r["language"], "rust");
    EXPECT_EQ(r["workspace_root"], (ws_ / "src").string());
  }
}

TEST_P(ReadTools, ReadFileErrorsAreTyped) {
  fs::create_directories(ws_ / "dir");
  write_file(outside_ / "secret.txt", "secret");
  fs::create_symlink(outside_ / "secret.txt", ws_ / "leak");
  write_file(ws_ / "bad.txt", "a\xff" "b");
  EXPECT_EQ(error("workspace_read_file", {{"relative_path", "nope/x.txt"}}),
            (json{{"error_type", "NotFound"}, {"path", "nope/x.txt"}, {"message", "File not found"}}));
  EXPECT_EQ(error("workspace_read_file", {{"relative_path", "dir"}}),
            (json{{"error_type", "InvalidInput"}, {"param", "relative_path"}, {"message", "Not a file: dir"}}));
  EXPECT_EQ(error("workspace_read_file", {}),
            (json{{"error_type", "InvalidInput"}, {"param", "relative_path"},
                  {"message", "Missing required parameter: relative_path"}}));
  EXPECT_EQ(error("workspace_read_file", {{"relative_path", "leak"}}), other("Path escapes the workspace root."));
  EXPECT_EQ(ok("workspace_read_file", {{"relative_path", "bad.txt"}})["content"], "a\xEF\xBF\xBD" "b");
}

TEST_P(ReadTools, BatchReadAnswersPerPathWithinItsLimits) {
  write_file(ws_ / "a.md", "# A");
  fs::create_directories(ws_ / "dir");
  json r = ok("batch_read", {{"paths", {"a.md", 7, "missing.txt", "dir", "../x"}}});
  EXPECT_EQ(r["count"], 5);
  EXPECT_EQ(r["results"][0], (json{{"path", "a.md"}, {"content", "# A"}, {"language", "markdown"}}));
  EXPECT_EQ(r["results"][1], (json{{"path", nullptr}, {"error", "Invalid path (not a string)"}}));
  EXPECT_EQ(r["results"][2], (json{{"path", "missing.txt"}, {"error", "File not found"}}));
  EXPECT_EQ(r["results"][3], (json{{"path", "dir"}, {"error", "Is a directory, not a file"}}));
  EXPECT_EQ(r["results"][4]["error"], "Invalid path: absolute paths and '..' are not allowed.");

  EXPECT_EQ(ok("batch_read", {{"paths", json(std::vector<std::string>(20, "a.md"))}})["count"], 20);
  EXPECT_EQ(error("batch_read", {{"paths", json(std::vector<std::string>(21, "a.md"))}}),
            other("paths array exceeds limit: 21 > 20. Read files in batches."));
  EXPECT_EQ(error("batch_read", {{"paths", json::array()}}), other("paths must not be empty."));
  EXPECT_EQ(error("batch_read", {{"paths", "a.md"}}), other("Missing required parameter: paths (array of file paths)"));
}

TEST_P(ReadTools, PathExistsTellsFilesFromFolders) {
  write_file(ws_ / "f.txt", "x");
  struct Case {
    const char* path;
    bool exists, is_dir;
  } cases[] = {{"f.txt", true, false}, {".", true, true}, {"missing", false, false}};
  for (const auto& c : cases) {
    json r = ok("workspace_path_exists", {{"relative_path", c.path}});
    EXPECT_EQ(r, (json{{"exists", c.exists}, {"is_directory", c.is_dir}, {"relative_path", c.path}})) << c.path;
  }
}

TEST_P(ReadTools, ASessionWithoutAnExecutorIsToldSoWithoutAPath) {
  write_file(ws_ / "f.txt", "x");
  plugins::ToolResult r =
      call("workspace_read_file", {{"workspace_root", ws_.string()}, {"relative_path", "f.txt"}}, "unbound");
  ASSERT_FALSE(r.success);
  EXPECT_EQ(json::parse(*r.error),
            other("The workspace sandbox is not up for this session (NoExecutor) — the workspace bind did not "
                  "complete or failed. Re-bind the workspace or relaunch the chat, then retry."));
}

// The session's root, its check and the agent's switches are kept between calls; every change of
// them (an unbind, a bind to another folder, a switch flipped in the bindings file) applies to
// the very next call.
TEST_P(ReadTools, EachCallSeesTheBindingAsItIsNow) {
  write_file(ws_ / "f.txt", "in ws");
  write_file(outside_ / "f.txt", "in outside");
  const fs::path switches = dir_.data() / "agents" / "ada" / "plugin_bindings.json";
  auto set_switch = [&](bool enabled) {
    ASSERT_TRUE(fsio::create_parent_dirs(switches));
    ASSERT_TRUE(fsio::atomic_replace(
        switches, std::string(R"({"bindings":[{"plugin_id":"thimraeditor","tool_overrides":{"workspace_read_file":)") +
                      R"({"enabled":)" + (enabled ? "true " : "false") + "}}}]}"));
  };
  // Kept switches trusted whatever the file's times say: the file's identity alone tells a change.
  const auto settle = plugins::set_bindings_settle_time(std::chrono::milliseconds(-3'600'000));
  auto content = [&] {
    plugins::ToolResult r = call("workspace_read_file", {{"relative_path", "f.txt"}});
    return r.success ? codec::to_plain_json(r.result)["content"].get<std::string>() : r.error.value_or("");
  };
  EXPECT_EQ(content(), "in ws");
  EXPECT_EQ(content(), "in ws");

  binder_->revoke_binding("ada", "s1");
  json unbound = json::parse(content(), nullptr, false);
  EXPECT_EQ(unbound.value("error_type", ""), "InvalidInput") << unbound;
  EXPECT_EQ(unbound.value("param", ""), "workspace_root") << unbound;

  ASSERT_TRUE(binder_->bind_folder("ada", "s1", outside_.string()));
  EXPECT_EQ(content(), "in outside");
  ASSERT_TRUE(binder_->bind_folder("ada", "s1", ws_.string()));
  EXPECT_EQ(content(), "in ws");

  set_switch(false);
  EXPECT_TRUE(content().starts_with("'workspace_read_file' is disabled for you by the user")) << content();
  set_switch(true);
  EXPECT_EQ(content(), "in ws");
  std::filesystem::remove(switches);
  EXPECT_EQ(content(), "in ws");
  plugins::set_bindings_settle_time(settle);
}

QM_BOUND_SESSION_LEVELS(ReadTools);

}  // namespace
}  // namespace quillmere::editor_plugin
