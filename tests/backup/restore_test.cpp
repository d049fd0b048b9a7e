// Restoring a backup: all or nothing. Every refusal and every failure before the swap leaves the
// current instance exactly as it was, with nothing left beside it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "archive_fixture.h"
#include "backup/export.h"
#include "backup/manifest.h"
#include "backup/restore.h"
#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::backup {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::tree_of;
using test::write_zip;
using Tree = std::map<std::string, std::string>;

// Builds a valid manifest in which the entry list alone varies. Nothing ties that list to the
// zip's real members, which lets the refusal cases list files that are absent or altered.
std::string manifest_text(const std::vector<BackupManifestEntry>& entries) {
  BackupManifest manifest;
  manifest.app_version = "0.1.0";
  manifest.created_at = "2026-01-01T00:00:00+00:00";
  manifest.entries = entries;
  return *write_manifest_text(manifest);
}

// Size and hash are taken from the bytes given here. Storing other bytes under the same path makes
// an entry that fails its integrity check.
BackupManifestEntry entry_for(const std::string& path, const std::string& bytes) {
  return {path, bytes.size(), sha256_hex(bytes)};
}

// Gives each test a small current instance and a snapshot of it. restore() runs the core function
// and records the status, the progress and the hook calls, and expect_untouched() then compares
// the directory with the snapshot.
class RestoreTest : public ::testing::Test {
 protected:
  // The snapshot comes last so that it holds the three files, the lock included. The two top-level
  // folders "user" and "agents" matter for the fault tests, whose skip values count the moves of
  // these entries.
  void SetUp() override {
    put(data(), "user/settings/auth.json", "current account");
    put(data(), "agents/ava/config.json", "current agent");
    put(data(), ".quillmere.lock", "");
    before_ = tree_of(data());
  }
  layout::DataDir data() const { return dd_.located(); }
  // Kept beside the data directory, because the contents of that directory are what a restore
  // replaces.
  fs::path archive() const { return dd_.root() / "backup.zip"; }

  struct Run {
    Status status;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
    int replaced = 0;  // calls of the hook before the swap
  };
  // An empty path stands for the fixture's own archive. Both callbacks write into the local run by
  // reference, so they are valid just for the duration of this call.
  Run restore(bool confirm = true, const fs::path& from = {}) {
    Run run;
    run.status = restore_backup_core(
        from.empty() ? archive() : from, data(), confirm,
        [&](std::uint64_t done, std::uint64_t total) { run.events.emplace_back(done, total); },
        [&](const fs::path&) -> Status {
          ++run.replaced;
          // An empty Status means success and lets the swap go ahead.
          return {};
        });
    return run;
  }

  // The instance is as it was and nothing was left beside the data directory.
  void expect_untouched(const Run& run) {
    // Three things must hold: the tree equals the snapshot, the hook before the swap was never
    // reached, and no working folder beginning with ".QuillmereData" remains in the root.
    EXPECT_EQ(tree_of(data()), before_);
    EXPECT_EQ(run.replaced, 0);
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dd_.root())) beside.push_back(e.path().filename().string());
    for (const auto& name : beside) EXPECT_FALSE(name.starts_with(".QuillmereData")) << name;
  }

  quillmere::testing::TempDataDir dd_;
  Tree before_;
};

TEST_F(RestoreTest, RestoresTheArchivedInstanceInPlaceOfTheCurrentOne) {
  quillmere::testing::TempDataDir source;
  put(source.data(), "user/settings/auth.json", "archived account");
  put(source.data(), "user/SESSIONS/s1/messages.jsonl", std::string(3000, 'm'));
  put(source.data(), "agents/ivra/config.json", "archived agent");
  // Taken from the source, with the lock added by hand, because that file belongs to the target
  // directory and stays there through the swap.
  Tree expected = tree_of(source.data());
  expected[".quillmere.lock"] = "";
  // No progress callback is passed, and the cancel check always answers no.
  ASSERT_TRUE(create_backup_core(source.located(), archive(), {}, [] { return false; }));

  struct stat lock_before{}, lock_after{};
  ASSERT_EQ(::stat((data() / ".quillmere.lock").c_str(), &lock_before), 0);
  auto run = restore();
  ASSERT_TRUE(run.status) << run.status.error();
  // Whole trees are compared, so a surviving old file would show. "agents" exists on both sides,
  // and "agents/ava" must still be gone: the restore replaces folders and does not merge them.
  EXPECT_EQ(tree_of(data()), expected);
  EXPECT_FALSE(fs::exists(data() / "agents/ava"));
  // The running process's lock file is the same file, where it was.
  ASSERT_EQ(::stat((data() / ".quillmere.lock").c_str(), &lock_after), 0);
  // A new file of the same name would have another inode. A lock held on the old one would then no
  // longer keep out a process that opens the path.
  EXPECT_EQ(lock_after.st_ino, lock_before.st_ino);
  EXPECT_EQ(run.replaced, 1);
  // Two steps per entry, counted 1..2N against 2N.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> expected_events;
  // The source has three files, so the events run from (1, 6) to (6, 6).
  for (std::uint64_t i = 1; i <= 6; ++i) expected_events.emplace_back(i, 6);
  EXPECT_EQ(run.events, expected_events);
  for (const auto& e : fs::directory_iterator(dd_.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".QuillmereData")) << e.path();
}

TEST_F(RestoreTest, RefusalsLeaveTheInstanceUntouched) {
  const std::string good = "good bytes";
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> entries;  // empty: the archive is not written
    std::string error;
  };
  // Where "a" is sound and "b" is not, the failure comes after a good entry, and that one must not
  // survive either. "g00d bytes" has the same 10 bytes in length as the listed content, so the
  // hash has to catch it. The overlong member holds 10 + 1048576 bytes against a listed size of
  // 10.
  const std::vector<Case> cases = {
      {"no manifest", {{"agents/x", "x"}},
       "The archive carries no manifest — it is either corrupt or not a Quillmere backup. Refusing."},
      {"absolute path", {{"manifest.json", manifest_text({entry_for("a", good), entry_for("/etc/x", good)})}, {"a", good}},
       "Refusing the archive: the entry path \"/etc/x\" is not a safe relative path."},
      {"climbing path", {{"manifest.json", manifest_text({entry_for("a/../../x", good)})}},
       "Refusing the archive: the entry path \"a/../../x\" is not a safe relative path."},
      {"backslash", {{"manifest.json", manifest_text({entry_for("a\\b", good)})}},
       "Refusing the archive: the entry path \"a\\b\" is not a safe relative path."},
      {"missing member", {{"manifest.json", manifest_text({entry_for("a", good), entry_for("b", good)})}, {"a", good}},
       "The archive is missing the entry \"b\". Refusing."},
      {"altered bytes",
       {{"manifest.json", manifest_text({entry_for("a", good), entry_for("b", good)})}, {"a", good}, {"b", "g00d bytes"}},
       "Refusing the archive: the entry \"b\" failed its integrity check — the backup is damaged or altered, and "
       "nothing was restored."},
      {"longer than listed",
       {{"manifest.json", manifest_text({entry_for("a", good)})}, {"a", good + std::string(1 << 20, 'x')}},
       "Refusing the archive: the entry \"a\" failed its integrity check — the backup is damaged or altered, and "
       "nothing was restored."},
      {"newer format",
       {{"manifest.json", R"({"format_version": 3, "app_version": "9", "created_at": "x", "entries": []})"}},
       "This backup uses format version 3 which this build cannot read (up to 1). Update Quillmere first."},
  };
  // The cases share one data directory, so each also depends on the earlier refusals having left
  // it intact.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_zip(archive(), c.entries);
    auto run = restore();
    ASSERT_FALSE(run.status);
    EXPECT_EQ(run.status.error(), c.error);
    expect_untouched(run);
  }
  // An unsafe name is refused before any entry is read: no progress at all.
  write_zip(archive(), {{"manifest.json", manifest_text({entry_for("a", good), entry_for("../x", good)})}, {"a", good}});
  // The sound entry "a" is listed before the unsafe one, so checking names entry by entry while
  // unpacking would have reported progress for it.
  EXPECT_TRUE(restore().events.empty());
}

TEST_F(RestoreTest, ConfirmationAndArchiveErrors) {
  // The archive named here does not exist, yet the answer is about the confirmation: that is
  // checked before the file is opened. With confirm set, the same path gives the open error.
  auto unconfirmed = restore(false, dd_.root() / "does-not-exist.zip");
  EXPECT_EQ(unconfirmed.status.error(), "The restore requires an explicit confirmation.");
  expect_untouched(unconfirmed);
  auto missing = restore(true, dd_.root() / "does-not-exist.zip");
  EXPECT_EQ(missing.status.error(), "Failed to open the archive: No such file or directory");
  quillmere::testing::write_file(archive(), "plain text");
  auto not_zip = restore();
  EXPECT_TRUE(not_zip.status.error().starts_with("Not a valid backup archive: ")) << not_zip.status.error();
  expect_untouched(not_zip);
}

// Zero entries is a valid backup of nothing. The current files go, the lock file stays, and with 2
// * 0 steps there is nothing to report.
TEST_F(RestoreTest, EmptyManifestEmptiesTheInstanceWithoutEvents) {
  write_zip(archive(), {{"manifest.json", manifest_text({})}});
  auto run = restore();
  ASSERT_TRUE(run.status) << run.status.error();
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(tree_of(data()), (Tree{{".quillmere.lock", ""}}));
}

TEST_F(RestoreTest, FailuresAfterTheStartKeepTheCurrentInstanceWhole) {
  const std::string a = "archived a", b = "archived b";
  // Two top-level folders, "user" and "zz", so the swap has two entries to move in after the two
  // current ones have moved aside.
  write_zip(archive(), {{"manifest.json", manifest_text({entry_for("user/a", a), entry_for("zz/b", b)})},
                        {"user/a", a},
                        {"zz/b", b}});
  struct Case {
    std::string what;
    fsio::FaultPlan plan;
  };
  // A full swap makes four renames: 1 and 2 set "agents" and "user" aside, 3 and 4 bring in the
  // staged entries. skip = 1 therefore fails the second and skip = 3 the fourth. The first two
  // plans fail earlier, while the copy is still being staged.
  const Case cases[] = {
      {"a staged write fails", {.point = fsio::FaultPoint::kShortWrite, .path_contains = "zz"}},
      {"a staged sync fails", {.point = fsio::FaultPoint::kFsync, .path_contains = ".restore-"}},
      // The current entries move aside one by one: the second move fails and the first comes back.
      {"setting the instance aside fails", {.point = fsio::FaultPoint::kBeforeRename, .skip = 1}},
      // Both current entries are aside and the first staged one is in: the second fails.
      {"moving the staged copy in fails", {.point = fsio::FaultPoint::kBeforeRename, .skip = 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Run run;
    {
      // The fault lives in this inner block so that it is gone before the checks and the next
      // round. fired() confirms that the planned fault was hit.
      fsio::ScopedFault fault(c.plan);
      run = restore();
      EXPECT_TRUE(fault.fired());
    }
    ASSERT_FALSE(run.status);
    // expect_untouched() does not fit here, since the hook before the swap may already have run
    // when a rename fails.
    EXPECT_EQ(tree_of(data()), before_);
    for (const auto& e : fs::directory_iterator(dd_.root()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".QuillmereData")) << e.path();
  }
  // The same archive restores once no fault is set, so the failed attempts left nothing behind
  // that blocks a later one.
  auto run = restore();
  ASSERT_TRUE(run.status) << run.status.error();
  EXPECT_EQ(tree_of(data()), (Tree{{".quillmere.lock", ""}, {"user/a", a}, {"zz/b", b}}));
}

// The current entries move aside one by one; when the second move fails and so does moving the
// first back, that first entry stays in the set-aside folder, which the error names.
TEST_F(RestoreTest, AnEntryThatCannotBeMovedBackIsKeptAside) {
  const std::string a = "archived a";
  write_zip(archive(), {{"manifest.json", manifest_text({entry_for("user/a", a)})}, {"user/a", a}});
  Run run;
  {
    // With lasting set, renames go on failing after the first hit. The first one passes, the
    // second fails, and so does the attempt to undo the first. Without it the undo would succeed,
    // as in the test above.
    fsio::ScopedFault fault({.point = fsio::FaultPoint::kBeforeRename, .skip = 1, .lasting = true});
    run = restore();
  }
  ASSERT_FALSE(run.status);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dd_.root()))
    if (e.path().filename().string().starts_with(".QuillmereData.replaced-")) aside.push_back(e.path());
  // Exactly one folder must remain, and its path must be in the error, because that is how the
  // user finds the files that could not go back.
  ASSERT_EQ(aside.size(), 1u) << run.status.error();
  EXPECT_NE(run.status.error().find(aside[0].string()), std::string::npos) << run.status.error();
  // Every current file is still on disk, in the data directory or set aside.
  Tree kept = tree_of(data());
  // merge() adds the set-aside files that the data directory lacks. The union must equal the
  // snapshot, so no file was lost between the two places.
  kept.merge(tree_of(aside[0]));
  EXPECT_EQ(kept, before_);
}

TEST_F(RestoreTest, MigrationsKnowOnlyTheFirstFormat) {
  // Format 1 needs no migration and succeeds. The refusal of 2 has its own wording, separate from
  // the one given when a manifest is parsed.
  EXPECT_TRUE(run_migrations(1, data()));
  EXPECT_EQ(run_migrations(2, data()).error(), "Unsupported backup format version 2 (this build understands up to 1).");
}

}  // namespace
}  // namespace quillmere::backup
