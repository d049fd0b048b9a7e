// Job descriptions of workspace members: where each member's files are, the sealed files and
// what reads back, the label's rules, and the three commands over a registered workspace.
#include <gtest/gtest.h>

#include <filesystem>

#include "agents/test_vault.h"
#include "app/command_table.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "jobdescriptions/commands.h"
#include "jobdescriptions/jobdescriptions.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "workspace_v1/registry.h"

namespace quillmere::jobdescriptions {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class JobDescriptions : public ::testing::Test, protected quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    app::ModuleRegistration scope(table_, "jobdescriptions", {28});
    register_commands(table_);
    workspace_ = dir_.root() / "work space";
    fs::create_directories(workspace_);
    ASSERT_TRUE(workspace_v1::write_recent(
        dir_.located(), {{.workspace_id = "ws-1", .last_known_path = workspace_.string(), .last_accessed = "0"}}));
  }
  fs::path marker() const { return workspace_ / ".quillmere"; }
  Json read(const std::string& who) { return ok("read_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", who}}}}); }
  Json save(const std::string& who, const std::string& content, const Json& label = Json()) {
    Json req = {{"workspace_id", "ws-1"}, {"who", who}, {"content", content}};
    if (!label.is_null()) req["label"] = label;
    return ok("save_jobdescription", {{"req", req}});
  }

  quillmere::testing::TempDataDir dir_;
  agents::testing::TestVault vault_{5};
  fs::path workspace_;
};

TEST_F(JobDescriptions, MembersMapToTheirFoldersAndBadIdsNeverBecomePaths) {
  struct Case {
    const char* who;
    const char* folder;  // under .quillmere; nullptr: refused
  };
  const Case cases[] = {
      {"user", "user"},
      {"ivra", "agents/ivra"},
      {"team/agent-x", "agents/team/agent-x"},
      {"..", nullptr},
      {"../x", nullptr},
      {"a/../../x", nullptr},
      {"/abs", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    auto path = resolve_jobdesc_path(workspace_, c.who);
    if (c.folder) {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(*path, marker() / c.folder / "JOBDESCRIPTION.md");
      EXPECT_EQ(resolve_jobdesc_meta_path(*path), marker() / c.folder / "JOBDESCRIPTION.meta.json");
      continue;
    }
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), kInvalidMember);
    EXPECT_EQ(error("save_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", c.who}, {"content", "x"}, {"label", "l"}}}}),
              kInvalidMember);
    EXPECT_EQ(error("read_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", c.who}}}}), kInvalidMember);
  }
  // Nothing was written anywhere for the refused ids: only the folder itself exists.
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.root()), fs::directory_iterator()), 3);
}

TEST_F(JobDescriptions, SaveSealsBothFilesAndReadsThemBack) {
  EXPECT_EQ(read("ivra"), (Json{{"content", nullptr}, {"label", nullptr}}));
  EXPECT_EQ(ok("read_jobdesc_label", {{"req", {{"workspace_id", "ws-1"}, {"who", "ivra"}}}}), Json());

  // Leading and trailing blank lines are kept; the member's folders are created.
  EXPECT_EQ(save("team/agent-x", "\n\n# Reviewer\nReads every change.\n\n", "Reviewer"), Json());
  const fs::path md = marker() / "agents/team/agent-x/JOBDESCRIPTION.md";
  const fs::path meta = marker() / "agents/team/agent-x/JOBDESCRIPTION.meta.json";
  for (const fs::path& p : {md, meta}) {
    const std::string stored = quillmere::testing::read_file(p);
    EXPECT_TRUE(stored.starts_with(crypto::kBlobMagic)) << p;
    EXPECT_EQ(stored.find("Reviewer"), std::string::npos) << p;
  }
  EXPECT_EQ(*crypto::read_encrypted_file(meta), "{\n  \"label\": \"Reviewer\"\n}");
  EXPECT_EQ(read("team/agent-x"),
            (Json{{"content", "\n\n# Reviewer\nReads every change.\n\n"}, {"label", "Reviewer"}}));

  // No label keeps the old one; an empty label is a label.
  save("team/agent-x", "v2");
  EXPECT_EQ(read("team/agent-x"), (Json{{"content", "v2"}, {"label", "Reviewer"}}));
  save("team/agent-x", "v3", "");
  EXPECT_EQ(ok("read_jobdesc_label", {{"req", {{"workspace_id", "ws-1"}, {"who", "team/agent-x"}}}}), "");
  // The user's own description lives apart from the agents'; a request may be an array.
  ok("save_jobdescription", {{"req", Json::array({"ws-1", "user", "I review.", nullptr})}});
  EXPECT_EQ(*crypto::read_encrypted_file(marker() / "user/JOBDESCRIPTION.md"), "I review.");
  EXPECT_FALSE(fs::exists(marker() / "user/JOBDESCRIPTION.meta.json"));
}

TEST_F(JobDescriptions, LabelFilesAndDescriptionsReadByTheirRules) {
  const fs::path dir = marker() / "agents/ivra";
  ASSERT_TRUE(crypto::write_encrypted_file(dir / "JOBDESCRIPTION.md", "ok \xff text"));
  struct Case {
    const char* meta;
    Json label;          // when readable
    const char* error;   // start of the error, nullptr when readable
  };
  const Case cases[] = {
      {R"({"label": "Lead", "extra": 1})", "Lead", nullptr},
      {R"(["Lead"])", nullptr, nullptr},
      {R"({"label": 7})", nullptr, nullptr},
      {R"("just text")", nullptr, nullptr},
      {"not json", nullptr, "Failed to parse JOBDESCRIPTION meta: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    ASSERT_TRUE(crypto::write_encrypted_file(dir / "JOBDESCRIPTION.meta.json", c.meta));
    if (c.error) {
      // The description alone is readable, but the command reports the label's fault.
      EXPECT_TRUE(read_jobdescription(workspace_, "ivra"));
      EXPECT_TRUE(error("read_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", "ivra"}}}}).starts_with(c.error));
      EXPECT_TRUE(error("read_jobdesc_label", {{"req", {{"workspace_id", "ws-1"}, {"who", "ivra"}}}}).starts_with(c.error));
      continue;
    }
    // Invalid UTF-8 in the description reads with the replacement character.
    EXPECT_EQ(read("ivra"), (Json{{"content", "ok \xEF\xBF\xBD text"}, {"label", c.label}}));
  }
  // A sealed file while the vault is locked is a read failure of its own name.
  vault_.lock();
  EXPECT_TRUE(read_jobdescription(workspace_, "ivra").error().starts_with("Failed to read JOBDESCRIPTION: File is encrypted"));
  EXPECT_TRUE(read_jobdesc_label(workspace_, "ivra").error().starts_with("Failed to read JOBDESCRIPTION meta: "));
  vault_.unlock();
}

TEST_F(JobDescriptions, CommandsRefuseBlankContentUnknownWorkspacesAndALockedVault) {
  for (const char* blank : {"", "  ", "\n\t \n"}) {
    SCOPED_TRACE(blank);
    EXPECT_EQ(error("save_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", "ivra"}, {"content", blank}}}}),
              kEmptyContent);
  }
  // The library itself writes what it is given, empty content too.
  ASSERT_TRUE(save_jobdescription(workspace_, "ivra", "", std::nullopt));
  EXPECT_EQ(read("ivra")["content"], "");

  EXPECT_EQ(error("read_jobdescription", {{"req", {{"workspace_id", "ws-9"}, {"who", "ivra"}}}}), "Workspace not found: ws-9");
  EXPECT_NE(error("read_jobdescription", {{"req", {{"workspace_id", "ws-1"}}}}).find("missing field `who`"),
            std::string::npos);
  EXPECT_NE(error("save_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", "a"}, {"who", "b"}}}}).find("content"),
            std::string::npos);
  vault_.lock();
  EXPECT_EQ(error("save_jobdescription", {{"req", {{"workspace_id", "ws-1"}, {"who", "ivra"}, {"content", "x"}}}}),
            "Vault locked \xE2\x80\x94 workspace registry not readable yet.");
  vault_.unlock();
  EXPECT_EQ(read("ivra")["content"], "");
}

}  // namespace
}  // namespace quillmere::jobdescriptions
