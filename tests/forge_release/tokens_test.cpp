#include "forge_release/tokens.h"

#include <gtest/gtest.h>

#include "forge_stand_in.h"
#include "git_credentials_store/credential_file.h"

namespace quillmere::forge_release {
namespace {

namespace store = git_credentials_store;
using nlohmann::json;
using testing::Reply;
using testing::TempDataDir;

class ForgeTokens : public ::testing::Test {
 protected:
  TempDataDir dir;
  // Built from the root of `dir`, so it must stay declared after it: members are initialised in
  // declaration order.
  ForgeStandIn forge{dir.root()};
  std::filesystem::path credentials() const { return dir.home() / ".git-credentials"; }
};

TEST_F(ForgeTokens, IntrospectionReadsEachDialectsAnswer) {
  // The token sent selects the reply, so one handler covers a full answer, one without the extra
  // headers, a body that is not JSON and a refusal.
  forge.on("api.github.com", [](const testing::RecordedRequest& r) {
    if (r.header("authorization") == "token ghp_good")
      return Reply::json(200, R"({"login": "ada", "id": 1})")
          .with_header("X-OAuth-Scopes", " repo, , read:org ")
          .with_header("GitHub-Authentication-Token-Expiration", "2027-03-01 10:00:00 UTC");
    if (r.header("authorization") == "token ghp_noheader") return Reply::json(200, R"({"login": "ada"})");
    if (r.header("authorization") == "token ghp_notjson") return Reply::json(200, "<html>");
    return Reply::json(401, R"({"message": "Bad credentials"})");
  });
  forge.on("gitlab.com", [](const testing::RecordedRequest& r) {
    EXPECT_EQ(r.target, "/api/v4/personal_access_tokens/self");
    EXPECT_EQ(r.header("authorization"), "Bearer glpat-x");
    return Reply::json(200, R"({"scopes": ["read_user", 7], "expires_at": "2027-06-30"})");
  });
  forge.on("git.example", [](const testing::RecordedRequest& r) {
    EXPECT_EQ(r.target, "/api/v1/user");
    return Reply::json(200, R"({"username": "grace"})");
  });

  // The scope header is split at commas, trimmed, and its blank entry dropped: " repo, , read:org
  // " gives two scopes. Holding `repo` is what makes the access "write" here.
  EXPECT_EQ(introspect_token("github", "ghp_good"),
            (json{{"introspected", true}, {"account", "ada"}, {"scopes", {"repo", "read:org"}}, {"access", "write"},
                  {"expires_at", "2027-03-01 10:00:00 UTC"}}));
  // Without the headers the token still counts as introspected, but the scopes are an empty array,
  // the access falls to "read" and `expires_at` is left out rather than set to null.
  EXPECT_EQ(introspect_token("github", "ghp_noheader"),
            (json{{"introspected", true}, {"account", "ada"}, {"scopes", json::array()}, {"access", "read"}}));
  // A 200 reply whose body does not parse gives the same bare answer as the 401 below, with no
  // partial fields.
  EXPECT_EQ(introspect_token("github", "ghp_notjson"), (json{{"introspected", false}}));
  EXPECT_EQ(introspect_token("github", "ghp_refused"), (json{{"introspected", false}}));
  // The scope 7 is not a string and is dropped. This reply names no user, so the account is an
  // empty string.
  EXPECT_EQ(introspect_token("gitlab", "glpat-x"),
            (json{{"introspected", true}, {"account", ""}, {"scopes", {"read_user"}}, {"access", "read"},
                  {"expires_at", "2027-06-30"}}));
  // A self-hosted token is checked at its own instance, and only there.
  EXPECT_EQ(introspect_token("gitea", "t", std::string("git.example")),
            (json{{"introspected", true}, {"account", "grace"}, {"scopes", json::array()}, {"access", "read"}}));
  // The next two calls must be turned down before anything is sent: gitea without a host has no
  // instance to ask, and "GitHub" is no known kind because kinds are case-sensitive. The unchanged
  // request count proves it.
  const size_t before = forge.total_requests();
  EXPECT_EQ(introspect_token("gitea", "t"), (json{{"introspected", false}}));
  EXPECT_EQ(introspect_token("GitHub", "t"), (json{{"introspected", false}}));
  EXPECT_EQ(forge.total_requests(), before);
}

TEST_F(ForgeTokens, NameRules) {
  std::string two_byte_33;  // 33 characters, 66 bytes
  // Each of these takes two bytes in UTF-8, so 33 characters would pass a count of characters but
  // 66 bytes exceed 64. The length limit is on bytes.
  for (int i = 0; i < 33; ++i) two_byte_33 += "\u00e9";
  struct Case {
    std::string name;
    std::string error;
  } cases[] = {
      {std::string(64, 'a'), ""},
      {std::string(65, 'a'), "the PAT name is too long (64 chars max)"},
      {two_byte_33, "the PAT name is too long (64 chars max)"},
      {"   ", "the PAT name is empty: refuse"},
      {"a:b", "the PAT name must not contain ':' or newlines"},
      {"a\nb", "the PAT name must not contain ':' or newlines"},
      {"a\rb", ""},
      {"  ci  ", ""},
  };
  for (const Case& c : cases) {
    Status st = validate_pat_name(c.name);
    // A valid name is mapped to an empty string, so accepted and rejected names share one
    // comparison.
    EXPECT_EQ(st ? std::string() : st.error(), c.error) << c.name;
  }
}

TEST_F(ForgeTokens, AddListStarAndRemoveNamedTokens) {
  // Dereferences the parsed request unchecked, so it suits only requests with every required
  // field; the missing name below goes to the parser directly.
  auto add = [](json req) { return forge_pat_add(*pat_add_request_from(req)); };
  // Name and token are trimmed before storing: later lines find "ci" and a hint ending in "st1".
  // The first token on a forge becomes its default, the second does not.
  EXPECT_EQ(add({{"forge", "github"}, {"name", " ci "}, {"token", " ghp_first1 "}, {"account", "ada"},
                 {"scopes", {"repo"}}, {"access", "write"}})
                .value(),
            (json{{"ok", true}, {"is_default", true}}));
  EXPECT_EQ(add({{"forge", "github"}, {"name", "laptop"}, {"token", "ghp_second2"}, {"account", "bob"}}).value(),
            (json{{"ok", true}, {"is_default", false}}));
  EXPECT_EQ(add({{"forge", "Github"}, {"name", "x"}, {"token", "t"}}).error(), "unsupported forge: Github");
  EXPECT_EQ(add({{"forge", "github"}, {"name", "x"}, {"token", "  "}}).error(), "the token is empty: refuse");
  EXPECT_EQ(pat_add_request_from(json{{"forge", "github"}, {"token", "t"}}).error(), "missing field `name`");
  // A self-hosted token needs its instance and is filed under it.
  EXPECT_EQ(add({{"forge", "gitea"}, {"name", "home"}, {"token", "t"}}).error(),
            "gitea tokens are filed under their instance's host: give the host of the instance");
  ASSERT_TRUE(add({{"forge", "gitea"}, {"name", "home"}, {"token", "gitea-tok"}, {"host", "git.example"}}));
  // No account was given, so the line is stored with an empty user name.
  EXPECT_EQ(store::find_at(credentials(), "git.example", "")->token, "gitea-tok");

  json listed = forge_pat_list("github").value();
  ASSERT_EQ(listed["pats"].size(), 2u);
  EXPECT_EQ(listed["pats"][0]["name"], "ci");
  // The hint keeps three characters at each end around four bullets, whatever lies between:
  // "ghp_first1" shows "ghp" and "st1".
  EXPECT_EQ(listed["pats"][0]["masked_hint"], "ghp\u2022\u2022\u2022\u2022st1");
  EXPECT_EQ(listed["pats"][0]["is_default"], true);
  EXPECT_EQ(listed["pats"][1]["is_default"], false);
  EXPECT_EQ(forge_pat_list("gitea").value()["pats"][0]["host"], "git.example");

  // Starring and removing match the stored name exactly, without the trimming that adding does. An
  // unknown name is an error here, but a plain false from remove.
  EXPECT_EQ(forge_pat_star("github", " laptop ").error(), "no PAT named \" laptop \" on github");
  ASSERT_TRUE(forge_pat_star("github", "laptop"));
  // Starring changes which line the credentials file gives for the host, not just a flag in the
  // list.
  EXPECT_EQ(store::default_for_host_at(credentials(), "api.github.com")->username, "bob");
  EXPECT_EQ(forge_pat_remove("github", " ci "), false);
  EXPECT_EQ(forge_pat_remove("github", "ci"), true);
  // Removal must clear both the credential line and its display record, or one would outlive the
  // other.
  EXPECT_FALSE(store::find_at(credentials(), "api.github.com", "ada"));
  EXPECT_EQ(store::load_display_cache_at(dir.located()).count("api.github.com|ada"), 0u);

  // A line of the credential commands (no record) shows its user name, or "token".
  ASSERT_TRUE(store::upsert_at(credentials(), "gitlab.com", "", "glpat-abcdefgh"));
  EXPECT_EQ(forge_pat_list("gitlab").value()["pats"][0]["name"], "token");

  // The kinds that hold tokens, the self-hosted one by its record.
  json kinds = forge_token_status();
  EXPECT_EQ(kinds["tokens"][3], (json{{"forge", "gitea"}, {"stored", true}}));
  EXPECT_EQ(kinds["tokens"][4], (json{{"forge", "forgejo"}, {"stored", false}}));

  json status = forge_pats_status_value();
  ASSERT_EQ(status["tokens"].size(), 5u);
  EXPECT_EQ(status["tokens"][0]["forge"], "codeberg");
  EXPECT_EQ(status["tokens"][0]["stored"], false);
  EXPECT_EQ(status["tokens"][1]["stored"], true);
  EXPECT_EQ(status["locked"], false);
  EXPECT_EQ(status.dump().find("ghp_second2"), std::string::npos);
}

// Which stored line may go to the host of a release: never one filed under another forge's host.
TEST_F(ForgeTokens, AReleaseGetsOnlyATokenFiledForItsHost) {
  ASSERT_TRUE(store::upsert_at(credentials(), "api.github.com", "ada", "gh-api"));
  ASSERT_TRUE(store::upsert_at(credentials(), "github.com", "ada", "gh-web"));
  ASSERT_TRUE(store::upsert_at(credentials(), "gitlab.com", "", "gl-public"));
  ASSERT_TRUE(store::upsert_at(credentials(), "git.example", "", "gitea-own"));
  // Filed under the kind instead of a host. The gitea case for other.example shows that such a
  // line is not used as a fallback for an unmatched instance.
  ASSERT_TRUE(store::upsert_at(credentials(), "gitea", "", "gitea-by-kind"));
  struct Case {
    std::string kind, host, token;  // empty token: NoToken
  } cases[] = {
      {"github", "api.github.com", "gh-api"},
      {"github", "github.com", "gh-web"},
      {"github", "enterprise.example", "gh-api"},  // the request still goes to the public API host
      {"gitlab", "gitlab.com", "gl-public"},
      {"gitlab", "gitlab.example", ""},  // the public instance's token never goes to another host
      {"gitea", "git.example", "gitea-own"},
      {"gitea", "other.example", ""},  // nor a self-hosted one to another instance
      {"forgejo", "other.example", ""},
      {"codeberg", "codeberg.org", ""},
  };
  for (const Case& c : cases) {
    auto line = select_forge_token_at(credentials(), c.kind, c.host);
    EXPECT_EQ(line ? line->token : std::string(), c.token) << c.kind << " " << c.host;
    if (!line) {
      // Having no matching token is reported as its own error kind, so callers can tell it from
      // other failures.
      EXPECT_EQ(line.error().kind, ForgeError::Kind::kNoToken);
    }
  }
}

TEST_F(ForgeTokens, ReadingATokenForUseNotesItsLastUse) {
  ASSERT_TRUE(forge_pat_add(*pat_add_request_from(json{{"forge", "gitlab"}, {"name", "n"}, {"token", "glpat-1"}})));
  // The key ends in a bare "|" because the token was added without an account. Adding alone does
  // not count as a use, so the time starts at zero.
  EXPECT_EQ(store::load_display_cache_at(dir.located())["gitlab.com|"].last_used_at, 0u);
  EXPECT_EQ(read_forge_token("gitlab", "gitlab.com").value(), "glpat-1");
  EXPECT_GT(store::load_display_cache_at(dir.located())["gitlab.com|"].last_used_at, 0u);
  ASSERT_TRUE(store::upsert_at(credentials(), "codeberg.org", "", "cb"));
  // This codeberg line was stored by a plain upsert and has no record. Comparing the whole cache
  // before and after shows that reading it neither creates a record nor alters the gitlab one.
  const std::string before = testing::read_file(store::display_cache_path(dir.located()));
  EXPECT_EQ(read_forge_token("codeberg", "codeberg.org").value(), "cb");  // no record: nothing written
  EXPECT_EQ(testing::read_file(store::display_cache_path(dir.located())), before);
}

}  // namespace
}  // namespace quillmere::forge_release
