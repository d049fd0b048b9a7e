#include "ssh_identity/assistant.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ssh_fixture.h"

namespace quillmere::ssh_identity {
namespace {

using namespace testing_support;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(SshAssistRules, LabelsBlocksAndVerdicts) {
  EXPECT_EQ(sanitize_label("My Key!"), "my-key");
  EXPECT_EQ(sanitize_label("--a__b--"), "a-b");
  EXPECT_EQ(sanitize_label("\u00e9t\u00e9 2"), "t-2");
  EXPECT_EQ(sanitize_label("!!!"), "");

  const std::string config = "Host other\n  User o\n# quillmere:w\nHost a WORK b\n  HostName h\n\n# next marker\nMatch all\nHost work\n";
  EXPECT_EQ(extract_host_block(config, " work ").value_or("-"), "Host a WORK b\n  HostName h\n\n# next marker");
  EXPECT_FALSE(extract_host_block(config, "none"));
  EXPECT_FALSE(extract_host_block(config, "  "));
  EXPECT_TRUE(config_has_block("  # quillmere:w  \n", "w"));
  EXPECT_FALSE(config_has_block("#quillmere:w\n", "w"));

  struct Case {
    std::optional<int> code;
    const char* err;
    SshTestVerdict verdict;
  } cases[] = {
      {1, "You've successfully authenticated", SshTestVerdict::kConnected},
      {0, "", SshTestVerdict::kConnected},
      {255, "git@h: Permission denied (publickey).", SshTestVerdict::kKeyRejected},
      {255, "ssh: Could not resolve hostname x: Name or service not known", SshTestVerdict::kRefused},
      {1, "ssh: Could not resolve hostname x", SshTestVerdict::kError},
      {255, "kex_exchange_identification: read: Connection reset", SshTestVerdict::kError},
      {std::nullopt, "", SshTestVerdict::kError},
  };
  for (const Case& c : cases) EXPECT_EQ(map_test_verdict(c.code, c.err, ""), c.verdict) << c.err;
  EXPECT_EQ(map_test_verdict(1, "", "Welcome to the forge"), SshTestVerdict::kConnected);
}

class KeygenTest : public SshHomeTest {};

TEST_F(KeygenTest, AKeyPairAndItsBlockWithoutOverwritingAnything) {
  write_file(home_ / ".ssh" / "config", "Host mine\n  User me");
  Result<nlohmann::ordered_json> made =
      ssh_assist_keygen({.label = "Work Laptop", .alias = std::string(" cb-work "), .host = std::string("codeberg.org")});
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ((*made)["filename"], "id_ed25519_quillmere_work-laptop");
  EXPECT_EQ((*made)["config_appended"], true);
  EXPECT_EQ((*made)["instructions"], std::string(kInstructions));
  const std::string pub = (*made)["public_key"];
  EXPECT_TRUE(pub.starts_with("ssh-ed25519 ")) << pub;
  EXPECT_TRUE(pub.ends_with(" quillmere-work-laptop")) << pub;
  EXPECT_EQ(pub.find("PRIVATE"), std::string::npos);
  const fs::path key = home_ / ".ssh" / "id_ed25519_quillmere_work-laptop";
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(fs::path(key.string() + ".pub")), 0644u);
  EXPECT_EQ(mode_of(home_ / ".ssh"), 0700u);
  EXPECT_EQ(read_file(home_ / ".ssh" / "config"),
            "Host mine\n  User me\n\n# quillmere:work-laptop\nHost cb-work\n    HostName codeberg.org\n    User git\n"
            "    IdentityFile ~/.ssh/id_ed25519_quillmere_work-laptop\n    IdentitiesOnly yes\n");
  EXPECT_EQ(mode_of(home_ / ".ssh" / "config"), 0600u);

  // The same label again: refused, nothing touched.
  const std::string before = read_file(key);
  Result<nlohmann::ordered_json> again = ssh_assist_keygen({.label = "work-laptop"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Refused: ~/.ssh/id_ed25519_quillmere_work-laptop (or its .pub) already exists \u2014 nothing was "
            "overwritten. Pick another label; the refusal is the safety.");
  EXPECT_EQ(read_file(key), before);
  // The key files gone, the marker stays: no second block.
  fs::remove(key);
  fs::remove(key.string() + ".pub");
  again = ssh_assist_keygen({.label = "work-laptop", .alias = std::string("x"), .host = std::string("y")});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["config_appended"], false);

  EXPECT_EQ(ssh_assist_keygen({.label = "?!"}).error(),
            "The key label is empty after sanitization \u2014 pick a short name (letters, digits, dashes).");
  Result<nlohmann::ordered_json> split = ssh_assist_keygen({.label = "two", .alias = std::string("a\nHost evil"), .host = std::string("h")});
  ASSERT_FALSE(split);
  EXPECT_EQ(read_file(home_ / ".ssh" / "config").find("evil"), std::string::npos);
  Result<nlohmann::ordered_json> alias_only = ssh_assist_keygen({.label = "three", .alias = std::string("a")});
  ASSERT_TRUE(alias_only);
  EXPECT_EQ((*alias_only)["config_appended"], false);
}

TEST_F(KeygenTest, APassphraseProtectsThePrivateKey) {
  Result<nlohmann::ordered_json> made = ssh_assist_keygen({.label = "locked", .passphrase = std::string("correct horse")});
  ASSERT_TRUE(made) << made.error();
  const std::string key = (home_ / ".ssh" / "id_ed25519_quillmere_locked").string();
  auto without = git_identity::run_captured("ssh-keygen", {"-y", "-P", "", "-f", key});
  ASSERT_TRUE(without);
  EXPECT_NE(without->code, 0) << "the key opened without its passphrase";
  auto with = git_identity::run_captured("ssh-keygen", {"-y", "-P", "correct horse", "-f", key});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->code, 0) << with->err;
}

TEST_F(KeygenTest, ALinkedConfigIsAppendedAtItsTarget) {
  const fs::path dotfiles = fs::canonical(tmp_.path()) / "dotfiles";
  write_file(dotfiles / "ssh_config", "Host mine\n");
  fs::create_symlink(dotfiles / "ssh_config", home_ / ".ssh" / "config");
  ASSERT_TRUE(ssh_assist_keygen({.label = "l", .alias = std::string("la"), .host = std::string("h")}));
  EXPECT_TRUE(fs::is_symlink(home_ / ".ssh" / "config"));
  EXPECT_NE(read_file(dotfiles / "ssh_config").find("Host la\n"), std::string::npos);
  fs::remove(dotfiles / "ssh_config");
  Result<nlohmann::ordered_json> refused = ssh_assist_keygen({.label = "m", .alias = std::string("ma"), .host = std::string("h")});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("which does not exist"), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::is_symlink(home_ / ".ssh" / "config"));
}

TEST_F(KeygenTest, ShowBlockReadsTheHomeConfig) {
  write_file(home_ / ".ssh" / "config", "# quillmere:x\nHost work\n  User git\nHost other\n");
  EXPECT_EQ(ssh_assist_show_block({"WORK"}).dump(), R"({"block":"Host work\n  User git","found":true})");
  EXPECT_EQ(ssh_assist_show_block({"none"}).dump(), R"({"block":"","found":false})");
}

// The host test against a real sshd: each outcome in words, and the host key to compare.
class HostTest : public SshHomeTest {
 protected:
  static void SetUpTestSuite() { sshd_ = new LoopbackSshd(); }
  static void TearDownTestSuite() {
    delete sshd_;
    sshd_ = nullptr;
  }
  void SetUp() override {
    SshHomeTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (sshd_->why_not()) GTEST_SKIP() << *sshd_->why_not();
    write_file(home_ / ".ssh" / "config",
               loopback_block("good", *sshd_, sshd_->key("good_key")) + loopback_block("wrong", *sshd_, sshd_->key("wrong_key")) +
                   loopback_block("closed", *sshd_, sshd_->key("good_key"), free_port()) +
                   "Host unknown\n  HostName no-such-host.invalid\n");
  }
  static LoopbackSshd* sshd_;
};
LoopbackSshd* HostTest::sshd_ = nullptr;

TEST_F(HostTest, EachOutcomeHasItsVerdict) {
  struct Case {
    const char* host;
    const char* verdict;
    bool host_key;
  } cases[] = {
      {"good", "connected", true},
      {"wrong", "key_rejected", true},
      {"closed", "refused", false},
      {"unknown", "refused", false},
  };
  for (const Case& c : cases) {
    Result<nlohmann::ordered_json> tested = ssh_assist_test({.host = c.host, .timeout_secs = 5});
    ASSERT_TRUE(tested) << tested.error();
    EXPECT_EQ((*tested)["verdict"], c.verdict) << c.host << ": " << (*tested)["detail"];
    const std::string detail = (*tested)["detail"];
    EXPECT_TRUE(detail.starts_with(std::string(ssh_identity::detail(
        c.verdict == std::string("connected") ? SshTestVerdict::kConnected
        : c.verdict == std::string("refused") ? SshTestVerdict::kRefused
                                              : SshTestVerdict::kKeyRejected))))
        << detail;
    EXPECT_EQ(detail.find("debug1:"), std::string::npos) << detail;
    if (c.host_key) {
      ASSERT_TRUE((*tested)["host_key"].is_string()) << c.host;
      EXPECT_NE((*tested)["host_key"].get<std::string>().find(sshd_->host_fingerprint()), std::string::npos)
          << (*tested)["host_key"];
    } else {
      EXPECT_TRUE((*tested)["host_key"].is_null()) << c.host;
    }
  }
  // The first key seen was trusted and recorded.
  EXPECT_TRUE(fs::exists(home_ / ".ssh" / "known_hosts"));
  EXPECT_EQ(ssh_assist_test({.host = "  "}).error(), "the host is empty: refuse");
}

}  // namespace
}  // namespace quillmere::ssh_identity
