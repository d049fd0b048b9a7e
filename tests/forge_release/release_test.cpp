/*
 * Drives create_release for GitHub, GitLab and the Gitea family against loopback hosts, comparing
 * the requests sent, byte for byte where files travel, and the texts returned on failure. A
 * fixture stores one token for each of three hosts and lays out a small repository; a test then
 * installs its handlers, makes the call and reads the recorded requests. Bad fields, bad artifacts
 * and missing tokens have to be caught before the first request, which the tests prove by a total
 * of zero. Once the release exists, the text of a failure must say what is already public.
 */
#include "forge_release/release.h"

#include <gtest/gtest.h>

#include "forge_stand_in.h"
#include "git_credentials_store/credential_file.h"

namespace quillmere::forge_release {
namespace {

namespace fs = std::filesystem;
namespace store = git_credentials_store;
using nlohmann::json;
using testing::RecordedRequest;
using testing::Reply;
using testing::TempDataDir;

class ForgeRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store::upsert_at(credentials(), "api.github.com", "ada", "ghp_token"));
    ASSERT_TRUE(store::upsert_at(credentials(), "gitlab.example", "", "glpat-token"));
    ASSERT_TRUE(store::upsert_at(credentials(), "git.example", "", "gitea-token"));
    fs::create_directories(repo / "dist");
    fs::create_directories(repo / ".git");
    // The explicit length of 15 keeps the NUL and the five bytes after it, which a plain literal
    // would lose: 2 + 1 + 6 + 1 + 5. An upload that treats the file as text fails the later
    // comparisons.
    testing::write_file(repo / "dist" / "app.tar.gz", std::string("\x1f\x8b binary\0bytes", 15));
    testing::write_file(repo / "notes.txt", "release notes");
  }
  fs::path credentials() const { return dir.home() / ".git-credentials"; }

  // The owner is padded on purpose: the expected paths say /ada/, so each successful release also
  // shows that it is trimmed.
  ReleaseRequest request(std::string forge, std::optional<std::string> host = std::nullopt) {
    return {.forge = std::move(forge), .host = std::move(host), .owner = " ada ", .repo = "tool", .tag = "v1.0",
            .title = "One", .body = std::nullopt, .artifacts = {}, .target_commitish = std::nullopt,
            .workspace = repo.string()};
  }

  TempDataDir dir;
  fs::path repo = dir.root() / "repo";
  ForgeStandIn forge{dir.root()};
};

TEST_F(ForgeRelease, GithubCreatesTheReleaseAndStreamsEachArtifact) {
  forge.on("api.github.com", [](const RecordedRequest&) {
    return Reply::json(201, R"({"id": 77, "html_url": "https://github.com/ada/tool/releases/tag/v1.0"})");
  });
  forge.on("uploads.github.com", [](const RecordedRequest&) { return Reply::json(201, R"({"id": 1})"); });
  ReleaseRequest req = request("github");
  req.artifacts = {"dist/app.tar.gz", "notes.txt"};
  // Present but empty: the field still goes out, as an empty string, and so does the body that was
  // left unset.
  req.target_commitish = "";
  auto url = create_release(req);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "https://github.com/ada/tool/releases/tag/v1.0");

  auto created = forge.requests("api.github.com");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].target, "/repos/ada/tool/releases");
  EXPECT_EQ(created[0].header("authorization"), "token ghp_token");
  EXPECT_EQ(json::parse(created[0].body), (json{{"tag_name", "v1.0"}, {"name", "One"}, {"body", ""}, {"draft", false},
                                                {"prerelease", false}, {"target_commitish", ""}}));
  auto uploads = forge.requests("uploads.github.com");
  ASSERT_EQ(uploads.size(), 2u);
  // The id 77 comes from the creation's answer, so the uploads can't start before it has been
  // read.
  EXPECT_EQ(uploads[0].target, "/repos/ada/tool/releases/77/assets?name=app.tar.gz");
  EXPECT_EQ(uploads[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(uploads[0].body, std::string("\x1f\x8b binary\0bytes", 15));
  EXPECT_EQ(uploads[1].body, "release notes");
}

TEST_F(ForgeRelease, GiteaFamilyUploadsAMultipartAttachmentToTheNamedInstance) {
  forge.on("git.example", [](const RecordedRequest& r) {
    // Gives an id but no address. The id 5 leads to /releases/5/assets for the upload, and the
    // page's address has to be put together from host, owner, repo and tag.
    if (r.target == "/api/v1/repos/ada/tool/releases") return Reply::json(201, R"({"id": 5})");
    return Reply::json(201, R"({"id": 9, "name": "app.tar.gz"})");
  });
  ReleaseRequest req = request("forgejo", " git.example ");
  req.artifacts = {"dist/app.tar.gz"};
  auto url = create_release(req);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "https://git.example/ada/tool/releases/tag/v1.0");  // no html_url in the answer
  auto seen = forge.requests("git.example");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), "token gitea-token");
  EXPECT_EQ(seen[1].target, "/api/v1/repos/ada/tool/releases/5/assets?name=app.tar.gz");
  const std::string type = seen[1].header("content-type").value_or("");
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  // The sender picks the boundary, so it is read back from the header to build the expected body;
  // the first equals sign is the one in the prefix just asserted.
  const std::string boundary = type.substr(type.find('=') + 1);
  EXPECT_EQ(seen[1].body, "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"attachment\"; filename=\"app.tar.gz\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n" +
                              std::string("\x1f\x8b binary\0bytes", 15) + "\r\n--" + boundary + "--\r\n");
}

TEST_F(ForgeRelease, GitlabPutsThePackageFileAndLinksItsDocumentedAddress) {
  forge.on("gitlab.example", [](const RecordedRequest& r) {
    // Three kinds of request reach this one host: the method singles out the file upload, the
    // ending of the target the link, and what remains is the creation.
    if (r.method == "PUT") return Reply::json(201, R"({"id": 3, "package_id": 1, "file_name": "app.tar.gz", "size": 15})");
    if (r.target.ends_with("/assets/links")) return Reply::json(201, R"({"id": 4})");
    return Reply::json(201, R"({"tag_name": "v1.0", "_links": {"self": "https://gitlab.example/ada/tool/-/releases/v1.0"}})");
  });
  ReleaseRequest req = request("gitlab", "gitlab.example");
  req.artifacts = {"dist/app.tar.gz"};
  req.body = "notes";
  req.target_commitish = "main";
  auto url = create_release(req);
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url, "https://gitlab.example/ada/tool/-/releases/v1.0");
  auto seen = forge.requests("gitlab.example");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/api/v4/projects/ada%2Ftool/releases");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer glpat-token");
  // The notes travel as description. The comparison is exact, so it also fixes that the
  // target_commitish set to main is not sent to GitLab.
  EXPECT_EQ(json::parse(seen[0].body), (json{{"tag_name", "v1.0"}, {"name", "One"}, {"description", "notes"}}));
  EXPECT_EQ(seen[1].method, "PUT");
  EXPECT_EQ(seen[1].target, "/api/v4/projects/ada%2Ftool/packages/generic/release/v1.0/app.tar.gz?select=package_file");
  EXPECT_EQ(seen[1].header("private-token"), "glpat-token");
  EXPECT_EQ(seen[1].body, std::string("\x1f\x8b binary\0bytes", 15));
  EXPECT_EQ(seen[2].target, "/api/v4/projects/ada%2Ftool/releases/v1.0/assets/links");
  // The link is the upload's target without its select query, on the host the request named rather
  // than the loopback address.
  EXPECT_EQ(json::parse(seen[2].body)["url"],
            "https://gitlab.example/api/v4/projects/ada%2Ftool/packages/generic/release/v1.0/app.tar.gz");
}

TEST_F(ForgeRelease, RefusalsOfTheCreationBecomeTheirTexts) {
  struct Case {
    std::string forge;
    int status;
    std::string body;
    std::optional<bool> has_releases;  // the anonymous repository answer of the Gitea family
    std::string starts;
  } cases[] = {
      {"github", 401, R"({"message":"Bad credentials"})", {}, "The forge refused the release (401)."},
      {"github", 403, "forbidden", {}, "The token lacks the write scope for this action (HTTP 403). GitHub tokens"},
      {"github", 404, "nope", {}, "The forge refused the release (404)."},
      {"forgejo", 404, "nope", false, "The repo has releases DISABLED"},
      {"forgejo", 404, "nope", true, "The forge refused the release (404)."},
      {"github", 409, R"({"url": "https://github.com/ada/tool/releases/1"})", {},
       "Refused: a release for this tag already exists \u2014 https://github.com/ada/tool/releases/1."},
      {"forgejo", 409, "exists at https://git.example/ada/tool/releases/tag/v1.0 already", {},
       "Refused: a release for this tag already exists \u2014 https://git.example/ada/tool/releases/tag/v1.0."},
      {"gitlab", 409, R"({"message":"Release already exists"})", {},
       "Refused: a release for this tag already exists (the forge answered 409 without its URL)."},
      // The real answer of an existing tag on GitHub is a validation failure, not a 409.
      {"github", 422,
       R"({"message":"Validation Failed","errors":[{"resource":"Release","code":"already_exists","field":"tag_name"}]})",
       {}, "Refused: a release for this tag already exists"},
      {"github", 422, R"({"message":"Validation Failed","errors":[{"code":"invalid","field":"target_commitish"}]})", {},
       "The release failed: HTTP 422: {\"message\":\"Validation Failed\""},
      {"github", 500, std::string(400, 'x'), {}, "The release failed: HTTP 500: " + std::string(300, 'x')},
  };
  for (const Case& c : cases) {
    auto answer = [&c](const RecordedRequest& r) {
      // Only the question whether the repository has releases comes as a GET. A row without
      // has_releases answers it with 404; a false turns the forgejo 404 into the text about
      // disabled releases, while a true leaves the plain refusal.
      if (r.method == "GET") {
        return c.has_releases ? Reply::json(200, json{{"has_releases", *c.has_releases}}.dump())
                              : Reply::json(404, "{}");
      }
      return Reply::json(c.status, c.body);
    };
    forge.on("api.github.com", answer);
    forge.on("git.example", answer);
    forge.on("gitlab.example", answer);
    const std::optional<std::string> host =
        c.forge == "forgejo" ? std::optional<std::string>("git.example")
                             : c.forge == "gitlab" ? std::optional<std::string>("gitlab.example") : std::nullopt;
    auto url = create_release(request(c.forge, host));
    ASSERT_FALSE(url) << c.status;
    // Compares beginnings only, as several rows give just the opening of a longer text. For the
    // 500 row it means that at least 300 of the 400 x must be quoted.
    EXPECT_TRUE(url.error().message().starts_with(c.starts)) << c.status << ": " << url.error().message();
    EXPECT_EQ(url.error().message().find("ghp_token"), std::string::npos);
  }
  // A 404 on GitHub never asks the repository anonymously.
  for (const auto& r : forge.requests("api.github.com")) EXPECT_EQ(r.method, "POST");
}

TEST_F(ForgeRelease, ArtifactsComeOnlyFromTheRepositoryAndABadOnePublishesNothing) {
  fs::create_directories(dir.home() / ".ssh");
  testing::write_file(dir.home() / ".ssh" / "id_ed25519", "PRIVATE KEY");
  // The names lie inside the repository while the files they lead to do not, so a check of the
  // name alone would let them through.
  fs::create_symlink(dir.home() / ".ssh" / "id_ed25519", repo / "key-link");
  fs::create_symlink(dir.home() / ".ssh", repo / "dist" / "ssh-folder");
  testing::write_file(repo / ".git" / "config", "[core]");
  testing::write_file(dir.root() / "outside.txt", "x");
  testing::write_file(dir.data() / "user" / "secrets.enc", "vault");
  fs::create_symlink(dir.data() / "user" / "secrets.enc", repo / "vault-link");
  struct Case {
    std::string named, why;
  } cases[] = {
      {"../outside.txt", "it lies outside the repository's folder"},
      {(dir.root() / "outside.txt").string(), "it lies outside the repository's folder"},
      {".git/config", "it lies inside the repository's .git folder"},
      {"dist", "it is not a regular file"},
      {"missing.bin", "it does not exist"},
  };
  forge.on("api.github.com", [](const RecordedRequest&) { return Reply::json(201, R"({"id": 1})"); });
  for (const Case& c : cases) {
    ReleaseRequest req = request("github");
    // The good file comes first, so a check made one by one between uploads would already have
    // published something.
    req.artifacts = {"notes.txt", c.named};
    auto url = create_release(req);
    ASSERT_FALSE(url) << c.named;
    EXPECT_EQ(url.error().message(), "The artifact '" + c.named + "' was refused: " + c.why + ". Nothing was published.");
  }
  // Links into secret locations inside the workspace (here the home folder holds the repository).
  for (const std::string named : {"key-link", "dist/ssh-folder/id_ed25519", "vault-link"}) {
    ReleaseRequest req = request("github");
    // With the wider workspace the link targets no longer lie outside it, so the refusal has to
    // come from the rule on secret locations.
    req.workspace = dir.root().string();
    req.artifacts = {"repo/" + named};
    auto url = create_release(req);
    ASSERT_FALSE(url) << named;
    EXPECT_NE(url.error().message().find("was refused: it lies in a location of secrets"), std::string::npos)
        << url.error().message();
  }
  ReleaseRequest no_folder = request("github");
  // Without a workspace there is no folder to resolve the artifact in, so the request fails
  // instead of falling back on another folder.
  no_folder.workspace.reset();
  no_folder.artifacts = {"notes.txt"};
  EXPECT_FALSE(create_release(no_folder));
  EXPECT_EQ(forge.total_requests(), 0u);
}

TEST_F(ForgeRelease, AnUploadFailingAfterTheCreationSaysWhatWasPublished) {
  forge.on("api.github.com", [](const RecordedRequest&) {
    return Reply::json(201, R"({"id": 8, "html_url": "https://github.com/ada/tool/releases/tag/v1.0"})");
  });
  // Captured by reference in the handler, so it counts across requests: the first upload gets 201,
  // the later ones 422.
  int uploads = 0;
  forge.on("uploads.github.com", [&uploads](const RecordedRequest&) {
    return ++uploads == 1 ? Reply::json(201, "{}") : Reply::json(422, R"({"message":"name already_exists"})");
  });
  ReleaseRequest req = request("github");
  // notes.txt is listed again after the failing file so that an upload attempted after the failure
  // would be recorded as a third request.
  req.artifacts = {"notes.txt", "dist/app.tar.gz", "notes.txt"};
  auto url = create_release(req);
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(),
            "The release was published at https://github.com/ada/tool/releases/tag/v1.0, but the upload of "
            "'dist/app.tar.gz' failed: the artifact upload failed: HTTP 422: {\"message\":\"name already_exists\"}. "
            "Uploaded before it: notes.txt. Do not create the release again; attach the missing artifacts on the "
            "forge's release page.");
  EXPECT_EQ(forge.requests("uploads.github.com").size(), 2u);  // the third is not tried
}

TEST_F(ForgeRelease, ChecksBeforeAnythingIsSent) {
  // An empty message stands for a missing token, which is checked by its kind. The others fix the
  // exact text: blanks count as an empty tag or host, but the forge's name is not trimmed, so '
  // github' is unsupported and the text keeps its space.
  struct Case {
    ReleaseRequest req;
    std::string message;
  } cases[] = {
      {request(" github"), "The release failed: unsupported forge:  github"},
      {[&] { auto r = request("github"); r.tag = "  "; return r; }(),
       "The release failed: the owner, the repo and the tag are all required"},
      {request("gitea", "  "), "The release failed: gitea requires an explicit host (self-hosted instance)"},
      {request("codeberg"), ""},  // no token stored for codeberg.org
      {request("gitea", "other.example"), ""},  // nor for another instance
  };
  for (const Case& c : cases) {
    auto url = create_release(c.req);
    ASSERT_FALSE(url);
    if (c.message.empty()) EXPECT_EQ(url.error().kind, ForgeError::Kind::kNoToken) << url.error().message();
    else EXPECT_EQ(url.error().message(), c.message);
  }
  EXPECT_EQ(forge.total_requests(), 0u);
  EXPECT_EQ(release_request_from(json{{"forge", "github"}, {"owner", "a"}, {"repo", "b"}, {"tag", "t"}}).error(),
            "missing field `title`");
  // The array form is positional: forge, host, owner, repo, tag, title. The null in second place
  // leaves the host unset, and the fields after the title may be left off.
  auto from_array = release_request_from(json::array({"gitea", nullptr, "a", "b", "t", "T"}));
  ASSERT_TRUE(from_array);
  EXPECT_FALSE(from_array->host);
}

}  // namespace
}  // namespace quillmere::forge_release
