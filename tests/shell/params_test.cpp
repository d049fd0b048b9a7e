// Shell-run parameters: the keys, bounds and error texts every run tool shares, and the .ssh
// text filter of the unconfined shell.
#include <gtest/gtest.h>

#include "shell/params.h"
#include "support/temp_dir.h"

namespace quillmere::shell {
namespace {

using nlohmann::json;

TEST(RunParams, CommandIsTrimmedAndOtherFieldsStayAbsent) {
  auto r = parse_params(json{{"command", "  ls -la \t"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->command, "ls -la");
  EXPECT_FALSE(r->cwd || r->workspace_root || r->timeout || r->env || r->head_lines || r->tail_lines);
}

TEST(RunParams, RefusalsCarryTheirTexts) {
  struct Case {
    json params;
    std::string error;
  };
  const Case cases[] = {
      {json{{"command", "   "}}, "Missing required parameter: command"},
      {json{{"command", 5}}, "Missing required parameter: command"},
      {json::object(), "Missing required parameter: command"},
      {json{{"command", "x"}, {"timeout_s", 0}}, "timeout_s must be at least 1"},
      {json{{"command", "x"}, {"env", "A=1"}}, "env must be an object of string values (pass a JSON object, not a string)"},
      {json{{"command", "x"}, {"env", {{"B", 1}, {"A", "a"}}}}, "env values must be strings: B"},
      {json{{"command", "x"}, {"head_lines", 0}}, "head_lines must be at least 1"},
      {json{{"command", "x"}, {"tail_lines", 0}}, "tail_lines must be at least 1"},
  };
  for (const Case& c : cases) {
    auto r = parse_params_lenient(c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error(), c.error) << c.params.dump();
  }
}

TEST(RunParams, ValuesOfAnotherTypeAreIgnoredAndBoundsApply) {
  auto r = parse_params(json{{"command", "x"}, {"timeout_s", "60"}, {"cwd", 7}, {"env", nullptr}, {"head_lines", -1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timeout || r->cwd || r->env || r->head_lines);
  EXPECT_FALSE(parse_params(json{{"command", "x"}, {"timeout_s", -5}})->timeout);
  EXPECT_FALSE(parse_params(json{{"command", "x"}, {"timeout_s", 1.5}})->timeout);
  EXPECT_EQ(parse_params(json{{"command", "x"}, {"timeout_s", 900}})->timeout, std::chrono::seconds(300));
  EXPECT_FALSE(parse_params(json{{"command", "x"}, {"env", json::object()}})->env);
  EXPECT_EQ(parse_params(json{{"command", "x"}, {"head_lines", 1000000}})->head_lines, 1000000u);
  EXPECT_FALSE(parse_params(json{{"command", "x"}, {"cwd", ""}})->cwd);
}

TEST(RunParams, OnlyShapedModeInsistsOnAnExistingCwd) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "nope").string();
  auto shaped = parse_params(json{{"command", "x"}, {"cwd", missing}});
  ASSERT_FALSE(shaped);
  EXPECT_EQ(shaped.error(), "cwd is not a directory: " + missing);
  auto lenient = parse_params_lenient(json{{"command", "x"}, {"cwd", missing}});
  ASSERT_TRUE(lenient);
  EXPECT_EQ(lenient->cwd, missing);
  EXPECT_EQ(parse_params(json{{"command", "x"}, {"cwd", dir.path().string()}})->cwd, dir.path().string());
}

TEST(SshHint, CommandLinesNamingAnSshFolder) {
  const char* refused[] = {
      "cat ~/.ssh/id_rsa", "ssh -o IdentityFile=$HOME/.ssh/k host", "ls /home/someone/.ssh", "ls /root/.ssh/",
      "cat \"~/.ssh/config\"", "(cd ${HOME}/.ssh)", "ls ~/.ssh", "ls ~/.ssh-old", "git --key=$HOME/.ssh/id push",
  };
  for (const char* c : refused) EXPECT_TRUE(argv_references_ssh_dir(c)) << c;
  const char* passed[] = {"ls ~/.sshd_backup", "ls /home/someone/.sshkeys", "git push", "ls /home/.ssh",
                          "ls ~/.sshé", ""};
  for (const char* c : passed) EXPECT_FALSE(argv_references_ssh_dir(c)) << c;
  EXPECT_NE(ssh_dir_refusal("cat ~/.ssh/x").find("(cat ~/.ssh/x)"), std::string::npos);
}

}  // namespace
}  // namespace quillmere::shell
