#include "user/wipe.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "user_fixture.h"

namespace quillmere::user {
namespace {

namespace fs = std::filesystem;
using test::UserTest;

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(UserTest, WipeKeepsOnlyTheTrackedScaffolding) {
  const fs::path d = data_.data();
  write(d / "agents/.gitkeep", "");
  write(d / "agents/ivra/config.json", "{}");
  write(d / "system/providers/provider_registry.json", "{}");
  write(d / "system/providers/other.json", "{}");
  write(d / "user/settings/auth.json", "{}");
  write(d / "user/USER/PROFILE_DEFAULT.md", "me");
  fs::create_directories(d / "empty/deeper");

  // A link to a folder outside must go as a link; the folder it names keeps its contents.
  const fs::path outside = data_.root() / "outside";
  write(outside / "keep.txt", "mine");
  fs::create_directory_symlink(outside, d / "link-out");
  fs::create_symlink(outside / "keep.txt", d / "agents/file-link");

  ASSERT_TRUE(wipe_instance().has_value());
  EXPECT_EQ(tree(d), (std::vector<std::string>{"agents", "agents/.gitkeep", "system", "system/providers",
                                               "system/providers/provider_registry.json"}));
  EXPECT_EQ(read(outside / "keep.txt"), "mine");
  ASSERT_TRUE(wipe_instance().has_value());  // idempotent
  EXPECT_EQ(tree(d).size(), 5u);
}

TEST_F(UserTest, WipeOfADirectoryWithoutScaffoldingEmptiesIt) {
  write(data_.data() / "a/b/c.txt", "x");
  ASSERT_TRUE(wipe_instance().has_value());
  EXPECT_TRUE(fs::is_empty(data_.data()));
  EXPECT_TRUE(fs::exists(data_.data()));
}

// Reported as success before: the caller now learns which entries stayed.
TEST_F(UserTest, WipeReportsEntriesItCouldNotDelete) {
  const fs::path stuck = data_.data() / "stuck/file.txt";
  write(stuck, "x");
  write(data_.data() / "other.txt", "y");
  if (std::system(("chattr +i '" + stuck.string() + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the file system cannot mark a file immutable";
  auto wiped = wipe_instance();
  std::system(("chattr -i '" + stuck.string() + "'").c_str());
  ASSERT_FALSE(wiped.has_value());
  EXPECT_NE(wiped.error().find(stuck.string() + ": Operation not permitted (os error 1)"), std::string::npos)
      << wiped.error();
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(data_.data() / "other.txt"));
}

// A folder the wipe cannot open keeps its contents; that is an error to report, not a folder
// kept for a preserved file. Here the process runs out of descriptors a few levels down.
TEST_F(UserTest, WipeReportsFoldersItCouldNotOpen) {
  fs::path deep = data_.data();
  for (int i = 0; i < 8; ++i) deep /= "d";
  write(deep / "file.txt", "x");
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto wiped = wipe_instance_contents(data_.located());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  ASSERT_FALSE(wiped.has_value());
  EXPECT_NE(wiped.error().find("Too many open files (os error 24)"), std::string::npos) << wiped.error();
  EXPECT_TRUE(fs::exists(deep / "file.txt"));
  ASSERT_TRUE(wipe_instance_contents(data_.located()).has_value());  // with descriptors back, the rest goes
  EXPECT_TRUE(fs::is_empty(data_.data()));
}

TEST(QuotedList, EscapesQuotesAndBackslashes) {
  EXPECT_EQ(quoted_list({}), "[]");
  EXPECT_EQ(quoted_list({"a", "say \"hi\" \\o/"}), R"(["a", "say \"hi\" \\o/"])");
}

}  // namespace
}  // namespace quillmere::user
