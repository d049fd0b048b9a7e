// The reading tools against the confined executor: line windows, the result's folder and
// language, typed errors, lossy text, the batch limits, and a session without an executor.
#include "session_fixture.h"

#include "editor_plugin/read_tools.h"

#include <fmt/format.h>

#include "editor_plugin/paths.h"
#include "editor_plugin/sandbox.h"
#include "security/audit.h"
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

// A read is sent to the child before its path is resolved, with no link to be followed; the
// answer is used only when the resolution gives the path sent. Every case answers what the read
// after the resolution answers, and the records are those of what the child did: a read whose
// answer was not used is on record, a link the child refused is not.
class EarlyReads : public testing::BoundSession {
 protected:
  void SetUp() override {
    testing::BoundSession::SetUp();
    if (IsSkipped()) return;
    // The grant reaches beyond the root: a link out of the root may still lead inside the grant.
    ASSERT_TRUE(binder_->elevate_binding("ada", "s1", outside_.string()));
  }
  // "Allow Read <path>", ... of the records appended since `from`.
  std::vector<std::string> records_since(std::size_t from) {
    auto audit = binder_->registry()->audit();
    std::lock_guard lock(audit->mutex);
    std::vector<std::string> out;
    const auto& records = audit->sink.chain().records();
    for (std::size_t i = from; i < records.size(); ++i) {
      const security::FsAuditRecord& r = records[i].record;
      out.push_back(fmt::format("{} {} {}", security::decision_name(r.decision), security::fs_op_kind_name(r.op), r.path));
    }
    return out;
  }
  std::size_t record_count() {
    auto audit = binder_->registry()->audit();
    std::lock_guard lock(audit->mutex);
    return audit->sink.chain().records().size();
  }
  // The tool's answer (the content, or the error as the agent gets it) and the records it left.
  std::pair<json, std::vector<std::string>> read(const std::string& rel) {
    const std::size_t before = record_count();
    plugins::ToolResult r = call("workspace_read_file", {{"relative_path", rel}});
    json answer = r.success ? json(codec::to_plain_json(r.result)["content"])
                            : json::parse(r.error.value_or("null"), nullptr, false);
    return {answer, records_since(before)};
  }
  // What the read after the resolution gives, asked of the same child now: the resolution's
  // error, or the routed read's bytes or error text.
  std::string resolved_then_read(const std::string& rel) {
    auto path = resolve_workspace_path(std::optional<layout::DataDir>(dir_.located()), ws_.string(), rel);
    if (!path) return "error: " + path.error();
    auto bytes = sandbox::read(context(), *path);
    return bytes ? *bytes : "error: " + bytes.error();
  }
};

TEST_P(EarlyReads, AnswerAsTheReadAfterTheResolution) {
  write_file(ws_ / "f.txt", "plain");
  write_file(ws_ / "sub" / "g.txt", "below");
  write_file(ws_ / "metadata.json", "{}");
  write_file(outside_ / "secret.txt", "outside secret");
  fs::create_symlink("f.txt", ws_ / "lin");                          // inside, at the end
  fs::create_directory_symlink("sub", ws_ / "ldir");                 // inside, on the way
  fs::create_symlink(outside_ / "secret.txt", ws_ / "leak");         // out of the root, in the grant
  fs::create_directory_symlink(outside_, ws_ / "lout");              // the same, on the way
  fs::create_symlink(ws_ / "nothing", ws_ / "dangling");
  const std::string in = ws_.string() + "/";
  const json escapes = other("Path escapes the workspace root.");
  const json not_found = {{"error_type", "NotFound"}, {"path", "missing.txt"}, {"message", "File not found"}};
  struct Case {
    std::string rel;
    json answer;
    std::vector<std::string> records;
  } cases[] = {
      {"f.txt", "plain", {"Allow Read " + in + "f.txt"}},
      {"./sub//g.txt", "below", {"Allow Read " + in + "sub/g.txt"}},
      {in + "f.txt", "plain", {"Allow Read " + in + "f.txt"}},
      {"metadata.json", "{}", {"Allow Read " + in + "metadata.json"}},
      {"lin", "plain", {"Allow Read " + in + "f.txt"}},
      {"ldir/g.txt", "below", {"Allow Read " + in + "sub/g.txt"}},
      {"leak", escapes, {}},
      {"lout/secret.txt", escapes, {}},
      {"missing.txt", not_found, {"Allow Stat " + in + "missing.txt"}},
      {"sub", {{"error_type", "InvalidInput"}, {"param", "relative_path"}, {"message", "Not a file: sub"}},
       {"Allow Stat " + in + "sub"}},
      {".", {{"error_type", "InvalidInput"}, {"param", "relative_path"}, {"message", "Not a file: ."}},
       {"Allow Stat " + ws_.string()}},
      {"dangling",
       {{"error_type", "NotFound"}, {"path", "dangling"}, {"message", "File not found"}},
       {"Allow Stat " + in + "dangling"}},  // resolved as written: the child's refusal of the link is not taken
      {"../outside/secret.txt", other("Invalid path: absolute paths and '..' are not allowed."), {}},
      {(outside_ / "secret.txt").string(),
       other(fmt::format("Absolute path '{}' is outside the workspace root '{}'.", (outside_ / "secret.txt").string(),
                         ws_.string())),
       {}},
  };
  for (const auto& c : cases) {
    auto [answer, records] = read(c.rel);
    EXPECT_EQ(answer, c.answer) << c.rel;
    EXPECT_EQ(records, c.records) << c.rel;
    EXPECT_EQ(answer.dump().find("outside secret"), std::string::npos) << c.rel;
    // The same as the read after the resolution, error texts included.
    const std::string old = resolved_then_read(c.rel);
    if (answer.is_string()) {
      EXPECT_EQ(old, answer.get<std::string>()) << c.rel;
    } else if (answer.value("error_type", "") == "Other") {
      EXPECT_EQ("error: " + answer["message"].get<std::string>(), old) << c.rel;
    }
  }
}

// A batch sends each of its reads early the same way, with the same answers and records.
TEST_P(EarlyReads, ABatchReadsEachPathTheSameWay) {
  write_file(ws_ / "f.txt", "plain");
  write_file(outside_ / "secret.txt", "outside secret");
  fs::create_symlink("f.txt", ws_ / "lin");
  fs::create_symlink(outside_ / "secret.txt", ws_ / "leak");
  fs::create_directories(ws_ / "sub");
  const std::size_t before = record_count();
  json r = ok("batch_read", {{"paths", {"f.txt", "lin", "leak", "missing.txt", "sub"}}});
  ASSERT_EQ(r["count"], 5);
  EXPECT_EQ(r["results"][0]["content"], "plain");
  EXPECT_EQ(r["results"][1]["content"], "plain");
  EXPECT_EQ(r["results"][2], (json{{"path", "leak"}, {"error", "Path escapes the workspace root."}}));
  EXPECT_EQ(r["results"][3], (json{{"path", "missing.txt"}, {"error", "File not found"}}));
  EXPECT_EQ(r["results"][4], (json{{"path", "sub"}, {"error", "Is a directory, not a file"}}));
  const std::string in = ws_.string() + "/";
  EXPECT_EQ(records_since(before), (std::vector<std::string>{"Allow Read " + in + "f.txt", "Allow Read " + in + "f.txt",
                                                             "Allow Stat " + in + "missing.txt",
                                                             "Allow Stat " + in + "sub"}));
}

// The root replaced while bound: by another folder, then by a link into the grant. The child's
// early read of the path as written reaches what the grant holds there (its folder as it was
// bound), and is on record; the answer is the one of the path the resolution gives now.
TEST_P(EarlyReads, ARootReplacedWhileBound) {
  write_file(ws_ / "f.txt", "first");
  write_file(outside_ / "f.txt", "outside f");
  ASSERT_EQ(read("f.txt").first, "first");  // the child holds the bound folder from now on

  const fs::path moved = base_ / "ws-moved";
  fs::rename(ws_, moved);
  write_file(ws_ / "f.txt", "second");
  {
    auto [answer, records] = read("f.txt");
    const std::string old = resolved_then_read("f.txt");
    // The grant's folder is the one bound, as the kernel's rules are: its file, early or not.
    EXPECT_EQ(answer, "first");
    EXPECT_EQ(old, "first");
    EXPECT_EQ(records, std::vector<std::string>{"Allow Read " + ws_.string() + "/f.txt"});
  }

  fs::remove_all(ws_);
  fs::create_directory_symlink(outside_, ws_);
  auto [answer, records] = read("f.txt");
  EXPECT_EQ(answer, "outside f");
  EXPECT_EQ(answer, resolved_then_read("f.txt"));
  // The early read of <root>/f.txt (what the grant holds there) and the read of the file the
  // resolution names.
  EXPECT_EQ(records, (std::vector<std::string>{"Allow Read " + ws_.string() + "/f.txt",
                                               "Allow Read " + (outside_ / "f.txt").string()}));
}

QM_BOUND_SESSION_LEVELS(EarlyReads);

QM_BOUND_SESSION_LEVELS(ReadTools);

}  // namespace
}  // namespace quillmere::editor_plugin
