// The cache janitor: the reserve floor and the plan, the size walk, and sweeps over a real cache
// tree with the volume figures given by the test (cold entries go, hot ones, loose files and the
// SDK stay, nothing happens while a command or a terminal runs).
#include <gtest/gtest.h>

#include <future>

#include "shell/run.h"
#include "support/temp_dir.h"
#include "terminal/pty_registry.h"
#include "toolchain_env/toolchain_env.h"
#include "toolchain_hygiene/toolchain_hygiene.h"

namespace quillmere::toolchain_hygiene {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Decimal gigabytes, while the smallest reserve is a binary figure: 5368709120 is 5 * 1024^3.
constexpr std::uint64_t GB = 1000ULL * 1000 * 1000;

// A cache entry with one file of `bytes`, last written `age` ago.
void entry(const fs::path& dir, std::size_t bytes, std::chrono::hours age) {
  fs::create_directories(dir);
  testing::write_file(dir / "blob", std::string(bytes, 'x'));
  // Backdating has to follow the write, which sets the time to now. Only the file is aged; the
  // folder's own time stays fresh, so an entry counts as cold only if its age is read from the
  // files inside.
  fs::last_write_time(dir / "blob", fs::file_time_type::clock::now() - age);
}

TEST(Hygiene, FloorAndPlan) {
  // The floor is 5% of the volume, 10 GB of 200 GB. For 50 GB that would be 2.5 GB, so the fixed
  // minimum of 5 GiB applies.
  EXPECT_EQ(reserve_floor(200 * GB), 10 * GB);
  EXPECT_EQ(reserve_floor(50 * GB), 5368709120ULL);
  const FileTime now = std::chrono::system_clock::now();
  auto cold = [&](const char* p, std::uint64_t bytes, int days) { return HygieneEntry{p, now - days * 24h, bytes}; };
  // 160 GB: floor 8 GB, target 10 GB.
  std::vector<HygieneEntry> three = {cold("c", 5 * GB, 2), cold("a", 1 * GB, 4), cold("b", 1 * GB, 3)};
  // Oldest first, whatever the input order: 7 GB free plus a's 1 and b's 1 is 9, still short of
  // the target of 10, so c goes too.
  EXPECT_EQ(hygiene_plan(7 * GB, 160 * GB, three, now), (std::vector<fs::path>{"a", "b", "c"}));
  std::vector<HygieneEntry> two = {cold("a", 3 * GB, 3), cold("b", 5 * GB, 2)};
  // Removing a brings 7 GB to exactly 10 GB, which meets the target, so b stays although it is
  // cold as well.
  EXPECT_EQ(hygiene_plan(7 * GB, 160 * GB, two, now), (std::vector<fs::path>{"a"}));
  EXPECT_TRUE(hygiene_plan(8 * GB, 160 * GB, two, now).empty());       // exactly at the floor
  EXPECT_EQ(hygiene_plan(8 * GB - 1, 160 * GB, two, now).size(), 1u);  // one byte below
  // Written 23 hours ago is still hot, and so is a time in the future, even with nothing free. The
  // epoch time of an entry without files counts as cold.
  std::vector<HygieneEntry> hot = {{"h", now - 23h, GB}, {"f", now + 1h, GB}, {"e", FileTime{}, 0}};
  EXPECT_EQ(hygiene_plan(0, 160 * GB, hot, now), (std::vector<fs::path>{"e"}));
}

TEST(Hygiene, SizeWalkFollowsOnlyTheStartingLink) {
  testing::TempDir dir;
  entry(dir.path() / "t", 100, 48h);
  entry(dir.path() / "t" / "sub", 50, 30h);
  entry(dir.path() / "outside", 1000, 1h);
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "t" / "link");
  fs::create_directory_symlink(dir.path() / "t", dir.path() / "start");
  auto [bytes, mtime] = dir_size_and_mtime(dir.path() / "start");
  // 100 + 50 bytes. Following the inner link would add 1000 and also bring in a newer time, one
  // hour old instead of thirty.
  EXPECT_EQ(bytes, 150u);
  EXPECT_EQ(mtime, fs::file_time_type::clock::to_sys(fs::last_write_time(dir.path() / "t" / "sub" / "blob")));
  fs::create_directories(dir.path() / "empty");
  EXPECT_EQ(dir_size_and_mtime(dir.path() / "empty"), (std::pair<std::uint64_t, FileTime>{0, FileTime{}}));
  EXPECT_EQ(dir_size_and_mtime(dir.path() / "missing").first, 0u);
}

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override {
    // This call also creates the standard folders, so it comes before the tree is filled.
    root_ = *toolchain_env::toolchain_cache_root();
    entry(root_ / "gradle" / "cold", 1000, 72h);
    entry(root_ / "npm-cache" / "hot", 1000, 1h);
    entry(root_ / "go" / "pkg" / "mod" / "cold-mod", 500, 48h);
    // Thirty days old and the largest entry, so neither age nor size would spare it; only the rule
    // for the SDK does.
    entry(root_ / "android-sdk" / "platforms", 5000, 720h);
    testing::write_file(root_ / "pip" / "loose", "x");
    fs::last_write_time(root_ / "pip" / "loose", fs::file_time_type::clock::now() - 720h);
  }
  // 100 GB of which 1 GB is free: far below the floor, never restored.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> full(const fs::path&) {
    // The same figures come back after the removals, so a sweep that frees something still reports
    // restored as false.
    return std::pair{1 * GB, 100 * GB};
  }
  testing::TempDataDir data_;
  fs::path root_;
};

TEST_F(Sweep, RemovesColdRebuildableEntriesOnly) {
  auto v = sweep_once(&full);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->evictions_attempted);
  EXPECT_FALSE(v->restored);
  // The order is by age, 72 hours before 48, and the freed bytes are 1000 + 500.
  EXPECT_EQ(v->removed, (std::vector<fs::path>{root_ / "gradle" / "cold", root_ / "go" / "pkg" / "mod" / "cold-mod"}));
  EXPECT_EQ(v->bytes_freed, 1500u);
  EXPECT_TRUE(fs::exists(root_ / "npm-cache" / "hot"));
  EXPECT_TRUE(fs::exists(root_ / "android-sdk" / "platforms"));
  EXPECT_TRUE(fs::exists(root_ / "pip" / "loose"));
  EXPECT_TRUE(fs::exists(root_ / "go" / "pkg" / "mod"));  // the folder itself stays

  auto roomy = sweep_once([](const fs::path&) { return std::optional(std::pair{50 * GB, 100 * GB}); });
  ASSERT_TRUE(roomy);
  EXPECT_FALSE(roomy->evictions_attempted);
  EXPECT_EQ(roomy->reason, "no pressure — the volume sits above the reserve floor");
}

TEST_F(Sweep, NothingHappensWhileACommandOrATerminalRuns) {
  auto req = shell::parse_params_lenient({{"command", "sleep 30"}});
  auto run = shell::start_run(*req, "a", std::nullopt);
  ASSERT_TRUE(run);
  auto v = sweep_once(&full);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->reason, "skipped: a shell run is active");
  EXPECT_TRUE(v->removed.empty());
  ASSERT_TRUE(shell::stop_run(run->run_id, "a"));
  // The stopped run has to be finished off before the terminal starts; otherwise it could be what
  // makes the next sweep skip.
  ASSERT_TRUE(shell::run_to_completion(std::move(*run)));

  testing::ScopedEnv shell("SHELL", "/bin/sh");
  auto pty = terminal::spawn_pty_session(terminal::process_pty_state(), nullptr, std::nullopt, 80, 24);
  ASSERT_TRUE(pty) << pty.error();
  // A terminal gives the same reason text as a command, so the text does not tell which of the two
  // blocked the sweep.
  EXPECT_EQ(sweep_once(&full)->reason, "skipped: a shell run is active");
  EXPECT_TRUE(fs::exists(root_ / "gradle" / "cold"));
  terminal::pty_kill(*terminal::process_pty_state(), *pty);
  // The sweep directly after the kill goes ahead, so a killed terminal must stop counting as
  // active at once.
  EXPECT_TRUE(sweep_once(&full)->evictions_attempted);
}

TEST_F(Sweep, StatusCountsEachFolderOnce) {
  auto status = hygiene_status();
  ASSERT_TRUE(status);
  const auto& subdirs = (*status)["subdirs"];
  // The module folder lies inside go, so both rows show the same 500 bytes, but the total below
  // adds them once. The 1 in that sum is the loose file in pip.
  EXPECT_EQ(subdirs["go"]["bytes"], 500);
  EXPECT_EQ(subdirs["go/pkg/mod"]["bytes"], 500);
  EXPECT_FALSE(subdirs["android-sdk"]["evictable"]);
  EXPECT_EQ((*status)["cache_bytes"], 1000 + 1000 + 500 + 1 + 5000);
  EXPECT_EQ((*status)["policy"]["trigger"], "free space below the reserve floor");
}

}  // namespace
}  // namespace quillmere::toolchain_hygiene
