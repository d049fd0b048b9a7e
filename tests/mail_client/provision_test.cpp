// Copying the add-on into a profile: what is copied, what it is stamped with, and what the
// client's registry says of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail_client/detect.h"
#include "mail_client/provision.h"
#include "support/temp_dir.h"

namespace quillmere::mail_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

void bundle(const fs::path& dir, const std::string& version) {
  write_file(dir / "manifest.json", json{{"version", version}}.dump());
  write_file(dir / "background.js", "const URL='ws://127.0.0.1:__QM_MAIL_BRIDGE_PORT__/'; const T='__QM_MAIL_BRIDGE_TOKEN__';");
  write_file(dir / "icon-128.png", "png");
  write_file(dir / "icon-48.png", "png");
  write_file(dir / "README.md", "not copied");
  write_file(dir / "sub" / "x.js", "not copied");
}

const Stamp kStamp{std::string(64, '7'), 47811};

TEST(MailProvision, TheBundleMustBeCompleteAndVersioned) {
  TempDir src, dst;
  bundle(src.path(), "1.0");
  fs::remove(src.path() / "icon-128.png");
  EXPECT_EQ(copy_pipeline(src.path(), dst.path() / "t", kStamp).error(), "bundled extension is incomplete: missing icon-128.png");
  EXPECT_FALSE(fs::exists(dst.path() / "t"));
  bundle(src.path(), "1.0");
  write_file(src.path() / "manifest.json", R"({"version": 1})");
  EXPECT_EQ(copy_pipeline(src.path(), dst.path() / "t", kStamp).error(), "bundled manifest has no version");
}

TEST(MailProvision, CopiesStampsAndUpgrades) {
  TempDir src, dst;
  const fs::path t = dst.path() / "ext";
  bundle(src.path(), "1.0");
  auto first = copy_pipeline(src.path(), t, kStamp);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(to_json(*first), "provisioned");
  EXPECT_EQ(read_file(t / "background.js"), "const URL='ws://127.0.0.1:47811/'; const T='" + std::string(64, '7') + "';");
  EXPECT_TRUE(fs::exists(t / "icon-48.png"));
  EXPECT_FALSE(fs::exists(t / "README.md"));
  EXPECT_FALSE(fs::exists(t / "sub"));
  const auto perms = fs::status(t / "background.js").permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << "the stamped script holds the token";

  EXPECT_EQ(to_json(*copy_pipeline(src.path(), t, kStamp)), "already_up_to_date");
  // Another token (the install's token was made anew) is stamped again, same version or not.
  EXPECT_EQ(to_json(*copy_pipeline(src.path(), t, Stamp{std::string(64, '8'), 47811})), "provisioned");
  EXPECT_NE(read_file(t / "background.js").find(std::string(64, '8')), std::string::npos);

  bundle(src.path(), "1.1");
  auto up = copy_pipeline(src.path(), t, Stamp{std::string(64, '8'), 47811});
  ASSERT_TRUE(up);
  EXPECT_EQ(to_json(*up), json({{"upgraded", {{"from", "1.0"}}}}));
  EXPECT_EQ(text_form(*up), "Upgraded { from: \"1.0\" }");

  fs::remove(t / "icon-128.png");
  EXPECT_EQ(to_json(*copy_pipeline(src.path(), t, kStamp)), "provisioned");
}

// A home with a deb-style profile, the bundle set as the program's, and the client's registry.
struct Profile {
  TempDir home, src, root;
  fs::path profile;
  Profile() {
    write_file(root.path() / "usr/bin/thunderbird", "");
    profile = home.path() / ".thunderbird" / "p.default";
    write_file(home.path() / ".thunderbird" / "profiles.ini", "[Profile0]\nPath=p.default\n");
    fs::create_directories(profile);
    bundle(src.path(), "1.1");
    set_bundled_dir(src.path());
  }
  void registry(const json& entry) {
    write_file(profile / "extensions.json", json{{"addons", json::array({{{"id", "other@x"}}, entry})}}.dump());
  }
};

TEST(MailProvision, TheClientKeepingTheAddOnDisabledIsItsOwnOutcome) {
  Profile p;
  auto fresh = provision_live(p.home.path(), kStamp, p.root.path());
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_EQ(to_json(*fresh), "provisioned");
  const std::pair<json, const char*> cases[] = {
      {{{"id", std::string(kAddonId)}, {"version", "1.1"}, {"active", false}, {"userDisabled", true}}, "disabled_by_client"},
      {{{"id", std::string(kAddonId)}, {"version", "1.1"}, {"active", true}, {"appDisabled", true}}, "disabled_by_client"},
      {{{"id", std::string(kAddonId)}, {"version", "1.1"}, {"active", true}, {"userDisabled", false}}, "already_up_to_date"},
  };
  for (const auto& [entry, want] : cases) {
    p.registry(entry);
    EXPECT_EQ(to_json(*provision_live(p.home.path(), kStamp, p.root.path())), want) << entry.dump();
  }
}

TEST(MailProvision, AnOlderRegisteredVersionIsStale) {
  Profile p;
  ASSERT_TRUE(provision_live(p.home.path(), kStamp, p.root.path()));
  EXPECT_EQ(stale_registry_version(p.home.path(), p.root.path()), std::nullopt);
  p.registry({{"id", std::string(kAddonId)}, {"version", "1.0"}, {"active", true}});
  EXPECT_EQ(stale_registry_version(p.home.path(), p.root.path()), "1.0");
  p.registry({{"id", std::string(kAddonId)}, {"version", "1.1"}});
  EXPECT_EQ(stale_registry_version(p.home.path(), p.root.path()), std::nullopt);
}

TEST(MailProvision, NoClientOrNoProfileIsSaidInWords) {
  TempDir home, root;
  EXPECT_EQ(provision_live(home.path(), kStamp, root.path()).error(), "Thunderbird is not installed on this machine.");
  write_file(root.path() / "usr/bin/thunderbird", "");
  EXPECT_NE(provision_live(home.path(), kStamp, root.path()).error().find("never launched"), std::string::npos);
}

TEST(MailProvision, WindowChecksAreAMinuteApart) {
  std::atomic<std::uint64_t> last{0};
  EXPECT_TRUE(appeared_check_due(last, 1000));
  EXPECT_FALSE(appeared_check_due(last, 1030));
  EXPECT_TRUE(appeared_check_due(last, 1060));
  EXPECT_FALSE(appeared_check_due(last, 900)) << "a clock that went back counts as no time passed";
}

}  // namespace
}  // namespace quillmere::mail_client
