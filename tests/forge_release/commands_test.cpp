/*
 * Runs the credential and token commands against loopback servers that play the forges, once by
 * direct calls and once as a batch through the headless runner. Each test owns a temporary data
 * folder, and what one call stores there is what the later calls, the display cache and finally
 * the real git read back, so the order of the calls matters. Besides the answers, the tests look
 * at the requests the servers recorded, to see which host received a token and in what form.
 */
#include "forge_release/commands.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "forge_stand_in.h"
#include "git_credentials_store/credential_file.h"
#include "support/qm_invoke_run.h"

namespace quillmere::forge_release {
namespace {

namespace fs = std::filesystem;
namespace store = git_credentials_store;
using nlohmann::json;
using testing::RecordedRequest;
using testing::Reply;
using testing::TempDataDir;

class CredentialCommands : public ::testing::Test {
 protected:
  TempDataDir dir;
  // Declared after dir because its constructor writes the certificate bundle under dir.root(); on
  // teardown the routing is reset first and the folder goes last.
  ForgeStandIn forge{dir.root()};
};

TEST_F(CredentialCommands, AddAndVerifyNoteWhatTheForgeSaysAndNeverFailOnARefusal) {
  forge.on("api.github.com", [](const RecordedRequest& r) {
    // Matches the token without padding, so the padded one added below is accepted only if it was
    // trimmed before being sent.
    if (r.header("authorization") == "token ghp_good12")
      return Reply::json(200, R"({"login": "ada"})").with_header("X-OAuth-Scopes", "repo");
    return Reply::json(401, "{}");
  });
  forge.on("git.example", [](const RecordedRequest&) { return Reply::json(200, R"({"login": "grace"})"); });
  EXPECT_EQ(credentials_add(" ", "u", "t").error(), "git credentials: the host and the token are required");
  EXPECT_EQ(credentials_add("h", "u", "   ").error(), "git credentials: the host and the token are required");
  // A token of blanks counts as missing, and such a call must fail before the credentials file is
  // created.
  EXPECT_FALSE(fs::exists(dir.home() / ".git-credentials"));

  auto added = credentials_add(" github.com ", " ada ", " ghp_good12 ");
  ASSERT_TRUE(added) << added.error();
  // The hint keeps three characters at each end: ghp_good12 shows as ghp, four bullets and d12.
  EXPECT_EQ(store::to_json(*added), (nlohmann::ordered_json{{"host", "github.com"}, {"username", "ada"},
                                                            {"masked_hint", "ghp\u2022\u2022\u2022\u2022d12"}}));
  store::DisplayMap records = store::load_display_cache_at(dir.located());
  EXPECT_EQ(records["github.com|ada"].account, "ada");
  // Derived from the repo scope that the answer carried in its X-OAuth-Scopes header.
  EXPECT_EQ(records["github.com|ada"].access, "write");
  EXPECT_GT(records["github.com|ada"].verified_at, 0u);

  ASSERT_TRUE(credentials_add("github.com", "bob", "ghp_refused"));  // stored all the same
  EXPECT_EQ(store::load_display_cache_at(dir.located()).count("github.com|bob"), 0u);
  // A refused token is an answer with verified false; an error is kept for a credential that is
  // not stored, as in the two calls further down.
  EXPECT_EQ(credentials_verify("github.com", "bob").value(), (nlohmann::ordered_json{{"verified", false}}));
  EXPECT_EQ(credentials_verify("github.com", "ada").value(),
            (nlohmann::ordered_json{{"account", "ada"}, {"scopes", {"repo"}}, {"verified", true}}));
  // Unlike adding, verifying takes the host as given: the leading space prevents a match and shows
  // up in the message.
  EXPECT_EQ(credentials_verify(" github.com", "ada").error(), "git credentials: no credential for ada@ github.com");
  EXPECT_EQ(credentials_verify("h", "").error(), "git credentials: no credential for @h");

  // A self-hosted instance's token is checked there (and nowhere else).
  ASSERT_TRUE(credentials_add("git.example", "", "gitea-tok"));
  EXPECT_EQ(forge.requests("git.example").size(), 1u);
  EXPECT_EQ(forge.requests("git.example")[0].header("authorization"), "token gitea-tok");

  store::CredentialsView view = credentials_view().value();
  // ada and bob at github.com plus the nameless one at git.example, so the refused token is
  // counted too.
  ASSERT_EQ(view.credentials.size(), 3u);
  EXPECT_EQ(store::to_json(view).dump().find("gitea-tok"), std::string::npos);
}

// The commands as the window gets them, through the headless runner: registered, and a token
// added with the credential commands serves a release at the stand-in.
TEST(ForgeCommandFlow, RegisteredAndARoundTripThroughTheRunner) {
  ASSERT_TRUE(testing::qm_invoke_lists({"forge_create_release", "git_credentials_view", "git_credentials_add",
                                        "git_credentials_remove", "git_credentials_make_default",
                                        "git_credentials_verify", "forge_pat_add", "forge_pat_remove", "forge_pat_star",
                                        "forge_pat_list", "forge_pat_introspect", "forge_token_status",
                                        "forge_vault_tokens_status", "forge_vault_tokens_move"}));
  TempDataDir dir;
  testing::LoopbackHttpServer stand_in(
      [](const RecordedRequest& r) {
        if (r.target == "/api/v1/repos/ada/tool/releases")
          return Reply::json(201, R"({"id": 4, "html_url": "https://git.example/ada/tool/releases/tag/v2"})");
        return Reply::json(401, "{}");
      },
      testing::LoopbackHttpServer::Tls::kSelfSigned);
  testing::ScopedEnv hosts("QUILLMERE_E2E_FORGE_HOSTS", "git.example=" + stand_in.base_url());
  testing::ScopedEnv ca("QUILLMERE_E2E_FORGE_CA", stand_in.certificate_file().string());
  const fs::path scratch = dir.root() / "scratch";
  fs::create_directories(scratch);
  auto run = testing::run_qm_invoke(
      scratch,
      {testing::call("forge_pat_add", {{"req", {{"forge", "gitea"}, {"name", "home"}, {"token", "tok-1234567"},
                                                 {"host", "git.example"}}}}),
       testing::call("forge_pat_list", {{"forge", "gitea"}}),
       testing::call("forge_create_release",
                     {{"req", {{"forge", "gitea"}, {"host", "git.example"}, {"owner", "ada"}, {"repo", "tool"},
                               {"tag", "v2"}, {"title", "Two"}}}}),
       testing::call("forge_create_release",
                     {{"req", {{"forge", "gitea"}, {"host", "other.example"}, {"owner", "ada"}, {"repo", "tool"},
                               {"tag", "v2"}, {"title", "Two"}}}}),
       testing::call("forge_vault_tokens_status")});
  ASSERT_EQ(run.answers.size(), 5u);
  EXPECT_EQ(run.answers[0], (json{{"ok", {{"ok", true}, {"is_default", true}}}}));
  EXPECT_EQ(run.answers[1]["ok"]["pats"][0]["masked_hint"], "tok\u2022\u2022\u2022\u2022567");
  EXPECT_EQ(run.answers[2], (json{{"ok", {{"release_url", "https://git.example/ada/tool/releases/tag/v2"}}}}));
  EXPECT_TRUE(run.answers[3]["error"].get<std::string>().starts_with("No token is stored for gitea."));
  // No vault in this process: the status says so in words.
  EXPECT_TRUE(run.answers[4].contains("error")) << run.answers[4];
  // Only the release for git.example arrived: storing the token asks the forge nothing, and the
  // call for other.example stops for want of a token.
  EXPECT_EQ(stand_in.requests().size(), 1u);
  EXPECT_EQ(stand_in.requests()[0].header("authorization"), "token tok-1234567");

  // The program's own git children read the managed configuration, whose helper now hands them
  // the stored token: a push over HTTPS finds it (asked of the real git).
  const fs::path input = scratch / "fill";
  testing::write_file(input, "protocol=https\nhost=git.example\n\n");
  // Leaves the managed file as the global configuration and shuts out the system one, so no helper
  // of the machine can answer; with prompts off, git fails instead of waiting for input.
  const std::string command = "env GIT_CONFIG_NOSYSTEM=1 GIT_TERMINAL_PROMPT=0 HOME='" + dir.home().string() +
                              "' GIT_CONFIG_GLOBAL='" + (dir.data() / "git" / "config").string() +
                              "' git credential fill < '" + input.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_NE(out.find("password=tok-1234567\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace quillmere::forge_release
