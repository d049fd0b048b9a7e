#include "git_identities/probes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>

#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::git_identities {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

TEST(ProbeGreeting, ReadsTheUserNameOfEitherGreeting) {
  struct Case {
    const char* text;
    std::optional<std::string> user;
  } cases[] = {
      {"Hi ann.lee-x! You've successfully authenticated", "ann.lee-x"},
      {"Hi there, bob_9! You've authenticated", "bob_9"},
      {"Hi @carol welcome", "carol"},
      {"warning: Hidden host\nHi dave!", std::nullopt},
      {"Permission denied (publickey).", std::nullopt},
      {"ends with Hi", std::nullopt},
      {"Hi \u00e9mile!", "\u00e9mile"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_probe_username(c.text), c.user) << c.text;
}

TEST(ProbeAccountApi, RequestsAndAnswersOfEachForge) {
  EXPECT_EQ(forge_account_api_url("github", "github.com", "octo").value_or(""), "https://api.github.com/users/octo");
  EXPECT_EQ(forge_account_api_url("gitlab", " GitLab.com/ ", "u").value_or(""), "https://gitlab.com/api/v4/users?username=u");
  EXPECT_EQ(forge_account_api_url("forgejo", "next.forgejo.org", "u").value_or(""), "https://next.forgejo.org/api/v1/users/u");
  EXPECT_FALSE(forge_account_api_url("github", "  /", "u"));
  EXPECT_FALSE(forge_account_api_url("other", "h", "u"));

  using P = std::pair<std::optional<std::string>, std::optional<std::uint64_t>>;
  EXPECT_EQ(parse_forge_account_body("github", R"({"name":null,"id":12})"), (P{std::nullopt, 12}));
  EXPECT_EQ(parse_forge_account_body("github", R"({"name":" Octo Cat ","id":-1})"), (P{"Octo Cat", std::nullopt}));
  EXPECT_EQ(parse_forge_account_body("gitlab", "[]"), P{});
  EXPECT_EQ(parse_forge_account_body("gitlab", R"([{"name":"G","id":5},{"name":"H"}])"), (P{"G", 5}));
  EXPECT_EQ(parse_forge_account_body("codeberg", R"({"full_name":"   ","id":"7"})"), P{});
  EXPECT_EQ(parse_forge_account_body("gitea", R"({"full_name":"T","id":12.5})"), (P{"T", std::nullopt}));
  EXPECT_EQ(parse_forge_account_body("gitea", "not json"), P{});
}

// The real HTTP fetch against a loopback forge API: the two header lines, no credentials, and a
// failing answer that only loses the display name.
TEST(ProbeAccountApi, FetchSendsThePlainRequestAndFailsInWords) {
  LoopbackHttpServer api([](const RecordedRequest& request) {
    if (request.target == "/api/v1/users/ann") return Reply::json(200, R"({"full_name":"Ann Lee","id":3})");
    return Reply::json(404, R"({"message":"no"})");
  });
  Result<std::string> body = fetch_url_blocking(api.base_url() + "/api/v1/users/ann");
  ASSERT_TRUE(body) << body.error();
  const RecordedRequest sent = api.requests().at(0);
  EXPECT_EQ(sent.header("user-agent").value_or(""), "Quillmere");
  EXPECT_EQ(sent.header("accept").value_or(""), "application/json");
  EXPECT_FALSE(sent.header("authorization"));
  EXPECT_TRUE(fetch_url_blocking(api.base_url() + "/missing").error().starts_with("forge api call failed: "));

  auto via_loopback = [&](const std::string& url) {
    return fetch_url_blocking(api.base_url() + url.substr(url.find("/api/")));
  };
  EXPECT_EQ(account_details_via("gitea", "git.example", "ann", via_loopback),
            (std::pair<std::optional<std::string>, std::optional<std::uint64_t>>{"Ann Lee", 3}));
  EXPECT_EQ(account_details_via("gitea", "git.example", "bob", via_loopback).first, std::nullopt);
}

class ProbeTest : public ::testing::Test {
 protected:
  ProbeTest() {
    write_file(dirs_.home() / ".ssh" / "config",
               "Host cb\n  HostName codeberg.org\n  IdentityFile ~/.ssh/cb\n"
               "Host gh\n  HostName github.com\n  User me\n  IdentityFile ~/.ssh/gh\n"
               "Host self\n  HostName git.example.org\n  IdentityFile ~/.ssh/s\n"
               "Host nokey\n  HostName codeberg.org\n");
  }
  TempDataDir dirs_;
};

TEST_F(ProbeTest, AnAccountProbeJoinsGreetingAndApi) {
  std::vector<std::string> dialled, fetched;
  DialFn dial = [&](const SshSetup& setup) -> Result<std::optional<std::string>> {
    dialled.push_back(setup.alias + "/" + (setup.user.empty() ? "git" : setup.user));
    return std::optional<std::string>("octo");
  };
  FetchFn fetch = [&](const std::string& url) -> Result<std::string> {
    fetched.push_back(url);
    if (url.find("api.github.com") != std::string::npos) return std::string(R"({"name":null,"id":12})");
    return fail(std::string("forge api call failed: down"));
  };
  Result<ProbeAccount> gh = probe_account_blocking_at_with(dirs_.home(), "GH", dial, fetch);
  ASSERT_TRUE(gh) << gh.error();
  EXPECT_EQ(to_json(*gh).dump(), R"({"username":"octo","name":"octo","email":"12+octo@users.noreply.github.com"})");
  Result<ProbeAccount> cb = probe_account_blocking_at_with(dirs_.home(), "cb", dial, fetch);
  ASSERT_TRUE(cb);
  EXPECT_EQ(to_json(*cb).dump(), R"({"username":"octo","name":"octo","email":"octo@noreply.codeberg.org"})");
  Result<ProbeAccount> self = probe_account_blocking_at_with(dirs_.home(), "self", dial, fetch);
  ASSERT_TRUE(self);
  EXPECT_EQ(to_json(*self).dump(), R"({"username":"octo","name":null,"email":null})");
  EXPECT_EQ(fetched.size(), 2u) << "a host of no known forge is never asked";
  EXPECT_EQ(dialled, (std::vector<std::string>{"gh/me", "cb/git", "self/git"}));

  EXPECT_EQ(probe_account_blocking_at_with(dirs_.home(), "none", dial, fetch).error(),
            "no ssh setup with the alias none on this machine");
  Result<std::optional<std::string>> no_key = probe_username_blocking_at(dirs_.home(), "nokey");
  ASSERT_TRUE(no_key);
  EXPECT_FALSE(*no_key) << "a setup without a key file starts no ssh";
  quillmere::testing::ScopedEnv no_home("HOME", "");
  EXPECT_EQ(probe_account_blocking("cb").error(), "HOME is not set");
}

TEST_F(ProbeTest, CompletionFillsOnlyEmptyFieldsOfProbedForgeIdentities) {
  auto add = [&](GitIdentity identity) { ASSERT_TRUE(identities_set_at(dirs_.located(), identity)); };
  GitIdentity cb{.id = "cb", .label = "CB", .name = "Named", .email = ""};
  cb.ssh_alias = "cb";
  cb.host = "codeberg.org";
  add(cb);
  GitIdentity spaced{.id = "sp", .label = "SP", .name = "", .email = "", .username = " "};
  spaced.ssh_alias = "cb2";
  spaced.host = "codeberg.org";
  add(spaced);
  GitIdentity lab{.id = "gl", .label = "GL", .name = "Set", .email = "", .username = "set"};
  lab.ssh_alias = "gl";
  lab.host = "gitlab.com";
  add(lab);
  GitIdentity server{.id = "srv", .label = "S", .name = "", .email = ""};
  server.ssh_alias = "srv";
  server.host = "codeberg.org";
  server.role = "server";
  add(server);
  GitIdentity self{.id = "self", .label = "Self", .name = "", .email = ""};
  self.ssh_alias = "self";
  self.host = "git.example.org";
  add(self);
  add(GitIdentity{.id = "noalias", .label = "N", .name = "", .email = ""});

  std::vector<std::string> probed;
  std::mutex m;
  ProbeFn probe = [&](const std::string& alias) -> Result<ProbeAccount> {
    std::lock_guard hold(m);
    probed.push_back(alias);
    if (alias == "gl") return ProbeAccount{"other", "Other", std::nullopt};
    return ProbeAccount{"cbuser", "CB User", "cbuser@noreply.codeberg.org"};
  };
  Result<std::vector<GitIdentity>> completed = complete_detected_accounts_at(dirs_.located(), probe);
  ASSERT_TRUE(completed) << completed.error();
  std::sort(probed.begin(), probed.end());
  EXPECT_EQ(probed, (std::vector<std::string>{"cb", "cb2", "gl"}));
  ASSERT_EQ(completed->size(), 2u);
  EXPECT_EQ((*completed)[0].id, "cb");
  EXPECT_EQ((*completed)[0].name, "Named");
  EXPECT_EQ((*completed)[0].username, "cbuser");
  EXPECT_EQ((*completed)[0].email, "cbuser@noreply.codeberg.org");
  EXPECT_EQ((*completed)[1].id, "sp");
}

}  // namespace
}  // namespace quillmere::git_identities
