/*
 * Checks the parts that the Qwen calls share: choosing the host, finding the key, and fetching a
 * result file into an agent's folder. The host depends on two stored things, the region in the
 * provider registry and the hosts setting, so the tests try it with neither, with each region, and
 * through real calls. The download tests look at the disk as well as the error text, since a
 * failed download must leave the target and its folder as they were.
 */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include "qwen_api/frame.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixture.h"
#include "providers/registry.h"
#include "qwen_api/calls.h"

namespace quillmere::qwen_api {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;

struct RegionCase {
  std::optional<std::string> region;
  bool china;
};
// Only the exact lower-case "china" selects the China host. Every other value here, even "China"
// or an empty string, goes to the international one.
const std::vector<RegionCase> kRegions = {{"china", true}, {"China", false}, {"cn", false}, {"", false}, {std::nullopt, false}};

TEST(QwenHosts, RegionPicksTheLiveHostWithoutASetting) {
  quillmere::testing::TempDataDir data;
  for (const RegionCase& c : kRegions)
    EXPECT_EQ(host_for_region(c.region), c.china ? kChinaHost : kIntlHost) << c.region.value_or("(none)");
  // No registry has been saved here, so there is no stored region, and both bases are built on the
  // international host.
  EXPECT_EQ(dashscope_base(), std::string(kIntlHost) + "/api/v1");
  EXPECT_EQ(compatible_base(), std::string(kIntlHost) + "/compatible-mode/v1");
}

TEST(QwenKey, MissingKeyHasTheSettingsText) {
  quillmere::testing::TempDataDir data;
  ScopedEnv key("QWEN_API_KEY", std::nullopt);
  auto found = get_qwen_key();
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "Qwen API key not configured. Add it in Settings → Providers → qwen.");
}

class QwenHostSetting : public QwenFixture {};

TEST_F(QwenHostSetting, EachRegionHasItsOwnHostSetting) {
  // The first address ends in a slash, which must be dropped: the bases append paths such as
  // /api/v1 and would otherwise get a double slash.
  write_hosts({{"qwen", "http://127.0.0.1:9/"}, {"qwen-china", "http://127.0.0.1:8"}});
  for (const RegionCase& c : kRegions)
    EXPECT_EQ(host_for_region(c.region), c.china ? "http://127.0.0.1:8" : "http://127.0.0.1:9");
}

TEST_F(QwenHostSetting, TheStoredRegionChoosesWhereACallGoes) {
  // The international host would refuse; the China host is the loopback server.
  write_hosts({{"qwen", "http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port())},
               {"qwen-china", base()}});
  // The calls take no region argument, so the registry record is their only way to learn it.
  // Nothing else in the record matters here, and those fields keep their defaults.
  ASSERT_TRUE(providers::save_provider_registry(
      data_.located(), {.providers = {{.provider_id = "qwen", .label = "Qwen", .region = "china"}}}));
  route("/api/v1/services/aigc/video-generation/generate", 200, R"({"output":{"task_id":"t-cn"}})");
  route("/compatible-mode/v1/embeddings", 200, R"({"data":[{"embedding":[1]}]})");
  EXPECT_EQ(qwen_generate_video_sync({.model = "m", .prompt = "p"}).task_id, "t-cn");
  EXPECT_TRUE(qwen_embed_sync({.model = "m", .input = {"a"}}).success);
  // One call uses each of the two path prefixes, so both bases are shown to follow the region.
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(QwenHostSetting, AnUnusableSettingFailsTheCallAndSendsNothing) {
  // This replaces the valid setting written by the fixture. A broken file must stop the call;
  // falling back to the built-in host would send the key and the prompt somewhere the user did not
  // choose.
  quillmere::testing::write_file(data_.data() / "user" / "settings" / "media_hosts.json", "{not json");
  QwenVideoResult result = qwen_generate_video_sync({.model = "m", .prompt = "p"});
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.error.value_or("").starts_with("Qwen video generate request failed: Settings file "))
      << result.error.value_or("");
  EXPECT_TRUE(requests().empty());
}

class QwenDownload : public QwenFixture {};

TEST_F(QwenDownload, FetchesWithoutTheKeyAndReplacesThroughARename) {
  route("/files/a.wav", 200, "RIFFdata");
  route("/files/empty", 200, "");
  const std::string target = media("Audio/a.wav");
  // The old content is longer than the new, so writing over it in place without cutting it would
  // leave a visible tail.
  quillmere::testing::write_file(target, "older and longer");
  ASSERT_TRUE(download_to_path(base() + "/files/a.wav", target));
  EXPECT_EQ(quillmere::testing::read_file(target), "RIFFdata");
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].method, "GET");
  EXPECT_FALSE(requests()[0].header("authorization"));

  // An empty body is a valid file and not a failure.
  ASSERT_TRUE(download_to_path(base() + "/files/empty", target));
  EXPECT_EQ(quillmere::testing::read_file(target), "");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(agent_dir() / "Audio")) left.push_back(entry.path().filename().string());
  // Listing the folder shows that no temporary file stays behind after either download.
  EXPECT_EQ(left, std::vector<std::string>{"a.wav"});
}

TEST_F(QwenDownload, FailuresKeepTheOldFile) {
  route("/files/gone", 404, "{}");
  // The reply announces 100 bytes, sends the seven of "partial" and closes. The download has to
  // notice the shortfall and not save a cut file.
  route("/files/cut", [](const Request&) {
    Reply reply = Reply::json(200, "partial");
    reply.announced_length = 100;
    reply.fault = Reply::Fault::kCloseMidBody;
    return reply;
  });
  const std::string target = media("Pictures/keep.png");
  quillmere::testing::write_file(target, "old");
  struct Case {
    std::string url;
    std::string prefix;
  };
  // Only the body that breaks off is a read failure; a bad status, a refused connection and a
  // scheme that is not HTTP all count as download failures.
  for (const Case& c : std::vector<Case>{{base() + "/files/gone", "Qwen download failed: HTTP status 404"},
                                         {base() + "/files/cut", "Qwen read failed: "},
                                         {"http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()) + "/x",
                                          "Qwen download failed: "},
                                         {"file:///etc/passwd", "Qwen download failed: "}}) {
    auto done = download_to_path(c.url, target);
    ASSERT_FALSE(done) << c.url;
    EXPECT_TRUE(done.error().starts_with(c.prefix)) << done.error();
    EXPECT_EQ(quillmere::testing::read_file(target), "old");
  }
}

TEST_F(QwenDownload, FollowsRedirectsToPublicAddressesOnly) {
  route("/files/moved", [&](const Request&) {
    Reply reply = Reply::json(302, "");
    reply.headers.push_back({"Location", base() + "/files/real.png"});
    return reply;
  });
  route("/files/real.png", 200, "PNGreal");
  const std::string target = media("Pictures/r.png");
  ASSERT_TRUE(download_to_path(base() + "/files/moved", target));
  EXPECT_EQ(quillmere::testing::read_file(target), "PNGreal");
  // Outside the tests, an answer naming a loopback address is not fetched.
  http_client::allow_loopback_for_tests(false);
  // The route for this file still answers, so the refusal can only come from the address check.
  auto local = download_to_path(base() + "/files/real.png", media("Pictures/l.png"));
  ASSERT_FALSE(local);
  EXPECT_TRUE(local.error().starts_with("Qwen download failed: ")) << local.error();
  // Both requests belong to the redirected download, the first address and its target; the refused
  // one never reached the server.
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_FALSE(fs::exists(agent_dir() / "Pictures" / "l.png"));
}

TEST_F(QwenDownload, SaveFailuresAreReportedAndCreateNothing) {
  route("/files/a.png", 200, "PNG");
  const fs::path outside = data_.root() / "victim.png";
  quillmere::testing::write_file(outside, "keep");
  // The folder is missing, the file lies outside the agents' folders, or the path is directly in
  // the agent's folder. check_save_path has to refuse the same three, since the calls rely on it
  // before they ask for a generation.
  for (const std::string& path : {media("Pictures/none/a.png"), outside.string(), media("a.png")}) {
    auto done = download_to_path(base() + "/files/a.png", path);
    ASSERT_FALSE(done) << path;
    EXPECT_TRUE(done.error().starts_with("Qwen save failed: ")) << done.error();
    EXPECT_TRUE(check_save_path(path).error().starts_with("Qwen save failed: ")) << path;
  }
  EXPECT_FALSE(fs::exists(agent_dir() / "Pictures" / "none"));
  EXPECT_FALSE(fs::exists(agent_dir() / "a.png"));
  EXPECT_EQ(quillmere::testing::read_file(outside), "keep");
  // The file itself need not exist yet, as long as its folder does.
  EXPECT_TRUE(check_save_path(media("Pictures/new.png")));
}

}  // namespace
}  // namespace quillmere::qwen_api
