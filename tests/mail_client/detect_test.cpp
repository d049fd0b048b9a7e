// Finding the mail client's channel and profile.
#include <gtest/gtest.h>

#include "mail_client/detect.h"
#include "support/temp_dir.h"

namespace quillmere::mail_client {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

TEST(MailClientDetect, AChannelWithAProfileFolderWinsOverAnInstalledProgram) {
  TempDir home, root;
  write_file(root.path() / "usr/bin/thunderbird", "#!/bin/sh\n");
  auto only_deb = detect_channel_and_base(home.path(), root.path());
  ASSERT_TRUE(only_deb);
  EXPECT_EQ(only_deb->channel, "deb");
  EXPECT_EQ(only_deb->profile_base, home.path() / ".thunderbird");
  fs::create_directories(home.path() / ".var/app/org.mozilla.Thunderbird/.thunderbird");
  EXPECT_EQ(detect_channel_and_base(home.path(), root.path())->channel, "flatpak");
  TempDir bare, none;
  EXPECT_FALSE(detect_channel_and_base(bare.path(), none.path()));
  const Detection d = detect(bare.path(), none.path());
  EXPECT_FALSE(d.installed);
  EXPECT_FALSE(d.running) << "no running check without an installation";
  EXPECT_EQ(to_json(d).dump(),
            R"({"installed":false,"channel":null,"running":false,"profile_path":null,"extension_installed":false,"extension_version":null})");
}

TEST(MailClientDetect, WhichProfileTheIniNames) {
  TempDir base;
  struct Case {
    const char* what;
    const char* ini;
    std::optional<fs::path> want;
  };
  const Case cases[] = {
      {"install default over the flagged profile", "[Install4F96]\nDefault=inst.default\n[Profile0]\nPath=a\n[Profile1]\nPath=b\nDefault=1\n",
       base.path() / "inst.default"},
      {"the flagged profile", "[Profile0]\nPath=a\n[Profile1]\nPath=b\nDefault=1\n", base.path() / "b"},
      {"the first profile", "[Profile0]\nPath=a\n[Profile1]\nPath=b\n", base.path() / "a"},
      {"keys outside sections and in General", "Path=x\n[General]\nDefault=1\nPath=y\n[Profile0]\nPath=a\n", base.path() / "a"},
      {"an absolute path", "[Profile0]\nPath=/srv/mail/p\n", fs::path("/srv/mail/p")},
      {"no profile", "[General]\nStartWithLastProfile=1\n", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(base.path() / "profiles.ini", c.ini);
    EXPECT_EQ(resolve_profile_base(base.path()), c.want) << c.what;
  }
}

TEST(MailClientDetect, TheAddOnInTheProfile) {
  TempDir p;
  EXPECT_EQ(installed_extension_version(p.path()), std::nullopt);
  write_file(p.path() / "extensions" / std::string(kAddonId) / "manifest.json", R"({"version": 3})");
  EXPECT_EQ(installed_extension_version(p.path()), std::nullopt);
  write_file(p.path() / "extensions" / std::string(kAddonId) / "manifest.json", R"({"version": "1.2"})");
  EXPECT_EQ(installed_extension_version(p.path()), "1.2");
}

}  // namespace
}  // namespace quillmere::mail_client
