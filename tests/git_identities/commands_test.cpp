// The identity commands through the same command table and glue as the window (qm-invoke).
#include "git_identities/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ssh_machine/blocks.h"
#include "support/qm_invoke_run.h"
#include "support/temp_dir.h"

namespace quillmere::git_identities {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::call;
using quillmere::testing::read_file;
using quillmere::testing::run_qm_invoke;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

class CommandsTest : public ::testing::Test {
 protected:
  quillmere::testing::QmInvokeRun run(const std::vector<json>& calls) {
    return run_qm_invoke(dirs_.root(), calls);
  }
  static int events(const quillmere::testing::QmInvokeRun& r) {
    int n = 0;
    for (const json& line : r.stderr_lines)
      if (line.is_object() && line.value("event", "") == "git-identity-changed") ++n;
    return n;
  }
  TempDataDir dirs_;
};

TEST_F(CommandsTest, EveryChangeRegeneratesTheConfigAndTellsTheWindows) {
  const json ann = {{"id", ""}, {"label", "Work"}, {"name", "Ann"}, {"email", "ann@x.org"}, {"active", true},
                    {"ssh_alias", "work"}, {"ssh_key_path", "~/.ssh/w"}, {"host", "codeberg.org"}};
  auto r = run({call("git_identities_set", {{"identity", ann}}),
                call("git_identities_activate", {{"id", "nobody"}}),
                call("git_identities_set_icon", {{"id", "work"}, {"sourcePath", "preset:Cat"}}),
                call("git_identities_set_icon", {{"id", "work"}, {"sourcePath", "preset:cat-2"}}),
                call("git_identities_list")});
  ASSERT_EQ(r.answers.size(), 5u);
  ASSERT_TRUE(r.answers[0].contains("ok")) << r.answers[0];
  EXPECT_EQ(r.answers[0]["ok"]["id"], "work");
  EXPECT_EQ(r.answers[1]["error"], "git identity: no identity with id nobody");
  EXPECT_EQ(r.answers[2]["error"], "invalid icon preset slug: Cat");
  EXPECT_EQ(r.answers[3]["ok"]["icon"], "preset:cat-2");
  EXPECT_EQ(r.answers[4]["ok"].size(), 1u);
  EXPECT_EQ(events(r), 2) << "a failed command emits nothing";
  EXPECT_EQ(read_file(dirs_.data() / "git" / "config"),
            "[user]\n\tname = Ann\n\temail = ann@x.org\n[init]\n\tdefaultBranch = main\n[pull]\n\trebase = false\n");
  EXPECT_NE(read_file(dirs_.home() / ".ssh" / "config").find("# quillmere:work\nHost work\n"), std::string::npos);
}

TEST_F(CommandsTest, RemovalHandlesTheHostBlockByMode) {
  struct Case {
    std::optional<std::string> mode;
    bool user_block;
    bool block_left;
  } cases[] = {
      {std::nullopt, false, false}, {"detach", false, true}, {std::nullopt, true, true},
      {"remove-block", true, false}, {"anything", false, false},
  };
  for (const Case& c : cases) {
    TempDataDir dirs;
    const std::string block = c.user_block ? "Host w\n  HostName mine\n"
                                           : "# quillmere:w\nHost w\n    IdentityFile ~/.ssh/w\n    IdentitiesOnly yes\n";
    write_file(dirs.data() / "git" / "git_identities.json",
               R"({"identities":[{"id":"w","label":"W","name":"","email":"","ssh_alias":"w"}]})");
    write_file(dirs.home() / ".ssh" / "config", "Host other\n  User x\n\n" + block);
    const std::string before = read_file(dirs.home() / ".ssh" / "config");
    json args = {{"id", "w"}};
    if (c.mode) args["machineMode"] = *c.mode;
    auto r = run_qm_invoke(dirs.root(), {call("git_identities_remove", args)});
    ASSERT_EQ(r.answers.size(), 1u);
    ASSERT_TRUE(r.answers[0]["ok"].is_array()) << r.answers[0];
    for (const json& left : r.answers[0]["ok"]) EXPECT_NE(left["id"], "w") << c.mode.value_or("auto");
    const std::string after = read_file(dirs.home() / ".ssh" / "config");
    if (c.block_left) EXPECT_EQ(after, before) << c.mode.value_or("auto");
    else EXPECT_EQ(after, "Host other\n  User x\n") << c.mode.value_or("auto");
  }
}

TEST_F(CommandsTest, UploadedIconsAreCheckedCopiedAndReplaced) {
  ASSERT_TRUE(identities_set_at(dirs_.located(), GitIdentity{.id = "me", .label = "Me", .name = "", .email = ""}));
  const fs::path pics = dirs_.root() / "pics";
  write_file(pics / "face.PNG", "png bytes");
  write_file(pics / "big.png", std::string(524289, 'x'));
  write_file(pics / "edge.webp", std::string(524288, 'x'));
  write_file(pics / "noext", "x");
  write_file(pics / "a.tar.gz", "x");
  write_file(icons_dir(dirs_.located()) / "me.jpg", "old");
  EXPECT_EQ(set_icon_at(dirs_.located(), "me", (pics / "big.png").string()).error(),
            "the icon is too large (524289 bytes \u2014 the cap is 524288)");
  EXPECT_EQ(set_icon_at(dirs_.located(), "me", (pics / "noext").string()).error(), "the icon file has no extension");
  EXPECT_EQ(set_icon_at(dirs_.located(), "me", (pics / "a.tar.gz").string()).error(),
            "the icon must be one of: png/jpg/jpeg/webp/svg \u2014 got .gz");
  EXPECT_TRUE(set_icon_at(dirs_.located(), "me", (pics / "gone.png").string()).error().starts_with("the icon file is unreadable: "));
  EXPECT_EQ(set_icon_at(dirs_.located(), "ghost", (pics / "face.PNG").string()).error(), "git identity: no identity with id ghost");
  EXPECT_FALSE(fs::exists(icons_dir(dirs_.located()) / "ghost.png"));
  ASSERT_TRUE(set_icon_at(dirs_.located(), "me", (pics / "edge.webp").string()));
  Result<GitIdentity> set = set_icon_at(dirs_.located(), "me", (pics / "face.PNG").string());
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->icon.value_or(""), "upload:me.png");
  EXPECT_EQ(read_file(icons_dir(dirs_.located()) / "me.png"), "png bytes");
  EXPECT_FALSE(fs::exists(icons_dir(dirs_.located()) / "me.jpg"));
  EXPECT_FALSE(fs::exists(icons_dir(dirs_.located()) / "me.webp"));
}

TEST_F(CommandsTest, TheSummaryTellsAgentsWhatTheyNeed) {
  GitIdentity server{.id = "s", .label = "S", .name = "", .email = ""};
  server.role = "server";
  server.host = "box";
  ASSERT_TRUE(identities_set_at(dirs_.located(), server));
  GitIdentity plain{.id = "p", .label = "P", .name = "N", .email = "n@x"};
  plain.ssh_alias = "";
  GitIdentitiesDoc doc = load_doc_at(dirs_.located());
  doc.identities.push_back(plain);
  ASSERT_TRUE(save_doc_at(dirs_.located(), doc));
  EXPECT_EQ(git_identities_sight_at(dirs_.located()).dump(),
            R"({"identities":[{"active":false,"detected":false,"email":"","forge":null,"has_ssh":false,"host":"box","id":"s","incomplete":true,"label":"S","name":"","role":"server","username":""},)"
            R"({"active":false,"detected":false,"email":"n@x","forge":"gitea","has_ssh":true,"host":null,"id":"p","incomplete":false,"label":"P","name":"N","role":"forge","username":""}]})");
  quillmere::testing::ScopedEnv gone("QUILLMERE_DATA_DIR", (dirs_.root() / "none").string());
  quillmere::testing::ScopedEnv away("HOME", (dirs_.root() / "none").string());
  EXPECT_EQ(git_identities_sight_value().error(), "QuillmereData directory not found");
}

TEST_F(CommandsTest, ARescanWithNothingNewEmitsNothing) {
  auto r = run({call("git_identities_rescan"), call("git_identities_machine_setups")});
  ASSERT_EQ(r.answers.size(), 2u);
  EXPECT_EQ(r.answers[0]["ok"], json::array());
  EXPECT_TRUE(r.answers[1]["error"].get<std::string>().starts_with("ssh-config read failed: "));
  EXPECT_EQ(events(r), 0);
}

}  // namespace
}  // namespace quillmere::git_identities
