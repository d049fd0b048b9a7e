// The headless command runner end to end: the listing, a session of calls on a temporary data
// directory, and what the window's boot leaves there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/command_catalog.h"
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
  // Every command of the owners built so far (the secret store, the user account, workspaces,
  // agents and access control) and the two front-end logging commands, in catalogue order: a lost registration or a
  // stray one fails here.
  std::vector<std::string> expected;
  for (const auto& info : quillmere::app::command_catalog()) {
    const bool built_owner = info.owner == 2 || info.owner == 4 || info.owner == 5 || info.owner == 6 ||
                            info.owner == 16;
    if (built_owner || info.name == "log_frontend_error" || info.name == "qm_trace") {
      expected.emplace_back(info.name);
    }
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

}  // namespace
