// The protected roots: the credential stores under HOME (the forge tokens, the password store and
// the browsers' profiles among them) and the data directory, reached directly, through "~" or
// through a link planted elsewhere; and where an agent may write.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop_assistant/protected_roots.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::write_file;

class ProtectedRoots : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir dir_;
};

TEST_F(ProtectedRoots, CredentialStoresAndTheVaultAreDenied) {
  const fs::path home = dir_.home();
  struct Case {
    std::string path;
    bool denied;
  };
  const Case cases[] = {
      {"~/.ssh/id_rsa", true},
      {"~/.ssh", true},
      {"~/.gnupg/private-keys-v1.d/x.key", true},
      {"~/.netrc", true},
      {"~/.local/share/keyrings/login.keyring", true},
      {"~/.git-credentials", true},
      {"~/.config/gh/hosts.yml", true},
      {"~/.password-store/mail.gpg", true},
      {"~/.mozilla/firefox/abc.default/logins.json", true},
      {"~/.config/google-chrome/Default/Cookies", true},
      {"~/.config/chromium/Default/Login Data", true},
      {"~/.sshkeys", false},  // compared by component, not by prefix
      {"~/.config/ghost/x", false},
      {"~/Documents/report.txt", false},
      {dir_.data().string(), true},
      {(dir_.data() / "agents/ada/config.json").string(), true},
      {"/usr/share/applications", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_is_denied(c.path), c.denied) << c.path;
}

TEST_F(ProtectedRoots, ALinkElsewhereIntoAStoreIsDenied) {
  write_file(dir_.home() / ".ssh/id_rsa", "KEY");
  write_file(dir_.home() / ".git-credentials", "https://u:token@host");
  fs::create_directories(dir_.home() / "Documents");
  fs::create_symlink(dir_.home() / ".ssh/id_rsa", dir_.home() / "Documents/key.txt");
  fs::create_symlink(dir_.home() / ".ssh", dir_.home() / "Documents/dotssh");
  fs::create_symlink(dir_.home() / ".git-credentials", dir_.root() / "creds");
  EXPECT_TRUE(path_is_denied(dir_.home() / "Documents/key.txt"));
  EXPECT_TRUE(path_is_denied("~/Documents/dotssh/known_hosts"));  // a file that does not exist below a linked parent
  EXPECT_TRUE(path_is_denied(dir_.root() / "creds"));
}

TEST_F(ProtectedRoots, WithoutHomeOnlyTheVaultStaysProtected) {
  quillmere::testing::ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(expand_tilde("~/x"), fs::path("~/x"));
  const auto roots = protected_root_paths();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0], fs::canonical(dir_.data()));
}

TEST_F(ProtectedRoots, TildeExpansion) {
  EXPECT_EQ(expand_tilde("~"), dir_.home());
  EXPECT_EQ(expand_tilde("~/a/b"), dir_.home() / "a/b");
  EXPECT_EQ(expand_tilde("~ann/x"), fs::path("~ann/x"));
  EXPECT_EQ(expand_tilde("/abs/~/x"), fs::path("/abs/~/x"));
}

TEST_F(ProtectedRoots, AnAgentWritesInItsOwnFilesAreaButNowhereElseInTheVault) {
  fs::create_directories(dir_.data() / "agents/ada/Files");
  EXPECT_TRUE(path_is_writable_for_agent(dir_.data() / "agents/ada/Files/x.txt", "ada"));
  EXPECT_FALSE(path_is_writable_for_agent(dir_.data() / "agents/ada/config.json", "ada"));
  EXPECT_FALSE(path_is_writable_for_agent(dir_.data() / "agents/bob/Files/x.txt", "ada"));
  EXPECT_FALSE(path_is_writable_for_agent(dir_.data() / "agents/ada/Files/../config.json", "ada"));
  EXPECT_TRUE(path_is_writable_for_agent(dir_.home() / "out.txt", "ada"));
  for (const char* id : {"", "a/b", "..x"}) EXPECT_FALSE(path_is_agent_files_writable(dir_.data() / "agents" / id / "Files/x", id)) << id;
}

}  // namespace
}  // namespace quillmere::desktop_assistant
