/*
 * Checks the bridge token end to end by steering where it is stored: tests point XDG_DATA_HOME at
 * a temporary folder, call bridge_token(), and compare the returned optional with the file it
 * leaves on disk. Later calls must read that file back, even when eight threads ask at once. With
 * neither data variable set there is no root folder, and so no token.
 */
#include "office_bridge/token.h"

#include <sys/stat.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmere::office_bridge {
namespace {

using quillmere::testing::ScopedEnv;
using quillmere::testing::TempDir;

TEST(BridgeToken, MadeOnceOwnerOnlyAndKept) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  const mode_t old_mask = ::umask(0);  // a permissive umask must not widen the file
  auto first = bridge_token();
  ::umask(old_mask);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto file = tmp.path() / "onlyoffice/desktopeditors/sdkjs-plugins/{92E223CA-A616-4DE4-9470-C06939A8B3AC}/bridge_token";
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(quillmere::testing::read_file(file), *first);  // no line end
  // Compares whole optionals, so a failed second call would not pass as equal to the stored token.
  EXPECT_EQ(bridge_token(), first);
  // A removed file gives a fresh token next time; a blank one is replaced.
  std::filesystem::remove(file);
  auto second = bridge_token();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  quillmere::testing::write_file(file, " \n\t");
  auto third = bridge_token();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->size(), 64u);
  EXPECT_EQ(quillmere::testing::read_file(file), *third);
}

TEST(BridgeToken, CallersRacingForTheFirstTokenAllGetTheSameOne) {
  TempDir tmp;
  ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
  std::vector<std::optional<std::string>> got(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the vector is never resized while they run, so no
  // lock is needed.
  for (auto& g : got) threads.emplace_back([&g] { g = bridge_token(); });
  for (auto& t : threads) t.join();
  std::set<std::optional<std::string>> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), 1u);
  // Eight failed calls would also collapse to one distinct value, so the single entry must hold a
  // token.
  EXPECT_TRUE(*distinct.begin());
}

TEST(BridgeToken, NoDataHomeMeansNoToken) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_FALSE(user_plugins_root());
  EXPECT_FALSE(bridge_token());
  // A relative XDG_DATA_HOME is ignored, and the root falls back to .local/share under HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/dir");
  ScopedEnv home2("HOME", "/home/someone");
  EXPECT_EQ(user_plugins_root(), std::filesystem::path("/home/someone/.local/share/onlyoffice/desktopeditors/sdkjs-plugins"));
}

}  // namespace
}  // namespace quillmere::office_bridge
