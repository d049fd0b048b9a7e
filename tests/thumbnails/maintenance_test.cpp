// The maintenance pass and the purges over a cache folder laid out by hand.
#include <gtest/gtest.h>

#include "app/log_capture.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"
#include "thumbnails/cache.h"
#include "thumbnails/commands.h"
#include "thumbnails/fixture.h"
#include "thumbnails/maintenance.h"

namespace quillmere::thumbnails {
namespace {

using quillmere::testing::LogCapture;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// Each test gets its own data directory, the thumbnail commands in table_ and the path of that
// directory's cache folder. Most tests then lay out files and an index by hand, run a pass or
// purge, and compare the disk, the reloaded index and the write counter.
class ThumbnailMaintenance : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    {
      // The registration lives only inside this block, so it is over before a test runs its first
      // command.
      app::ModuleRegistration registration(table_, "thumbnails", {46});
      register_commands(table_);
    }
    // The folder is looked up here because env_, a member, is already in place by the time SetUp
    // runs. The assert stops the test before an error result would be dereferenced.
    auto root = thumb_cache_root();
    ASSERT_TRUE(root) << root.error();
    folder_ = *root;
  }
  // gtest destroys the fixture after TearDown, so an index snapshot still waiting is dealt with
  // while env_ exists and cannot spill into the next test.
  void TearDown() override { flush_pending_index(); }

  // A listed thumbnail of `source`.
  std::string listed(ThumbnailIndex& idx, int n, const std::string& source, std::uint64_t when = 100) {
    // The number becomes 16 zero-padded hex digits, so 1 gives 0000000000000001.png and different
    // numbers give different files. The same number used twice overwrites both file and entry.
    const std::string key = fmt::format("{:016x}.png", n);
    write_file(folder_ / key, "png");
    // Only the index in memory changes here; the caller must pass it to save_index before a pass
    // or purge can find the entry on disk.
    idx.entries[key] = {source, when};
    return key;
  }
  bool has(const std::string& name) const { return fs::exists(folder_ / name); }

  TempDataDir env_;
  fs::path folder_;
};

TEST_F(ThumbnailMaintenance, MissingFolderIsSuccessAndStaysMissing) {
  const fs::path gone = env_.root() / "no-cache";
  EXPECT_TRUE(run_maintenance(gone));
  EXPECT_FALSE(fs::exists(gone));
}

// Unlisted files and leftover temporaries go; the index, listed thumbnails and subfolders stay.
TEST_F(ThumbnailMaintenance, PassRemovesOrphansAndTemporaries) {
  ThumbnailIndex idx;
  const std::string a = listed(idx, 1, "/a.png"), b = listed(idx, 2, "/b.png");
  ASSERT_TRUE(save_index(folder_, idx));
  // The last name begins with the key of a listed thumbnail but is not that key, so a match on the
  // prefix alone would wrongly spare it. It is the fifth file in the count the log line reports.
  for (const char* junk : {"00000000000000ff.png", ".tmp.00000000000000aa.png", ".index.json.tmp", "notes.txt",
                           "0000000000000001.png.3f09a1c2b7de.tmp"})
    write_file(folder_ / junk, "junk");
  fs::create_directories(folder_ / "sub");
  LogCapture logs;
  // Read after save_index, so the difference checked below belongs to the pass alone.
  const auto writes = index_write_count();
  ASSERT_TRUE(run_maintenance(folder_));
  EXPECT_TRUE(logs.contains("Thumbnail maintenance: removing 5 orphaned file(s) from disk"));
  for (const char* junk : {"00000000000000ff.png", ".tmp.00000000000000aa.png", ".index.json.tmp", "notes.txt"})
    EXPECT_FALSE(has(junk)) << junk;
  EXPECT_TRUE(has(a));
  EXPECT_TRUE(has(b));
  EXPECT_TRUE(has("index.json"));
  EXPECT_TRUE(fs::is_directory(folder_ / "sub"));
  // The pass writes the index once although the entries come out equal to those saved before.
  EXPECT_EQ(index_write_count(), writes + 1);
  EXPECT_EQ(load_index(folder_), idx);
}

// Three stages share one folder: a pass with nothing to do, one with an entry whose file is gone,
// and one with more entries than the index may hold.
TEST_F(ThumbnailMaintenance, QuietPassWritesNothingGhostsAndExcessGo) {
  ThumbnailIndex idx;
  listed(idx, 1, "/a.png");
  const std::string gone = listed(idx, 2, "/b.png");
  ASSERT_TRUE(save_index(folder_, idx));
  {
    const auto writes = index_write_count();
    ASSERT_TRUE(run_maintenance(folder_));
    EXPECT_EQ(index_write_count(), writes);
  }
  // Deleting the file but not its entry makes the ghost that the next pass has to drop.
  fs::remove(folder_ / gone);
  {
    LogCapture logs;
    ASSERT_TRUE(run_maintenance(folder_));
    EXPECT_TRUE(logs.contains("Thumbnail maintenance: removing 1 ghost entries from index"));
    EXPECT_FALSE(load_index(folder_).entries.contains(gone));
  }
  ThumbnailIndex many;
  // Access times run from 1000 to 1599. With 500 entries kept, the 100 oldest (1000 to 1099) go,
  // so the smallest time left is 1100. Number 1, with time 1000, is among those dropped, and its
  // file must go too.
  for (int i = 0; i < 600; ++i) listed(many, i + 1, "/p" + std::to_string(i), 1000 + i);
  ASSERT_TRUE(save_index(folder_, many));
  ASSERT_TRUE(run_maintenance(folder_));
  const ThumbnailIndex kept = load_index(folder_);
  ASSERT_EQ(kept.entries.size(), 500u);
  for (const auto& [key, e] : kept.entries) EXPECT_GE(e.last_accessed, 1100u) << key;
  EXPECT_FALSE(has(fmt::format("{:016x}.png", 1)));
}

// A thumbnail whose entry still waits in the debounced snapshot is no orphan to the pass.
TEST_F(ThumbnailMaintenance, FreshThumbnailsAreNotTakenForOrphans) {
  const fs::path src = make_picture(env_.root() / "p.png", "-size 30x20 xc:red");
  auto made = get_or_create_thumbnail(src, 400);
  ASSERT_TRUE(made) << made.error();
  // No flush comes between making the thumbnail and the pass, so the pass meets the entry while it
  // may still be waiting to be written.
  ASSERT_TRUE(run_maintenance(folder_));
  EXPECT_TRUE(fs::exists(*made));
  EXPECT_EQ(load_index(folder_).entries.size(), 1u);
}

TEST_F(ThumbnailMaintenance, PurgeCacheDeletesRegularFilesOnly) {
  ThumbnailIndex idx;
  for (int i = 1; i <= 3; ++i) listed(idx, i, "/p");
  ASSERT_TRUE(save_index(folder_, idx));
  fs::create_directories(folder_ / "sub");
  write_file(env_.root() / "target.txt", "keep");
  fs::create_symlink(env_.root() / "target.txt", folder_ / "link");
  // Four is the three thumbnails plus index.json. The subfolder and the symlink are neither
  // counted nor removed, and the link's target outside the folder survives.
  EXPECT_EQ(ok("purge_thumbnail_cache"), 4);
  EXPECT_TRUE(fs::is_directory(folder_ / "sub"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link"));
  EXPECT_TRUE(fs::exists(env_.root() / "target.txt"));
  // A snapshot that was waiting lists only files that are gone: it is not written back.
  schedule_index_persist(folder_, idx);
  EXPECT_EQ(ok("purge_thumbnail_cache"), 0);
  // The flush settles the matter: without it, a missing index.json could just mean that the delay
  // had not yet run out.
  flush_pending_index();
  EXPECT_FALSE(has("index.json"));
}

// The agent's name must be a whole folder name right after an "agents" folder, at any depth of the
// path. So scout matches a.png and the nested c.png, but not scout2, which merely starts with the
// same letters.
TEST_F(ThumbnailMaintenance, PurgeAgentMatchesItsFolderOnly) {
  ThumbnailIndex idx;
  const std::string scout = listed(idx, 1, "/d/agents/scout/Files/a.png");
  const std::string scout2 = listed(idx, 2, "/d/agents/scout2/Files/b.png");
  const std::string deep = listed(idx, 3, "/d/agents/team/agents/scout/c.png");
  ASSERT_TRUE(save_index(folder_, idx));
  LogCapture logs;
  EXPECT_EQ(ok("purge_agent_thumbnails", {{"agentname", "scout"}}), 2);
  EXPECT_TRUE(logs.contains("Purged 2 thumbnails for agent scout"));
  EXPECT_FALSE(has(scout));
  EXPECT_FALSE(has(deep));
  EXPECT_TRUE(has(scout2));
  EXPECT_EQ(load_index(folder_).entries.size(), 1u);

  // Nothing selected: 0, and the index is not written.
  const auto writes = index_write_count();
  EXPECT_EQ(ok("purge_agent_thumbnails", {{"agentname", "nobody"}}), 0);
  EXPECT_EQ(index_write_count(), writes);

  // Selected entries whose files are gone: 0 deleted, but the entries leave the index.
  fs::remove(folder_ / scout2);
  LogCapture again;
  EXPECT_EQ(ok("purge_agent_thumbnails", {{"agentname", "scout2"}}), 0);
  EXPECT_TRUE(again.contains("Purged 0 thumbnails for agent scout2"));
  EXPECT_TRUE(load_index(folder_).entries.empty());
}

// An entry purged while a snapshot still waits does not come back with that snapshot.
TEST_F(ThumbnailMaintenance, PurgedEntriesDoNotReturnFromTheWaitingSnapshot) {
  // The picture lies in a real agent folder under the data directory, so its entry is recorded by
  // the normal path rather than written by hand.
  const fs::path agent_pic = make_picture(env_.data() / "agents" / "ava" / "Files" / "p.png", "-size 30x20 xc:red");
  auto made = get_or_create_thumbnail(agent_pic, 400);
  ASSERT_TRUE(made) << made.error();
  auto n = purge_thumbnails_for_agent("ava");
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1u);
  // Gives the snapshot from get_or_create_thumbnail its chance to be written; had the purge left
  // the entry in it, the entry would show up in the reload.
  flush_pending_index();
  EXPECT_TRUE(load_index(folder_).entries.empty());
  EXPECT_FALSE(fs::exists(*made));
}

TEST_F(ThumbnailMaintenance, PurgeSourceMatchesCanonicalOrExactText) {
  const fs::path src = make_picture(env_.root() / "pics" / "p.png", "-size 30x20 xc:red");
  fs::create_symlink(env_.root() / "pics", env_.root() / "alias");
  auto made = get_or_create_thumbnail(env_.root() / "alias" / "p.png", 400);
  ASSERT_TRUE(made) << made.error();
  // The thumbnail was asked for through the alias folder but is purged by the real path, so the
  // two texts differ and only resolving the link makes them match.
  ASSERT_TRUE(purge_thumbnails_for_source(src.string()));
  EXPECT_FALSE(fs::exists(*made));
  EXPECT_TRUE(load_index(folder_).entries.empty());

  // A deleted source matches only the text it was recorded under.
  ThumbnailIndex idx;
  const std::string exact = listed(idx, 1, "/gone/p.png");
  // Both texts name the same place, but nothing exists there to resolve, so this spelling is not
  // recognised as the purged one and its thumbnail stays.
  const std::string other = listed(idx, 2, "/gone/./p.png");
  ASSERT_TRUE(save_index(folder_, idx));
  ASSERT_TRUE(purge_thumbnails_for_source("/gone/p.png"));
  EXPECT_FALSE(has(exact));
  EXPECT_TRUE(has(other));
  // No match: the index is not written.
  const auto writes = index_write_count();
  ASSERT_TRUE(purge_thumbnails_for_source("/never/seen.png"));
  EXPECT_EQ(index_write_count(), writes);
}

}  // namespace
}  // namespace quillmere::thumbnails
