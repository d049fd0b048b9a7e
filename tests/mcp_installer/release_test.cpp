// Which package family a machine takes, release versions read, parsed and compared, and the
// latest-release look-up against a loopback forge.
#include <gtest/gtest.h>

#include <atomic>

#include "mcp_installer/release.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::mcp_installer {
namespace {

using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

// A distribution is told by whole names, since debian-custom is not taken for debian, and ID_LIKE
// helps where ID is unknown, as for rocky. Double quotes and a trailing carriage return are
// stripped, but single quotes or a leading space make the line unusable. A Debian name wins over
// an RPM one: ID=fedora with ID_LIKE=debian gives DebianBase. An ID line after ID=arch still
// counts.
TEST(OsRelease, TheFamilyOfEachKindOfDistribution) {
  const std::pair<const char*, DistroBase> cases[] = {
      {"ID=ubuntu\n", DistroBase::DebianBase},
      {"NAME=Mint\nID=linuxmint\nID_LIKE=\"ubuntu debian\"\n", DistroBase::DebianBase},
      {"ID=\"fedora\"\r\n", DistroBase::RpmBase},
      {"ID=opensuse-leap\n", DistroBase::RpmBase},
      {"ID=rocky\nID_LIKE=\"rhel centos fedora\"\n", DistroBase::RpmBase},
      {"ID=debian-custom\n", DistroBase::Unsupported},
      {"ID='ubuntu'\n", DistroBase::Unsupported},
      {" ID=ubuntu\n", DistroBase::Unsupported},
      {"ID=fedora\nID_LIKE=debian\n", DistroBase::DebianBase},
      {"ID=arch\n", DistroBase::Unsupported},
      {"ID=arch\nID=debian\n", DistroBase::DebianBase},
      {"", DistroBase::Unsupported},
  };
  for (const auto& [text, base] : cases) EXPECT_EQ(parse_os_release(text), base) << text;
  quillmere::testing::TempDir dir;
  // A file that cannot be read gives the same answer as an unknown distribution, so callers have
  // one case to handle and no error.
  EXPECT_EQ(detect_distro_base(dir.path() / "missing"), DistroBase::Unsupported);
  // These two bytes are not valid UTF-8, and the reader must still answer instead of failing on
  // them.
  quillmere::testing::write_file(dir.path() / "os-release", "ID=\xff\xfe\n");
  EXPECT_EQ(detect_distro_base(dir.path() / "os-release"), DistroBase::Unsupported);
  // With no explicit format in the first argument, the family decides; an unsupported family then
  // leaves no format at all.
  EXPECT_EQ(build_choice({}, DistroBase::RpmBase), BuildFormat::Rpm);
  EXPECT_FALSE(build_choice({}, DistroBase::Unsupported));
}

// A version is one to four groups of digits parted by dots, with an optional suffix after a
// hyphen. Five groups, an empty group, a ten-digit group, an empty suffix and a trailing space are
// refused. Slashes and question marks must be refused too, because asset_url puts the version into
// the address path.
TEST(Versions, TheGrammarRefusesAnythingButAVersion) {
  for (const char* good : {"1", "1.4.0", "2.0.1-rc.1", "10.20.30.40"}) EXPECT_TRUE(parse_version(good)) << good;
  for (const char* bad : {"", "latest", "1..2", ".1", "1.", "1.2.3.4.5", "1.2/../../x", "1.2?x=1", "1.2-", "1.2 ",
                          "1.2-a/b", "1234567890.1"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// is_current is true when the installed version equals the latest or is newer, so 1.4.1 against
// 1.4.0 needs no update.
TEST(Versions, ComparedAsNumbersNotAsText) {
  struct Case {
    std::optional<std::string> installed;
    const char* latest;
    bool current;
  };
  // The first version in the installed text is the one compared, so the engine's 11.2.0 is passed
  // over for 0.9.1. Missing groups count as zero (1.4 equals 1.4.0), 10 is above 9, and a release
  // candidate is older than its release. Text without a version, or no text, is not current.
  const Case cases[] = {
      {"WordTessel 1.4.0", "1.4.0", true},
      {"wordtessel-cli v1.4.1 (build 7)", "1.4.0", true},
      {"1.4", "1.4.0", true},
      // As text these hold the latest version, yet they are older.
      {"WordTessel 1.2.0", "2.0", false},
      {"WordTessel 0.9.1 (engine 11.2.0)", "1.2.0", false},
      {"1.10.0", "1.9.0", true},
      {"1.4.0-rc.1", "1.4.0", false},
      {"WordTessel (no version)", "1.4.0", false},
      {std::nullopt, "1.4.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_current(c.installed, c.latest), c.current) << c.installed.value_or("none");
}

TEST(TagAddress, TheVersionAfterTheLastTag) {
  // The version is what follows the last tag segment, with leading v letters dropped: in the
  // second address the earlier /tag/y is ignored and vv3 becomes 3.
  const std::pair<const char*, const char*> good[] = {
      {"https://forge/brackenmoor/wordtessel/releases/tag/v2.0.1", "2.0.1"},
      {"https://forge/x/tag/y/releases/tag/vv3", "3"},
  };
  for (const auto& [url, version] : good) EXPECT_EQ(version_from_tag_url(url), version) << url;
  // What follows the tag must itself pass as a version, so a word, nothing, or a version with a
  // path behind it is refused.
  for (const char* url : {"https://forge/a/releases/tag/latest", "https://forge/a/releases/tag/",
                          "https://forge/a/releases/latest", "https://forge/a/releases/tag/v1.0/../../etc"}) {
    auto got = version_from_tag_url(url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error(), std::string("could not read the latest tag from ") + url);
  }
}

// One app lives in a repository with another name: arttessel-launcher maps to tessel-launcher,
// while gridtessel maps to itself. The asset file keeps the app's name, and just the address uses
// the repository's.
TEST(ReleaseNames, AssetsAndAddresses) {
  EXPECT_EQ(repo_name("arttessel-launcher"), "tessel-launcher");
  EXPECT_EQ(repo_name("gridtessel"), "gridtessel");
  const AssetNames names = asset_names("arttessel-launcher", "1.4.0", Arch::Aarch64, "rpm");
  EXPECT_EQ(names.asset, "arttessel-launcher-1.4.0-linux-aarch64.rpm");
  EXPECT_EQ(names.sums, "SHA256SUMS.txt");
  EXPECT_EQ(asset_url("https://o", "arttessel-launcher", "1.4.0", "SHA256SUMS.txt"),
            "https://o/brackenmoor/tessel-launcher/releases/download/v1.4.0/SHA256SUMS.txt");
}

class LatestVersion : public ::testing::Test {
 protected:
  // The remembered look-up outlives a single test, so it is cleared before each one and again
  // afterwards; otherwise request counts would depend on the order of tests.
  void SetUp() override { clear_release_cache_for_tests(); }
  void TearDown() override { clear_release_cache_for_tests(); }
};

TEST_F(LatestVersion, FollowsTheRedirectAndRemembersOneApp) {
  LoopbackHttpServer forge([](const RecordedRequest& r) {
    // Cutting the six letters of "latest" off the target and adding "hop" gives
    // /brackenmoor/wordtessel/releases/hop.
    if (r.target.ends_with("/releases/latest")) {
      Reply reply;
      reply.status = 302;
      // The forge's redirect, then a second hop as a proxy in between may add.
      reply.headers.emplace_back("Location", r.target.substr(0, r.target.size() - 6) + "hop");
      return reply;
    }
    if (r.target.ends_with("/releases/hop")) {
      Reply reply;
      reply.status = 301;
      // A relative Location is resolved against the current address, so from /releases/hop this
      // leads to /releases/tag/v1.4.0.
      reply.headers.emplace_back("Location", "tag/v1.4.0");
      return reply;
    }
    return Reply::json(200, "<html/>");
  });
  EXPECT_EQ(latest_version(forge.base_url(), "wordtessel"), "1.4.0");
  EXPECT_EQ(latest_version(forge.base_url(), "wordtessel"), "1.4.0");
  EXPECT_EQ(forge.requests().size(), 3u);  // one look-up: latest, hop, tag page
  EXPECT_EQ(forge.requests()[0].target, "/brackenmoor/wordtessel/releases/latest");
  EXPECT_EQ(forge.requests()[2].target, "/brackenmoor/wordtessel/releases/tag/v1.4.0");
  // Asking for gridtessel displaces wordtessel, so the next line costs three requests again: 3 + 3
  // + 3 = 9.
  EXPECT_EQ(latest_version(forge.base_url(), "gridtessel"), "1.4.0");
  EXPECT_EQ(latest_version(forge.base_url(), "wordtessel"), "1.4.0");
  EXPECT_EQ(forge.requests().size(), 9u);  // one entry only: each change of app asks again
  EXPECT_EQ(latest_version(forge.base_url(), "arttessel-launcher"), "1.4.0");
  EXPECT_EQ(forge.requests().back().target, "/brackenmoor/tessel-launcher/releases/tag/v1.4.0");
}

TEST_F(LatestVersion, FailuresAreWordedAndNotRemembered) {
  // The server's handler reads the mode while the test body changes it between calls, hence the
  // atomic.
  std::atomic<int> mode{0};
  LoopbackHttpServer forge([&](const RecordedRequest& r) {
    Reply reply;
    // The tag page has to answer 200 in modes 2 and 3; without this line the switch would redirect
    // it again and the look-up would end as a loop.
    if (mode.load() >= 2 && r.target.find("/tag/") != std::string::npos) return Reply::json(200, "<html/>");
    switch (mode.load()) {
      case 0: return Reply::json(404, "no such repository");
      case 1:  // a redirect loop
        reply.status = 302;
        reply.headers.emplace_back("Location", r.target);
        return reply;
      case 2:
        reply.status = 302;
        reply.headers.emplace_back("Location", "/brackenmoor/wordtessel/releases/tag/latest");
        return reply;
      default:
        reply.status = 302;
        reply.headers.emplace_back("Location", "/brackenmoor/wordtessel/releases/tag/v2.0.0");
        return reply;
    }
  });
  auto missing = latest_version(forge.base_url(), "wordtessel");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "release check failed for wordtessel: HTTP status 404");
  mode = 1;
  auto looping = latest_version(forge.base_url(), "wordtessel");
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error(), "release check failed for wordtessel: too many redirects (more than 4)");
  // One request for the 404, then five for the loop: the first one and the four redirects that are
  // followed before the limit stops it.
  EXPECT_EQ(forge.requests().size(), 1u + 5u);
  mode = 2;
  auto untagged = latest_version(forge.base_url(), "wordtessel");
  ASSERT_FALSE(untagged);
  EXPECT_EQ(untagged.error(), "could not read the latest tag from " + forge.base_url() +
                                  "/brackenmoor/wordtessel/releases/tag/latest");
  // The same app now succeeds after three failures, which shows that none of them was kept as its
  // answer.
  mode = 3;
  EXPECT_EQ(latest_version(forge.base_url(), "wordtessel"), "2.0.0");
  // Nothing listens on this port, so the connection itself fails. Just the prefix is compared, as
  // the rest is the client's own wording.
  const auto refused = quillmere::testing::closed_loopback_port();
  auto down = latest_version("http://127.0.0.1:" + std::to_string(refused), "pdftessel");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("release check failed for pdftessel: ")) << down.error();
}

}  // namespace
}  // namespace quillmere::mcp_installer
