#include "git_credentials_store/credential_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::git_credentials_store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDataDir;
using testing::write_file;

// What `git credential fill` (the real git, its store helper on `file`) answers for the host.
std::string git_fill(const fs::path& file, const std::string& host, const std::string& username = "") {
  const fs::path input = file.parent_path() / "fill-input";
  std::string request = "protocol=https\nhost=" + host + "\n";
  if (!username.empty()) request += "username=" + username + "\n";
  write_file(input, request + "\n");
  const std::string command = "env -u GIT_CONFIG_GLOBAL GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 HOME='" +
                              file.parent_path().string() + "' git -c credential.helper= -c 'credential.helper=store --file=" +
                              file.string() + "' credential fill < '" + input.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(CredentialFile, ParsesAndRewritesTheLinesGitKeepsAndDropsTheRest) {
  TempDataDir dir;
  const fs::path file = dir.home() / ".git-credentials";
  write_file(file,
             "\n"
             "# a comment\n"
             " http://u:t@plain.example\n"
             "https://ada:tok1@git.example:8443/some/path\r\n"
             "https://solo-token@old.example/\n"
             "https://user-without-token:@nothing.example/\n"
             "https://no-at-sign.example/\n"
             "https://u:t@/path-only\n"
             "HTTPS://u:t@upper.example/\n"
             "https://a@b:to:ken@multi.example/\n");
  Reading reading = read_file_lines(file);
  EXPECT_EQ(reading.credentials, (std::vector<CredentialLine>{{"git.example:8443", "ada", "tok1"},
                                                              {"old.example", "", "solo-token"},
                                                              {"multi.example", "a@b", "to:ken"}}));
  EXPECT_EQ(reading.others,
            (std::vector<std::string>{" http://u:t@plain.example", "https://u:t@/path-only", "HTTPS://u:t@upper.example/"}));

  ASSERT_TRUE(upsert_at(file, "new.example", "bob", "tok2"));
  EXPECT_EQ(read_file(file),
            "https://ada:tok1@git.example:8443/\n"
            "https://:solo-token@old.example/\n"
            "https://a%40b:to%3aken@multi.example/\n"
            "https://bob:tok2@new.example/\n"
            " http://u:t@plain.example\n"
            "https://u:t@/path-only\n"
            "HTTPS://u:t@upper.example/\n");
}

// What is written is what the real git reads back: user names and tokens with the characters a
// URL gives meaning to, and a credential without a user name (the token must be git's password).
TEST(CredentialFile, RealGitCredentialFillReadsWhatIsWritten) {
  TempDataDir dir;
  const fs::path file = dir.home() / ".git-credentials";
  ASSERT_TRUE(upsert_at(file, "git.example", "ada@work", "p@ss:w/rd%20 #x"));
  ASSERT_TRUE(upsert_at(file, "tokens.example", "", "ghp_onlytoken"));
  ASSERT_TRUE(upsert_at(file, "port.example:8443", "bob", "tok"));

  const std::string ada = git_fill(file, "git.example", "ada@work");
  EXPECT_NE(ada.find("username=ada@work\n"), std::string::npos) << ada;
  EXPECT_NE(ada.find("password=p@ss:w/rd%20 #x\n"), std::string::npos) << ada;
  const std::string bare = git_fill(file, "tokens.example");
  EXPECT_NE(bare.find("password=ghp_onlytoken\n"), std::string::npos) << bare;
  const std::string port = git_fill(file, "port.example:8443");
  EXPECT_NE(port.find("password=tok\n"), std::string::npos) << port;

  // And what git itself stores reads back here, decoded.
  EXPECT_EQ(find_at(file, "git.example", "ada@work")->token, "p@ss:w/rd%20 #x");
}

TEST(CredentialFile, UpsertRemoveAndDefaultKeepGitsFirstLineRule) {
  TempDataDir dir;
  const fs::path file = dir.home() / ".git-credentials";
  ASSERT_TRUE(upsert_at(file, "h1", "u1", "a"));
  ASSERT_TRUE(upsert_at(file, "h2", "u2", "b"));
  ASSERT_TRUE(upsert_at(file, "h1", "u3", "c"));
  EXPECT_EQ(default_for_host_at(file, "h1")->username, "u1");  // a new line never takes over a host
  ASSERT_TRUE(upsert_at(file, "h1", "u1", "a2"));              // replaced in place
  EXPECT_EQ(read_file_lines(file).credentials.front(), (CredentialLine{"h1", "u1", "a2"}));

  ASSERT_EQ(make_default_at(file, "h1", "u3"), true);
  auto order = [&] {
    std::string s;
    for (const auto& c : read_file_lines(file).credentials) s += c.username + " ";
    return s;
  };
  EXPECT_EQ(order(), "u3 u1 u2 ");
  ASSERT_EQ(make_default_at(file, "h2", "u2"), true);  // no other line of h2: to the front
  EXPECT_EQ(order(), "u2 u3 u1 ");

  const std::string before = read_file(file);
  EXPECT_EQ(make_default_at(file, " h1", "u3"), false);  // nothing trimmed, nothing found
  EXPECT_EQ(remove_at(file, "h9", "u9"), false);
  EXPECT_EQ(read_file(file), before);

  write_file(file, read_file(file) + "https://u1:dup@h1/\n");
  EXPECT_EQ(remove_at(file, "h1", "u1"), true);  // every line of the pair
  EXPECT_EQ(order(), "u2 u3 ");
  ASSERT_EQ(remove_at(file, "h1", "u3"), true);
  ASSERT_EQ(remove_at(file, "h2", "u2"), true);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(file), "");
}

TEST(CredentialFile, WritesAreOwnerOnlyAtomicAndNeverDropAnUnreadableFile) {
  TempDataDir dir;
  const fs::path file = dir.home() / ".git-credentials";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(upsert_at(file, "h", "u", "secret"));
  ::umask(old_mask);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);

  {
    // A crash before the rename leaves the file as it was: whole, with the old token.
    fsio::ScopedFault crash({.point = fsio::FaultPoint::kBeforeRename, .path_contains = ".git-credentials", .crash = true});
    EXPECT_FALSE(upsert_at(file, "h", "u", "newer"));
  }
  EXPECT_EQ(read_file(file), "https://u:secret@h/\n");

  // Bytes that are not text: nothing git had is replaced by an empty reading.
  write_file(file, std::string("https://u:tok@h/\n\xff\xfe\n"));
  Status st = upsert_at(file, "h2", "u", "t");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("left as it is"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(file), std::string("https://u:tok@h/\n\xff\xfe\n"));
}

TEST(CredentialFile, ALinkedFileIsWrittenThroughToItsTarget) {
  TempDataDir dir;
  const fs::path target = dir.root() / "dotfiles" / "git-credentials";
  write_file(target, "https://u:old@h/\n");
  const fs::path link = dir.home() / ".git-credentials";
  fs::create_symlink(target, link);
  ASSERT_TRUE(upsert_at(link, "h", "u", "new"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(read_file(target), "https://u:new@h/\n");
}

TEST(CredentialFile, HomeIsTheOnlySource) {
  TempDataDir dir;
  {
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(credentials_path().error(), "git credentials: HOME is not set");
    EXPECT_EQ(upsert("h", "u", "t").error(), "git credentials: HOME is not set");
  }
  {
    testing::ScopedEnv empty_home("HOME", "");
    EXPECT_EQ(masked_view().error(), "git credentials: HOME is not set");
  }
  EXPECT_EQ(*credentials_path(), dir.home() / ".git-credentials");
}

TEST(CredentialFile, MasksCountCharactersNotBytes) {
  struct Case {
    std::string token, masked;
  } cases[] = {
      {"abcdef", "\u2022\u2022\u2022\u2022"},
      {"abcdefg", "abc\u2022\u2022\u2022\u2022efg"},
      {"  abcdefg \n", "abc\u2022\u2022\u2022\u2022efg"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u2022\u2022\u2022\u2022"},
      {"\u00e9\u00e8\u00ea-x-\u00e0\u00f9\u00fb", "\u00e9\u00e8\u00ea\u2022\u2022\u2022\u2022\u00e0\u00f9\u00fb"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_credential(c.token), c.masked) << c.token;
}

}  // namespace
}  // namespace quillmere::git_credentials_store
