// The update check against a loopback update server with a signed manifest, the install channel
// from os-release, the version orders, the check-for-updates preference, the changelog slice and
// the hand-off to the software manager (recording stand-ins on the search path).
#include "desktop_integration/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "crypto/base64.h"
#include "desktop_integration/changelog.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_integration {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::ScopedEnv;

// Runs the update check end to end: a fresh Ed25519 key signs manifest text, a loopback server
// hands out the manifest and its signature, and update_check is called by command name against a
// temporary data directory. configure() writes the endpoint and public key that the command reads,
// so an offer needs the served bytes, their signature and that file to agree. A test therefore
// sets the manifest, signs exactly that text, then runs the check; breaking one link gives the
// refusal cases. The preference tests also go through commands, while the channel, version,
// changelog and software manager tests call their functions directly.
struct SigningKey {
  // Must start null: EVP_PKEY_keygen allocates a new key when the pointer it is given holds null.
  EVP_PKEY* key = nullptr;
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key); }
  // Writes the public half as PEM through a memory BIO; this text is what configure() stores as
  // signing_key.
  std::string public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // Copied before BIO_free, because data points into the buffer the BIO owns.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
  }
  // Returns the raw 64-byte signature in base64, the form the server hands out as the .sig reply.
  std::string sign(const std::string& text) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
    // separate digest. For the same reason the text is signed in one EVP_DigestSign call, not in
    // update steps.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    // Goes in as the capacity of the buffer and comes out as the length written; an Ed25519
    // signature is 64 bytes.
    std::size_t len = 64;
    std::string sig(64, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MD_CTX_free(ctx);
    return crypto::base64_encode(sig);
  }
};

// An update server: the manifest at /updates/latest.json and its signature beside it.
struct UpdateServer {
  std::string manifest;
  std::optional<std::string> signature;  // none: 404
  // The handler reads the fields on each request, so a test can swap manifest or signature between
  // checks without a new server. The server is declared after both strings so that it is destroyed
  // before them.
  LoopbackHttpServer server{[this](const RecordedRequest& r) {
    if (r.target == "/updates/latest.json") return Reply::json(200, manifest);
    if (r.target == "/updates/latest.json.sig" && signature) return Reply::json(200, *signature);
    return Reply::json(404, "{}");
  }};
  std::string endpoint() const { return server.base_url() + "/updates/latest.json"; }
};

class UpdateCheck : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override { program::register_module_commands(table_, "desktop_integration"); }
  // Without a key, signing_key is left out of the file altogether rather than written as null. A
  // later call in the same test replaces the earlier settings.
  void configure(const std::string& endpoint, const std::optional<std::string>& key) {
    Json j{{"endpoint", endpoint}};
    if (key) j["signing_key"] = *key;
    fs::create_directories(data_.data() / "system");
    quillmere::testing::write_file(data_.data() / "system" / "updater.json", j.dump());
  }
  quillmere::testing::TempDataDir data_;
  // Keeps a value from the developer's own environment out of the tests, since this variable takes
  // precedence over the endpoint in updater.json.
  ScopedEnv no_env_{"QUILLMERE_UPDATE_ENDPOINT", std::nullopt};
  SigningKey key_;
  UpdateServer server_;
};

TEST_F(UpdateCheck, ASignedNewerManifestIsOfferedAsAFlatView) {
  server_.manifest = R"({"version":"9.2.0","notes":"  Faster backups.\n","pub_date":"2027-01-01T10:00:00Z"})";
  server_.signature = key_.sign(server_.manifest);
  configure(server_.endpoint(), key_.public_pem());
  const Json view = ok("update_check");
  // nlohmann::json keeps object keys sorted, so the expected text lists them alphabetically. The
  // notes were served with blanks and a newline around them and come back trimmed.
  EXPECT_EQ(view.dump(), R"({"available":true,"current_version":"0.1.0","new_version":"9.2.0","notes":"Faster backups.","pub_date":"2027-01-01T10:00:00Z"})");
}

TEST_F(UpdateCheck, NoOfferForTheSameOrAnOlderVersionAndNullForBlankNotesOrAMissingDate) {
  // The running version is 0.1.0: an equal version is no offer, and 0.1.0-rc.1 ranks below its
  // release, so it is none either. Notes of blanks and a newline become null, and a pub_date that
  // is a number counts as missing instead of failing the check.
  struct Case {
    std::string manifest;
    std::string view;
  } cases[] = {
      {R"({"version":"0.1.0","notes":"x"})", R"({"available":false,"current_version":"0.1.0","new_version":null,"notes":null,"pub_date":null})"},
      {R"({"version":"0.1.0-rc.1"})", R"({"available":false,"current_version":"0.1.0","new_version":null,"notes":null,"pub_date":null})"},
      {R"({"version":"0.1.1","notes":"   \n"})", R"({"available":true,"current_version":"0.1.0","new_version":"0.1.1","notes":null,"pub_date":null})"},
      {R"({"version":"0.2.0","pub_date":17})", R"({"available":true,"current_version":"0.1.0","new_version":"0.2.0","notes":null,"pub_date":null})"},
  };
  configure(server_.endpoint(), key_.public_pem());
  for (const auto& c : cases) {
    server_.manifest = c.manifest;
    // Signed again for each case, since the signature covers the exact bytes; the previous one
    // would end the check with a signature error.
    server_.signature = key_.sign(c.manifest);
    EXPECT_EQ(ok("update_check").dump(), c.view) << c.manifest;
  }
}

TEST_F(UpdateCheck, AnUnsignedOrAlteredManifestIsNeverOffered) {
  const std::string manifest = R"({"version":"9.0.0","notes":"evil"})";
  SigningKey other;
  configure(server_.endpoint(), key_.public_pem());
  server_.manifest = manifest;

  // The server now answers 404 for the .sig path, and that has to surface as a missing signature.
  server_.signature.reset();
  EXPECT_NE(error("update_check").find("update check failed: the manifest has no signature"), std::string::npos);

  server_.signature = other.sign(manifest);  // signed by a key that is not the program's
  EXPECT_NE(error("update_check").find("not signed by the configured update key"), std::string::npos);

  server_.signature = key_.sign(manifest);
  // The signature still belongs to the 9.0.0 text, so a one-digit change is enough to be refused.
  server_.manifest = R"({"version":"9.0.1","notes":"evil"})";  // altered after signing
  EXPECT_NE(error("update_check").find("not signed by the configured update key"), std::string::npos);

  // Blanks are outside the base64 alphabet. Just the general prefix is compared, as the rest of
  // the message is not fixed here.
  server_.signature = "not base64 at all";
  EXPECT_NE(error("update_check").find("update check failed:"), std::string::npos);
}

TEST_F(UpdateCheck, WithoutAKeyOrWithABadManifestTheCheckFailsInWords) {
  // A missing key stops the check with an error; it does not turn verification off.
  configure(server_.endpoint(), std::nullopt);
  EXPECT_NE(error("update_check").find("no update signing key is configured"), std::string::npos);

  configure(server_.endpoint(), key_.public_pem());
  // All four are correctly signed, so what is left to fail is the content: an array instead of an
  // object, no version, and two versions that parse_semver does not accept.
  for (const std::string manifest : {"[1,2]", R"({"notes":"x"})", R"({"version":"v2"})", R"({"version":"1.2"})"}) {
    server_.manifest = manifest;
    server_.signature = key_.sign(manifest);
    EXPECT_NE(error("update_check").find("update check failed: "), std::string::npos) << manifest;
  }
}

TEST_F(UpdateCheck, TheEnvironmentOverridesTheEndpointUnlessBlank) {
  server_.manifest = R"({"version":"0.3.0"})";
  server_.signature = key_.sign(server_.manifest);
  // Nothing is expected to listen on this address, so the success below can come only from the
  // environment's endpoint.
  configure("http://127.0.0.1:1/nothing-listens", key_.public_pem());
  {
    ScopedEnv env("QUILLMERE_UPDATE_ENDPOINT", server_.endpoint());
    EXPECT_EQ(ok("update_check")["new_version"], "0.3.0");
  }
  {
    // A blank value counts as unset, so the check goes back to the dead address in updater.json
    // and fails there.
    ScopedEnv env("QUILLMERE_UPDATE_ENDPOINT", "   ");
    EXPECT_NE(error("update_check").find("update check failed: "), std::string::npos);
  }
  {
    ScopedEnv env("QUILLMERE_UPDATE_ENDPOINT", "not a url");
    // rfind with position 0 tests for a prefix: a malformed endpoint has its own message, apart
    // from "update check failed".
    EXPECT_EQ(error("update_check").rfind("invalid update endpoint: ", 0), 0u);
  }
}

TEST(UpdateChannel, OsReleaseDecidesTheChannel) {
  // Deb is the answer for whatever is not recognised, empty text included. Quotes around a value
  // are dropped, the comparison is case-sensitive (FEDORA gives Deb) and a key must begin its
  // line. ID_LIKE counts beside ID, so ID=debian with ID_LIKE=suse still gives Rpm.
  struct Case {
    const char* text;
    UpdateChannel channel;
  } cases[] = {
      {"NAME=x\nID=\"opensuse-tumbleweed\"\n", UpdateChannel::Rpm},
      {"ID=arch\n", UpdateChannel::Deb},
      {"ID=neon\nID_LIKE=\"ubuntu debian\"\n", UpdateChannel::Deb},
      {"ID=FEDORA\n", UpdateChannel::Deb},
      {" ID=fedora\n", UpdateChannel::Deb},
      {"ID=nobara\nID_LIKE=\"fedora\"\n", UpdateChannel::Rpm},
      {"ID_LIKE=suse\nID=debian\n", UpdateChannel::Rpm},
      {"", UpdateChannel::Deb},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_of(c.text, false), c.channel) << c.text;
  // The development flag wins over the text, which would give Rpm by itself.
  EXPECT_EQ(channel_of("ID=fedora\n", true), UpdateChannel::Dev);
}

TEST(UpdateChannel, TheSecondOsReleaseIsReadWhenTheFirstIsMissing) {
  quillmere::testing::TempDir root;
  fs::create_directories(root.path() / "usr/lib");
  quillmere::testing::write_file(root.path() / "usr/lib/os-release", "ID=fedora\n");
  EXPECT_EQ(read_os_release(root.path().string()), "ID=fedora\n");
  fs::create_directories(root.path() / "etc");
  // Once etc/os-release exists it is preferred to the usr/lib copy, which is still there.
  quillmere::testing::write_file(root.path() / "etc/os-release", "ID=debian\n");
  EXPECT_EQ(read_os_release(root.path().string()), "ID=debian\n");
  // With neither file the result is empty text, which channel_of turns into Deb.
  EXPECT_EQ(read_os_release((root.path() / "none").string()), "");
}

TEST(VersionOrder, ComponentsCompareAsNumbersWhereTheyAreNumbers) {
  // 1.2 comes before 1.10 because 2 < 10 as numbers, and 1.2 equals 1.2.0, so neither is less. A
  // text part ranks above a number, so 1.2.1 comes before 1.2-beta; this differs from the
  // pre-release rule of semver_compare.
  struct Case {
    const char* a;
    const char* b;
    bool lt;
  } cases[] = {{"1.2", "1.10", true}, {"1.10", "1.2", false}, {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
               {"1.2-beta", "1.2.1", false}, {"1.2.1", "1.2-beta", true}, {"1.9.0", "1.10.0", true}, {"2", "10", true}};
  for (const auto& c : cases) EXPECT_EQ(version_lt(c.a, c.b), c.lt) << c.a << " < " << c.b;
}

TEST(VersionOrder, SemanticVersionsRankPreReleasesBelowTheirRelease) {
  // The order shows the pre-release rules: a shorter list of identifiers comes first (alpha before
  // alpha.1), numbers rank below words (alpha.1 before alpha.beta) and compare as numbers (beta.2
  // before beta.11).
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.10.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(semver_compare(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(semver_compare(*b, *a), 0);
  }
  // Build metadata after the plus sign takes no part in the order.
  EXPECT_EQ(semver_compare(*parse_semver("1.2.3+build.5"), *parse_semver("1.2.3")), 0);
  // Refused are missing, extra and empty components, leading zeros in the core or in a numeric
  // pre-release part, an empty pre-release and a leading v.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", "1.2.3.4", "1..3", ""})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

class UpdatePrefs : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override { program::register_module_commands(table_, "desktop_integration"); }
  quillmere::testing::TempDataDir data_;
};

TEST_F(UpdatePrefs, TheChoiceIsKeptInTheUserConfigurationAndAMissingKeyChangesNothing) {
  // Nothing has been saved yet, so this is the default.
  EXPECT_EQ(ok("update_get_prefs"), (Json{{"check_updates", true}}));
  // The unknown key is accepted but not kept, as the next read shows.
  ok("update_set_prefs", {{"prefs", {{"check_updates", false}, {"unknown", 1}}}});
  EXPECT_EQ(ok("update_get_prefs"), (Json{{"check_updates", false}}));
  EXPECT_NE(error("update_set_prefs", {{"prefs", Json::object()}}).find("check_updates"), std::string::npos);
  EXPECT_NE(error("update_set_prefs", {{"prefs", {{"check_updates", "yes"}}}}).find("check_updates"), std::string::npos);
  // Both refused calls, the one without the key and the one with a string, leave the saved false
  // in place.
  EXPECT_EQ(ok("update_get_prefs"), (Json{{"check_updates", false}}));
}

TEST_F(UpdatePrefs, NoDataDirectoryIsSaid) {
  // The variable and HOME both point at directories that do not exist, so neither can lead to a
  // data directory.
  ScopedEnv gone("QUILLMERE_DATA_DIR", (data_.root() / "missing").string());
  ScopedEnv home("HOME", (data_.root() / "nohome").string());
  EXPECT_EQ(error("update_get_prefs"), "QuillmereData directory not found.");
}

TEST(Changelog, TheSliceHoldsTheVersionsAfterTheRunningOneUpToTheOffered) {
  const std::string text =
      "# Changelog\nintro dropped\n## [1.3.0] - 2027-01-01\n- three\n\n  ## [ 2.0 ]\n- two-oh\n##  [1.9]\n## []\n"
      "## [1.2.0]\n- two\n## [1.1.0]\n- one\n";
  const auto versions = parse_changelog_versions(text);
  // The headings counted are 1.3.0, 2.0, 1.2.0 and 1.1.0. Indentation and blanks inside the
  // brackets are tolerated, but two blanks after ## or empty brackets make no heading, so those
  // lines stay in the body of 2.0.
  ASSERT_EQ(versions.size(), 4u);
  EXPECT_EQ(versions[0].version, "1.3.0");
  EXPECT_EQ(versions[1].version, "2.0");
  EXPECT_EQ(versions[1].body, "- two-oh\n##  [1.9]\n## []");
  EXPECT_EQ(versions[0].body, "- three\n");

  // Leaves out 2.0, which stands out of order in the text, so the list runs from newest to oldest.
  std::vector<ChangelogVersion> plain = {versions[0], versions[2], versions[3]};
  // The running version is excluded and the offered one included, newest first, with one blank
  // line between sections and no newline at the end.
  EXPECT_EQ(changelog_slice(plain, "1.1.0", "1.3.0"), "## 1.3.0\n- three\n\n## 1.2.0\n- two");
  // No slice exists when both versions are equal, when either is not listed, or when the offered
  // one is older than the running one.
  EXPECT_EQ(changelog_slice(plain, "1.1.0", "1.1.0"), std::nullopt);
  EXPECT_EQ(changelog_slice(plain, "1.1.0", "1.4.0"), std::nullopt);
  EXPECT_EQ(changelog_slice(plain, "1.0.0", "1.3.0"), std::nullopt);
  EXPECT_EQ(changelog_slice(plain, "1.3.0", "1.1.0"), std::nullopt);
}

TEST(Changelog, TheShippedChangelogListsTheRunningVersion) {
  auto text = read_embedded_changelog();
  ASSERT_TRUE(text) << text.error();
  bool found = false;
  // changelog_slice gives nothing when the running version is not listed, so the shipped text must
  // carry a heading for it.
  for (const auto& v : parse_changelog_versions(*text)) found |= v.version == "0.1.0";
  EXPECT_TRUE(found);
}

// Stand-in software managers that write the arguments they were started with.
class SoftwareManager : public ::testing::Test {
 protected:
  // The script records its own path and arguments in a file beside it. The execute permission is
  // needed for it to be started as a program.
  void stand_in(const std::string& name) {
    const fs::path p = bin_.path() / name;
    quillmere::testing::write_file(p, "#!/bin/sh\necho \"$0 $*\" > '" + (bin_.path() / "started").string() + "'\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  // The started program may write its record after the call has returned, so this polls for up to
  // 500 × 10 ms, about five seconds. A file that exists but is still empty is tried again; an
  // empty result means the time ran out.
  std::string started() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(bin_.path() / "started");
      std::string line;
      if (std::getline(in, line)) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }
  quillmere::testing::TempDir bin_;
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
};

TEST_F(SoftwareManager, TheFirstManagerFoundIsStartedOnItsUpdatesPage) {
  stand_in("plasma-discover");
  ASSERT_TRUE(open_software_manager_updates());
  EXPECT_TRUE(started().ends_with("plasma-discover --mode update")) << started();
  // Without this, started() would return the line left by the first manager.
  fs::remove(bin_.path() / "started");
  stand_in("gnome-software");
  ASSERT_TRUE(open_software_manager_updates());
  EXPECT_TRUE(started().ends_with("gnome-software --mode updates")) << started();
}

TEST_F(SoftwareManager, NoneFoundIsSaid) {
  // Narrows the search path to the still empty directory, so a manager installed on the machine
  // cannot be found.
  ScopedEnv only_mine("PATH", bin_.path().string());
  auto st = open_software_manager_updates();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no known software manager found on this machine");
}

}  // namespace
}  // namespace quillmere::desktop_integration
