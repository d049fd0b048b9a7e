// The forge account probes through the real ssh against the loopback sshd's greeting.
#include "git_identities/probes.h"

#include <gtest/gtest.h>

#include "ssh_fixture.h"

namespace quillmere::ssh_identity {
namespace {

using namespace testing_support;

class ProbeDial : public SshHomeTest {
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
    // BatchMode refuses an unknown host key: the user has met this host before.
    auto scan = git_identity::run_captured("ssh-keyscan", {"-p", std::to_string(sshd_->port()), "127.0.0.1"});
    ASSERT_TRUE(scan && scan->code == 0);
    write_file(home_ / ".ssh" / "known_hosts", scan->out);
    write_file(home_ / ".ssh" / "config", "Host good\n  HostName 127.0.0.1\n  Port " + std::to_string(sshd_->port()) +
                                              "\n  IdentityFile " + sshd_->key("good_key").string() +
                                              "\nHost wrong\n  HostName 127.0.0.1\n  Port " + std::to_string(sshd_->port()) +
                                              "\n  IdentityFile " + sshd_->key("wrong_key").string() + "\n");
  }
  static LoopbackSshd* sshd_;
};
LoopbackSshd* ProbeDial::sshd_ = nullptr;

// The alias is dialled, so its Port (a loopback port here, 443 for some forges) applies.
TEST_F(ProbeDial, TheGreetingNamesTheAccount) {
  git_identities::SshSetup good = *git_identities::resolve_ssh_setup_at(home_, "good");
  good.user = login_name();  // the server has no "git" account; a forge would
  Result<std::optional<std::string>> user = git_identities::dial_ssh_username(good);
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(user->value_or("-"), "tester");
  git_identities::SshSetup wrong = *git_identities::resolve_ssh_setup_at(home_, "wrong");
  wrong.user = login_name();
  user = git_identities::dial_ssh_username(wrong);
  ASSERT_TRUE(user);
  EXPECT_FALSE(*user) << "a refused key names nobody";
  // A host outside the forges: the user name only, no request.
  Result<git_identities::ProbeAccount> account = git_identities::probe_account_blocking_at_with(
      home_, "good", [&](const git_identities::SshSetup&) { return git_identities::dial_ssh_username(good); },
      [](const std::string&) -> Result<std::string> { ADD_FAILURE() << "no forge to ask"; return fail(std::string("x")); });
  ASSERT_TRUE(account);
  EXPECT_EQ(git_identities::to_json(*account).dump(), R"({"username":"tester","name":null,"email":null})");
}

}  // namespace
}  // namespace quillmere::ssh_identity
