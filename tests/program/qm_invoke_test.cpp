// The headless command runner end to end: the listing, a session of calls on a temporary data
// directory, and what the window's boot leaves there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/command_catalog.h"
#include "program/modules.h"
#include "shell_tools/entry_points.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

struct RunResult {
  int status;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

RunResult run_invoke(const TempDataDir& dir, const std::string& args, const std::string& input) {
  quillmere::testing::QmInvokeOutput run = quillmere::testing::run_qm_invoke_text(dir.root(), args, input);
  return {WEXITSTATUS(run.status), lines_of(run.out), lines_of(run.err)};
}

TEST(QmInvoke, ListsTheRegisteredCommandsInTableOrder) {
  TempDataDir dir;
  auto r = run_invoke(dir, "--list", "");
  ASSERT_EQ(r.status, 0);
  // Every command the program's module list says is built, in catalogue order: a lost
  // registration or a stray one fails here.
  std::vector<std::string> expected;
  for (const auto& info : quillmere::app::command_catalog()) {
    if (quillmere::program::is_built_command(info)) expected.emplace_back(info.name);
  }
  EXPECT_EQ(r.out, expected);
}

TEST(QmInvoke, RunsCallsInOrderWithOneAnswerLineEach) {
  TempDataDir dir;
  auto r = run_invoke(dir, "",
                      R"({"cmd":"log_frontend_error","args":{"kind":"render","message":"boom","location":"app.js:9"}})" "\n"
                      R"({"cmd":"qm_trace","args":{"kind":"stream","level":"warn","message":"slow"}})" "\n"
                      "\n"
                      R"({"cmd":"qm_trace","args":{"kind":"stream"}})" "\n"
                      R"({"cmd":"no_such_command","args":{}})" "\n"
                      R"({"cmd":"qm_trace","args":[1]})" "\n"
                      "not json\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 6u);
  EXPECT_EQ(json::parse(r.out[0]), json::parse(R"({"ok":null})"));
  EXPECT_EQ(json::parse(r.out[1]), json::parse(R"({"ok":null})"));
  EXPECT_EQ(json::parse(r.out[2])["error"],
            "invalid args `level` for command `qm_trace`: command qm_trace missing required key level");
  EXPECT_EQ(json::parse(r.out[3])["error"], "Command no_such_command not found");
  EXPECT_EQ(json::parse(r.out[4])["error"],
            "invalid args `kind` for command `qm_trace`: command qm_trace missing required key kind");
  EXPECT_TRUE(json::parse(r.out[5])["error"].get<std::string>().starts_with("qm-invoke:"));

  const std::string err = [&] {
    std::string all;
    for (auto& l : r.err) all += l + "\n";
    return all;
  }();
  EXPECT_NE(err.find("[frontend][render] boom\n  at app.js:9"), std::string::npos);
  EXPECT_NE(err.find("[qm-trace][stream] slow"), std::string::npos);
  // The boot ran against the test's data directory: the built-in agents are installed there.
  EXPECT_EQ(read_file(dir.data() / "agents/ivra/.meta/.version"), "0.12.0\n");
  EXPECT_EQ(read_file(dir.data() / "agents/veska/.meta/.version"), "1.5.0\n");
}

// Answers reach the caller in the UI value form: object keys in byte-sorted order, whatever the
// record's own field order.
TEST(QmInvoke, RecordAnswersComeWithSortedKeys) {
  TempDataDir dir;
  write_file(dir.data() / "docs/b.txt", "xy");
  auto r = run_invoke(dir, "", R"({"cmd":"list_instance_directory","args":{"relativePath":"docs"}})" "\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 1u);
  EXPECT_EQ(r.out[0], R"({"ok":{"entries":[{"is_dir":false,"name":"b.txt","size":2}],"path":"docs"}})");
}

// The provider list reads the model catalogue the program wires in: its providers beyond the
// presets, and the local row once a local chat model is installed.
TEST(QmInvoke, ProviderListReadsTheModelCatalogue) {
  TempDataDir dir;
  const std::string call = R"({"cmd":"list_provider_configs","args":{}})" "\n";
  auto rows_of = [](const RunResult& r) {
    std::map<std::string, json> rows;
    if (r.out.size() != 1u) return rows;
    const json answer = json::parse(r.out[0]);
    for (const auto& row : answer["ok"]) rows[row["provider"]["provider_id"].get<std::string>()] = row;
    return rows;
  };
  auto before = run_invoke(dir, "", call);
  ASSERT_EQ(before.status, 0);
  auto rows = rows_of(before);
  ASSERT_TRUE(rows.contains("openai")) << (before.out.empty() ? "" : before.out[0]);
  EXPECT_EQ(rows["openai"]["provider"]["label"], "OpenAI");
  EXPECT_EQ(rows["openai"]["provider"]["base_url"], "https://api.openai.com/v1");
  EXPECT_FALSE(rows.contains("local"));
  // The catalogue was read through its cache, which the first load writes.
  EXPECT_TRUE(fs::exists(dir.data() / "system/catalog/model_catalog.json"));

  write_file(dir.data() / "models/user/tiny/store-manifest.json", R"({"id":"tiny","model_type":"chat"})");
  auto after = rows_of(run_invoke(dir, "", call));
  ASSERT_TRUE(after.contains("local"));
  EXPECT_EQ(after["local"]["has_api_key"], true);
  EXPECT_EQ(after["local"]["provider"]["base_url"], "http://127.0.0.1");
}

TEST(QmInvoke, SecretCommandsAreRefusedWhileTheVaultIsLocked) {
  TempDataDir dir;
  auto r = run_invoke(dir, "",
                      R"({"cmd":"set_secret","args":{"key":"provider:openai","value":"sk-1"}})" "\n"
                      R"({"cmd":"get_secret","args":{"key":"provider:openai"}})" "\n"
                      R"({"cmd":"has_secret","args":{"key":"provider:openai"}})" "\n"
                      R"({"cmd":"delete_secret","args":{"key":"provider:openai"}})" "\n"
                      R"({"cmd":"get_masked_secret","args":{"key":"provider:openai"}})" "\n"
                      R"({"cmd":"get_masked_secret","args":{}})" "\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(json::parse(r.out[i]), (json{{"error", "Instance is locked — master key not available."}})) << r.out[i];
  }
  EXPECT_EQ(json::parse(r.out[5])["error"],
            "invalid args `key` for command `get_masked_secret`: command get_masked_secret missing required key key");
  EXPECT_FALSE(fs::exists(dir.data() / "user/settings/secrets.enc"));
}

// A runner that stays up: its standard input is a pipe the test writes calls into, and its
// answers are read back one line at a time. Closing the input ends it.
class LiveRunner {
 public:
  LiveRunner() {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(QM_INVOKE_PATH, QM_INVOKE_PATH, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~LiveRunner() { EXPECT_EQ(finish(), 0); }

  // Sends one call and waits for its answer line.
  json call(const std::string& line) {
    std::fprintf(to_, "%s\n", line.c_str());
    std::fflush(to_);
    char buf[65536];
    if (!std::fgets(buf, sizeof buf, from_)) return json();
    return json::parse(buf, nullptr, false);
  }

  // Closes the input and waits for the exit status.
  int finish() {
    if (pid_ <= 0) return 0;
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

std::map<fs::path, std::string> tree_of(const fs::path& root) {
  std::map<fs::path, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(root)) files[e.path()] = e.is_regular_file() ? read_file(e.path()) : "";
  return files;
}

// While one process uses a data directory, a second is refused at start, with a message that
// says why, before it changes anything there; once the first has ended, the next start runs.
TEST(QmInvoke, SecondProcessOnOneDataDirectoryIsRefusedBeforeItChangesAnything) {
  TempDataDir dir;
  LiveRunner first;
  ASSERT_EQ(first.call(R"({"cmd":"is_account_created","args":{}})"), (json{{"ok", false}}));
  const auto before = tree_of(dir.data());

  auto second = run_invoke(dir, "", R"({"cmd":"initialize_instance","args":{}})" "\n");
  EXPECT_EQ(second.status, 1);
  EXPECT_TRUE(second.out.empty());
  std::string err;
  for (const auto& l : second.err) err += l + "\n";
  EXPECT_NE(err.find("is in use by another Quillmere process"), std::string::npos) << err;
  EXPECT_NE(err.find(dir.data().string()), std::string::npos) << err;
  EXPECT_EQ(tree_of(dir.data()), before);

  // The first is not disturbed by the refused start.
  EXPECT_EQ(first.call(R"({"cmd":"is_account_created","args":{}})"), (json{{"ok", false}}));
  EXPECT_EQ(first.finish(), 0);
  auto third = run_invoke(dir, "", R"({"cmd":"initialize_instance","args":{}})" "\n");
  EXPECT_EQ(third.status, 0);
  ASSERT_EQ(third.out.size(), 1u);
  EXPECT_TRUE(json::parse(third.out[0]).contains("ok")) << third.out[0];
}

mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// What a start creates is private whatever the umask it was started with, and a data directory
// left open by an older version is closed at the start: folders 0700, files without group or
// other rights. A link inside is not followed: the file it names keeps its mode.
TEST(QmInvoke, DataDirectoryAndWhatItHoldsArePrivate) {
  TempDataDir dir;
  const mode_t old_mask = ::umask(022);
  fs::create_directories(dir.data() / "old/deeper");
  write_file(dir.data() / "old/deeper/auth-copy.json", "{}");
  write_file(dir.root() / "outside.txt", "elsewhere");
  fs::create_symlink(dir.root() / "outside.txt", dir.data() / "old/link.txt");
  for (const fs::path& p : {dir.data(), dir.data() / "old", dir.data() / "old/deeper"}) ::chmod(p.c_str(), 0755);
  ::chmod((dir.data() / "old/deeper/auth-copy.json").c_str(), 0644);
  ::chmod((dir.root() / "outside.txt").c_str(), 0644);

  auto r = run_invoke(dir, "",
                      R"({"cmd":"complete_onboarding","args":{"input":{"username":"ada","display_name":"Ada",)"
                      R"("password":"pw-1","home_add_system_agent":"ivra"}}})" "\n"
                      R"({"cmd":"set_secret","args":{"key":"provider:openai","value":"sk-1"}})" "\n");
  ::umask(old_mask);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 2u);
  EXPECT_TRUE(json::parse(r.out[1]).contains("ok")) << r.out[1];
  ASSERT_TRUE(fs::exists(dir.data() / "user/settings/auth.json"));
  ASSERT_TRUE(fs::exists(dir.data() / "user/settings/secrets.enc"));
  int files = 0;
  EXPECT_EQ(mode_of(dir.data()), 0700u);
  for (auto& e : fs::recursive_directory_iterator(dir.data())) {
    if (e.is_symlink()) continue;
    const mode_t mode = mode_of(e.path());
    if (e.is_directory()) {
      EXPECT_EQ(mode, 0700u) << e.path();
    } else {
      ++files;
      EXPECT_EQ(mode & 077, 0u) << e.path() << " has mode " << std::oct << mode;
    }
  }
  EXPECT_GT(files, 3);
  EXPECT_EQ(mode_of(dir.root() / "outside.txt"), 0644u);
}

// A session bound through the runner runs on the program's own children (the executor for the
// file tools, the confined shell for a run), as in the window; what the agent makes in the user's
// folder, a privileged run's writes included, takes the modes the user's umask gives, while the
// data directory stays private.
TEST(QmInvoke, ABoundSessionRunsOnTheProgramsChildrenAndWritesWithTheUsersModes) {
  struct Case {
    mode_t umask, file, folder;
  };
  for (const Case& c : {Case{022, 0644, 0755}, Case{002, 0664, 0775}}) {
    TempDataDir dir;
    const fs::path work = dir.root() / "work";
    fs::create_directories(work);
    const std::string command = "mkdir made && touch made/by-shell.txt";
    const std::string privileged = "touch '" + (work / "by-privileged-run.txt").string() + "'";
    auto tool = [&](const std::string& name, json parameters, json extra = json::object()) {
      parameters["workspace_root"] = work.string();
      json c = {{"id", name}, {"plugin_id", "thimraeditor"}, {"tool_name", name}, {"parameters", parameters},
                {"agent_id", "ada"}, {"session_id", "s1"}};
      c.update(extra);
      return quillmere::testing::call("plugin_execute_tool", {{"call", c}});
    };
    auto approval = [](const std::string& line) {
      return json{{"approval",
                   {{"approved_by", "user"},
                    {"approved_at", "2026-12-31T23:30:00.000Z"},
                    {"approval_token", quillmere::shell_tools::approval_token_for(line)}}}};
    };
    const mode_t old_mask = ::umask(c.umask);
    auto ran = quillmere::testing::run_qm_invoke(
        dir.root(), {quillmere::testing::call("bind_folder", {{"agentId", "ada"}, {"sessionId", "s1"}, {"folder", work.string()}}),
                     tool("workspace_write_file", {{"relative_path", "notes/a.txt"}, {"content", "hi"}}),
                     tool("shell_run", {{"command", command}}, approval(command)),
                     tool("shell_run_privileged", {{"command", privileged}}, approval(privileged))});
    ::umask(old_mask);
    ASSERT_EQ(ran.answers.size(), 4u) << std::oct << c.umask;
    ASSERT_TRUE(ran.answers[0].contains("ok")) << ran.answers[0].dump();
    for (int i : {1, 2, 3}) ASSERT_EQ(ran.answers[i]["ok"]["success"], true) << ran.answers[i].dump();
    EXPECT_EQ(ran.answers[2]["ok"]["result"]["sandbox_applied"], true) << ran.answers[2].dump();
    EXPECT_EQ(read_file(work / "notes/a.txt"), "hi");
    EXPECT_EQ(mode_of(work / "notes/a.txt"), c.file) << std::oct << c.umask;
    EXPECT_EQ(mode_of(work / "notes"), c.folder) << std::oct << c.umask;
    EXPECT_EQ(mode_of(work / "made/by-shell.txt"), c.file) << std::oct << c.umask;
    EXPECT_EQ(mode_of(work / "made"), c.folder) << std::oct << c.umask;
    EXPECT_EQ(mode_of(work / "by-privileged-run.txt"), c.file) << std::oct << c.umask;
    EXPECT_EQ(mode_of(dir.data()), 0700u);
    for (auto& e : fs::recursive_directory_iterator(dir.data())) {
      if (!e.is_symlink()) EXPECT_EQ(mode_of(e.path()) & 077, 0u) << e.path();
    }
  }
}

// Commands read their keys in the order and of the kinds their tables give, so the first key a
// call gets wrong is the one named, in the command layer's words with the reader's reason.
TEST(QmInvoke, CommandsReadTheirTablesKeysInOrder) {
  TempDataDir dir;
  const fs::path work = dir.root() / "work";
  fs::create_directories(work);
  write_file(work / "a.txt", "before");
  struct Case {
    std::string cmd;
    json args;
    json answer;
  };
  auto invalid = [](const std::string& key, const std::string& cmd, const std::string& reason) {
    return json{{"error", "invalid args `" + key + "` for command `" + cmd + "`: " + reason}};
  };
  auto missing = [&](const std::string& key, const std::string& cmd) {
    return invalid(key, cmd, "command " + cmd + " missing required key " + key);
  };
  const Case cases[] = {
      {"list_ivra_audit_events", {{"req", "all"}},
       invalid("req", "list_ivra_audit_events",
               "invalid type: string \"all\", expected struct ListIvraAuditEventsRequest")},
      {"dev_chat_stream_mock", json::object(), missing("targetRate", "dev_chat_stream_mock")},
      {"dev_chat_stream_mock", {{"targetRate", -1}},
       invalid("targetRate", "dev_chat_stream_mock", "invalid value: integer `-1`, expected u32")},
      {"dev_chat_stream_mock_stall", {{"requestId", 5}},
       invalid("requestId", "dev_chat_stream_mock_stall", "invalid type: integer `5`, expected a string")},
      {"dev_chat_stream_mock_stall", {{"deathMs", "soon"}},
       invalid("deathMs", "dev_chat_stream_mock_stall", "invalid type: string \"soon\", expected u64")},
      // The table's two keys are the whole call; the session keys are extras it may add.
      {"checkpoint_snapshot_file", {{"runId", "run-1"}, {"absolutePath", (work / "a.txt").string()}}, {{"ok", nullptr}}},
      {"checkpoint_snapshot_dir", {{"runId", "run-1"}, {"absolutePath", (work / "new").string()}}, {{"ok", nullptr}}},
      {"checkpoint_snapshot_file", {{"absolutePath", (work / "a.txt").string()}}, missing("runId", "checkpoint_snapshot_file")},
      {"run_command_stop", {{"runId", "rc-9"}, {"agent", "ada"}}, missing("agentname", "run_command_stop")},
      {"run_command_stop", {{"runId", "rc-9"}, {"agentname", "ada"}},
       {{"error", "no such run: rc-9 (unknown or already finished)"}}},
      {"mcp_host_call", {{"appId", "gridtessel"}, {"tool", "t"}}, missing("arguments", "mcp_host_call")},
      {"tessel_call", {{"appId", "gridtessel"}, {"tool", "t"}}, missing("arguments", "tessel_call")},
      {"tessel_call", {{"appId", "nowhere"}, {"tool", "t"}, {"arguments", nullptr}}, {{"error", "unknown app 'nowhere'"}}},
      {"generate_pdf", {{"typstMarkup", "x"}, {"images", "none"}, {"fonts", json::array()}},
       invalid("images", "generate_pdf", "invalid type: string \"none\", expected a sequence")},
  };
  std::vector<json> calls;
  for (const Case& c : cases) calls.push_back(quillmere::testing::call(c.cmd, c.args));
  auto ran = quillmere::testing::run_qm_invoke(dir.root(), calls);
  ASSERT_EQ(ran.answers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ran.answers[i], cases[i].answer) << cases[i].cmd << " " << cases[i].args.dump();
  // The snapshots without a session were taken: their restore puts the file back. The request
  // record with its filter reads.
  write_file(work / "a.txt", "after");
  ran = quillmere::testing::run_qm_invoke(
      dir.root(), {quillmere::testing::call("checkpoint_restore", {{"runId", "run-1"}}),
                   quillmere::testing::call("list_ivra_audit_events", {{"req", {{"filter", {{"limit", 1}}}}}})});
  ASSERT_EQ(ran.answers.size(), 2u);
  EXPECT_EQ(ran.answers[0], (json{{"ok", json::array({(work / "a.txt").string(), (work / "new").string()})}}));
  EXPECT_EQ(read_file(work / "a.txt"), "before");
  EXPECT_EQ(ran.answers[1]["ok"]["data"], (json{{"events", json::array()}, {"next_cursor", nullptr}})) << ran.answers[1];
}

// A line nested far deeper than any reader of the program takes is answered, not a crash: its
// arguments reach the command as the page would send them, and the command layer refuses them in
// its own words; a command that reads no argument runs, and the next line is answered as usual.
TEST(QmInvoke, DeeplyNestedArgumentsAreRefusedInTheProgramsWords) {
  TempDataDir dir;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto r = run_invoke(dir, "",
                      R"({"cmd":"set_home_grants","args":{"grantedPaths":)" + deep + "}}\n" +
                          R"({"args":)" + deep + R"(,"cmd":"is_account_created"})" "\n" +
                          R"({"cmd":)" + deep + "}\n" +
                          R"({"cmd":"is_account_created","args":{}})" "\n");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.out.size(), 4u);
  const std::string refused = json::parse(r.out[0])["error"];
  EXPECT_TRUE(refused.starts_with("invalid args `grantedPaths` for command `set_home_grants`: recursion limit exceeded at "
                                  "line 1 column "))
      << refused;
  EXPECT_EQ(json::parse(r.out[1]), (json{{"ok", false}}));
  EXPECT_TRUE(json::parse(r.out[2])["error"].get<std::string>().starts_with("qm-invoke:")) << r.out[2];
  EXPECT_EQ(json::parse(r.out[3]), (json{{"ok", false}}));
}

}  // namespace

// The thumbnail commands through the program's table, and the purges the agent deletion and the
// reference pictures' deletion make through the program's wiring.
TEST(QmInvoke, ThumbnailsAreMadeAndPurgedWithWhatTheyShow) {
  TempDataDir dir;
  const fs::path agent = dir.data() / "agents" / "scout";
  write_file(agent / "config.json", R"({"name":"scout"})");
  const fs::path picture = agent / "Files" / "p.png";
  const fs::path reference = agent / "References" / "Images" / "Hero" / "r.png";
  for (const fs::path& p : {picture, reference}) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(std::system(("convert -size 600x300 gradient:red-blue '" + p.string() + "'").c_str()), 0);
  }
  const fs::path cache = fs::canonical(dir.data()) / ".cache" / "thumbnails";
  using quillmere::testing::call;
  auto r = quillmere::testing::run_qm_invoke(
      dir.root(), {call("get_thumbnail_path", {{"sourcePath", picture.string()}, {"maxWidth", 200}}),
                   call("get_thumbnail_path", {{"sourcePath", reference.string()}}),
                   call("delete_agent_reference_image", {{"agentname", "scout"}, {"subfolder", "hero"}, {"filename", "r.png"}}),
                   call("get_thumbnail_path", {{"sourcePath", (dir.data() / "nothing.png").string()}}),
                   call("purge_agent_thumbnails", {{"agentname", "nobody"}})});
  ASSERT_EQ(r.answers.size(), 5u);
  const fs::path thumb = r.answers[0].value("ok", "");
  const fs::path ref_thumb = r.answers[1].value("ok", "");
  EXPECT_EQ(thumb.parent_path(), cache) << r.answers[0];
  EXPECT_EQ(ref_thumb.parent_path(), cache) << r.answers[1];
  EXPECT_TRUE(fs::exists(thumb));
  EXPECT_FALSE(fs::exists(ref_thumb));  // gone with its picture
  EXPECT_EQ(r.answers[2], json::parse(R"({"ok":null})"));
  EXPECT_EQ(r.answers[3]["error"], "Source file not found: " + (dir.data() / "nothing.png").string());
  EXPECT_EQ(r.answers[4]["ok"], 0);
  // The index was written at exit and lists the remaining thumbnail only.
  auto index = json::parse(read_file(cache / "index.json"));
  ASSERT_EQ(index["entries"].size(), 1u) << index;
  EXPECT_EQ(index["entries"][thumb.filename().string()]["source_path"], fs::canonical(picture).string());

  auto deleted = quillmere::testing::run_qm_invoke(dir.root(), {call("delete_agent", {{"agentname", "scout"}})});
  ASSERT_EQ(deleted.answers.size(), 1u);
  EXPECT_EQ(deleted.answers[0], json::parse(R"({"ok":null})"));
  EXPECT_FALSE(fs::exists(thumb));
  EXPECT_TRUE(json::parse(read_file(cache / "index.json"))["entries"].empty());
}
