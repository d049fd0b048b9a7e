#include "fsio/file_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::fsio {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDir;
using quillmere::testing::write_file;

FaultPlan plan(FaultPoint point, int skip = 0, std::string path_contains = {}, bool crash = false) {
  return FaultPlan{point, skip, std::move(path_contains), crash};
}

// The files in `dir` other than `target`: what a replace left behind.
std::vector<std::string> leftovers(const fs::path& dir, const fs::path& target) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != target.filename()) names.push_back(e.path().filename().string());
  return names;
}

TEST(TempPath, NamesFollowTheirRule) {
  struct Case {
    const char* target;
    TempNaming naming;
    const char* expected;
  };
  const Case cases[] = {
      {"user/settings/auth.json", TempNaming::kExtensionQmtmp, "user/settings/auth.jsonqmtmp"},
      {"secrets.enc", TempNaming::kExtensionQmtmp, "secrets.encqmtmp"},
      {"notes", TempNaming::kExtensionQmtmp, "notes.qmtmp"},
      {"archive.tar.gz", TempNaming::kExtensionQmtmp, "archive.tar.gzqmtmp"},
      {"dir/.hidden", TempNaming::kExtensionQmtmp, "dir/.hidden.qmtmp"},
      {"dir/config.json", TempNaming::kDotTmp, "dir/config.json.tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(temp_path_for(c.target, c.naming), fs::path(c.expected)) << c.target;
  }
}

// The permission bits of an entry (not following a link).
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A permissive umask for the test's lifetime, as a host that never set one would have.
struct OpenUmask {
  mode_t old = ::umask(022);
  ~OpenUmask() { ::umask(old); }
};

TEST(CreatePrivateDirs, NewFoldersAreOwnerOnlyWhateverTheUmaskAndOldOnesKeepTheirMode) {
  TempDir dir;
  OpenUmask umask;
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0755));
  ASSERT_FALSE(create_private_dirs(shared / "a" / "b"));
  EXPECT_EQ(mode_of(shared), 0755u);
  EXPECT_EQ(mode_of(shared / "a"), 0700u);
  EXPECT_EQ(mode_of(shared / "a" / "b"), 0700u);
  // The folders a write makes for its target are private the same way.
  ASSERT_TRUE(atomic_replace(shared / "c" / "d" / "f.json", "{}"));
  EXPECT_EQ(mode_of(shared / "c"), 0700u);
  EXPECT_EQ(mode_of(shared / "c" / "d"), 0700u);
}

TEST(CreatePrivateDirs, AnswersTheSystemErrorOrSuccess) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "there");
  fs::create_directory_symlink(dir.path() / "there", dir.path() / "to-there");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  struct Case {
    const char* relative;
    std::errc expected;  // std::errc{} for success
  };
  const Case cases[] = {
      {"there", std::errc{}},
      {"to-there/new", std::errc{}},
      {"fresh/with/trailing/", std::errc{}},
      {"file", std::errc::not_a_directory},
      {"file/below", std::errc::not_a_directory},
      {"dangling", std::errc::file_exists},
      {"dangling/below", std::errc::file_exists},
  };
  for (const auto& c : cases) {
    const fs::path target = dir.path() / c.relative;
    const std::error_code ec = create_private_dirs(target);
    if (c.expected == std::errc{}) {
      EXPECT_FALSE(ec) << c.relative << ": " << ec.message();
      EXPECT_TRUE(fs::is_directory(target)) << c.relative;
    } else {
      EXPECT_TRUE(ec == c.expected) << c.relative << ": " << ec.message();
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(create_parent_dirs(dir.path() / "file" / "x" / "y").error(),
            "Failed to create dir " + (dir.path() / "file" / "x").string() + ": Not a directory");
}

TEST(AtomicReplace, WritesWholeFileCreatesFoldersAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "a" / "b" / "auth.json";
  ASSERT_TRUE(atomic_replace(target, "first", TempNaming::kExtensionQmtmp));
  ASSERT_TRUE(atomic_replace(target, "second", TempNaming::kExtensionQmtmp));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(AtomicReplace, BareFileNameGoesThroughTheCurrentFolder) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  auto st = atomic_replace("notes", "text", TempNaming::kExtensionQmtmp);
  fs::current_path(old_cwd);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_file(dir.path() / "notes"), "text");
  EXPECT_TRUE(leftovers(dir.path(), "notes").empty());
}

// Each step of the replace fails once; the committed content must survive every failure
// except one after the rename, where the new content is already in place, whole.
TEST(AtomicReplace, InjectedFaultsNeverLoseOrTearTheTarget) {
  struct Case {
    FaultPoint point;
    const char* target_after;
    bool temp_left;
    const char* error_start;
  };
  const Case cases[] = {
      {FaultPoint::kShortWrite, "committed", true, "Failed to write temp file "},
      {FaultPoint::kFsync, "committed", true, "Failed to sync temp file "},
      {FaultPoint::kBeforeRename, "committed", true, "Failed to rename temp file to "},
      {FaultPoint::kAfterRename, "replacement bytes", false, "Failed to rename temp file to "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "secrets.enc";
    write_file(target, "committed");
    ScopedFault fault(plan(c.point));
    auto st = atomic_replace(target, "replacement bytes", TempNaming::kExtensionQmtmp);
    ASSERT_FALSE(st);
    EXPECT_TRUE(fault.fired());
    EXPECT_TRUE(st.error().starts_with(c.error_start)) << st.error();
    EXPECT_EQ(read_file(target), c.target_after) << st.error();
    EXPECT_EQ(leftovers(dir.path(), target).size(), c.temp_left ? 1u : 0u) << st.error();
  }
}

TEST(AtomicReplace, RealRenameFailureRemovesTheTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "auth.json";
  fs::create_directories(target / "occupied");  // a non-empty folder cannot be replaced by a file
  auto st = atomic_replace(target, "x", TempNaming::kExtensionQmtmp);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Failed to rename temp file to " + target.string() + ": ")) << st.error();
  EXPECT_TRUE(leftovers(dir.path(), target).empty());
}

// A link planted at a temporary name (the fixed names earlier versions used, where anyone who
// can write the folder could put one) or at the target itself never redirects the write: the
// target becomes a plain file holding the bytes and whatever a link points at stays as it was.
TEST(AtomicReplace, LinksAtTheTemporaryNamesOrTheTargetAreNeverFollowed) {
  struct Case {
    const char* target;
    TempNaming naming;
    const char* planted;
  };
  const Case cases[] = {
      {"auth.json", TempNaming::kExtensionQmtmp, "auth.jsonqmtmp"},
      {"notes", TempNaming::kExtensionQmtmp, "notes.qmtmp"},
      {"SOUL.md", TempNaming::kDotTmp, "SOUL.md.tmp"},
      {"members.json", TempNaming::kDotTmp, "members.json.tmp"},
      {"link-target.json", TempNaming::kDotTmp, "link-target.json"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path folder = dir.path() / "ws";
    fs::create_directories(folder);
    const fs::path victim = dir.path() / "victim.txt";
    write_file(victim, "precious");
    fs::create_symlink(victim, folder / c.planted);
    const fs::path target = folder / c.target;
    auto st = atomic_replace(target, "new bytes", c.naming);
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(read_file(victim), "precious") << c.planted;
    EXPECT_FALSE(fs::is_symlink(target)) << c.planted;
    EXPECT_EQ(read_file(target), "new bytes") << c.planted;
  }
}

// Writers in two processes (or a second program) must not share a temporary file: each replace
// makes its own, so two at once never interleave their bytes in one temporary.
TEST(AtomicReplace, EachReplaceUsesItsOwnFreshTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "secrets.enc";
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    ScopedFault fault(plan(FaultPoint::kBeforeRename));
    ASSERT_FALSE(atomic_replace(target, "bytes " + std::to_string(i), TempNaming::kExtensionQmtmp));
  }
  const auto names = leftovers(dir.path(), target);
  ASSERT_EQ(names.size(), 3u);
  for (const auto& n : names) {
    EXPECT_TRUE(n.starts_with("secrets.enc.") && n.ends_with(".qmtmp")) << n;
  }
  // A folder reached through a link is written in its real place.
  const fs::path real = dir.path() / "real";
  fs::create_directories(real);
  fs::create_symlink(real, dir.path() / "via");
  ASSERT_TRUE(atomic_replace(dir.path() / "via" / "a.json", "x"));
  EXPECT_EQ(read_file(real / "a.json"), "x");
  EXPECT_TRUE(leftovers(real, real / "a.json").empty());
}

TEST(AtomicReplace, ConcurrentWritersOfOnePathAllSucceedAndOneWins) {
  TempDir dir;
  const fs::path target = dir.path() / "shared.json";
  std::vector<std::string> payloads;
  for (int i = 0; i < 8; ++i) payloads.push_back(std::string(64 * 1024, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!atomic_replace(target, payloads[i], TempNaming::kExtensionQmtmp)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string final_bytes = read_file(target);
  EXPECT_NE(std::find(payloads.begin(), payloads.end(), final_bytes), payloads.end());
  EXPECT_TRUE(leftovers(dir.path(), target).empty());
}

TEST(CreateNew, NeverReplacesAnExistingEntryAndLeavesNoTemporary) {
  TempDir dir;
  const fs::path target = dir.path() / "sub" / "a.txt";
  auto first = create_new(target, "one");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(*first);
  auto second = create_new(target, "two");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(*second);
  EXPECT_EQ(read_file(target), "one");
  // A dangling link is an entry too: nothing is created at the place it points to.
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "sub" / "link");
  auto through = create_new(dir.path() / "sub" / "link", "x");
  ASSERT_TRUE(through.has_value()) << through.error();
  EXPECT_FALSE(*through);
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 2);
}

TEST(CreateNew, AFaultLeavesNeitherTargetNorTemporary) {
  for (FaultPoint point : {FaultPoint::kShortWrite, FaultPoint::kFsync, FaultPoint::kBeforeRename}) {
    TempDir dir;
    ScopedFault fault(plan(point));
    auto created = create_new(dir.path() / "f", "bytes");
    EXPECT_FALSE(created.has_value()) << static_cast<int>(point);
    EXPECT_TRUE(fs::is_empty(dir.path())) << static_cast<int>(point);
  }
}

// The first free name gets the file; the taken ones (a file, a dangling link) keep what they
// were, and the bytes are written once however many names were tried.
TEST(CreateNewFirstFree, TakesTheFirstFreeNameAfterOneWrite) {
  TempDir dir;
  write_file(dir.path() / "a.txt", "old");
  fs::create_symlink(dir.path() / "elsewhere", dir.path() / "a1.txt");
  const auto name_for = [](int n) { return n == 0 ? std::string("a.txt") : "a" + std::to_string(n) + ".txt"; };
  int writes = 0;
  FaultPlan counting = plan(FaultPoint::kShortWrite);
  counting.lasting = true;
  counting.stall = [&] { ++writes; };
  {
    ScopedFault fault(counting);
    auto created = create_new_first_free(dir.path(), name_for, 5, "new");
    ASSERT_TRUE(created.has_value()) << created.error();
    ASSERT_TRUE(created->has_value());
    EXPECT_EQ(**created, dir.path() / "a2.txt");
  }
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(read_file(dir.path() / "a2.txt"), "new");
  EXPECT_EQ(read_file(dir.path() / "a.txt"), "old");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
  // Every name taken: nothing new, and no temporary left behind.
  auto none = create_new_first_free(dir.path(), name_for, 3, "more");
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(CreateNewFirstFree, AFaultLeavesNeitherTargetNorTemporary) {
  for (FaultPoint point : {FaultPoint::kShortWrite, FaultPoint::kFsync, FaultPoint::kBeforeRename}) {
    TempDir dir;
    ScopedFault fault(plan(point));
    auto created = create_new_first_free(dir.path(), [](int n) { return "f" + std::to_string(n); }, 3, "bytes");
    EXPECT_FALSE(created.has_value()) << static_cast<int>(point);
    EXPECT_TRUE(fs::is_empty(dir.path())) << static_cast<int>(point);
  }
}

TEST(Append, AddsAtTheEndAndAShortWriteKeepsWhatWasCommitted) {
  TempDir dir;
  const fs::path log = dir.path() / "logs" / "actions.log";
  ASSERT_TRUE(append(log, "one\n"));
  ASSERT_TRUE(append(log, "two\n"));
  {
    ScopedFault fault(plan(FaultPoint::kShortWrite));
    auto st = append(log, "three\n");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("Failed to append to ")) << st.error();
  }
  const std::string bytes = read_file(log);
  EXPECT_TRUE(bytes.starts_with("one\ntwo\n"));
  EXPECT_LT(bytes.size(), std::string("one\ntwo\nthree\n").size());
}

// The unsynced append writes like append (folders made, bytes at the end, faults reported) and
// leaves the sync to sync_file, whose own failure is reported too.
TEST(AppendUnsynced, AddsAtTheEndAndTheLaterSyncReportsItsFailure) {
  TempDir dir;
  const fs::path log = dir.path() / "audit" / "deep" / "ops.binl";
  ASSERT_TRUE(append_unsynced(log, "one\n"));
  ASSERT_TRUE(append_unsynced(log, "two\n"));
  EXPECT_EQ(read_file(log), "one\ntwo\n");
  EXPECT_TRUE(sync_file(log));
  {
    ScopedFault fault(plan(FaultPoint::kShortWrite));
    auto st = append_unsynced(log, "three\n");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("Failed to append to ")) << st.error();
  }
  {
    ScopedFault fault(plan(FaultPoint::kFsync));
    auto st = sync_file(log);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "Failed to sync " + log.string() + ": injected fault: fsync failure");
  }
  EXPECT_TRUE(read_file(log).starts_with("one\ntwo\n"));
  auto missing = sync_file(dir.path() / "none.binl");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to sync ")) << missing.error();
}

// The appender keeps its file open, so what matters is that bytes always reach the file the path
// names at the time of the append: after the file was replaced through a rename (a rewrite, a
// restore), removed, or a write to it failed.
TEST(UnsyncedAppender, AlwaysWritesToTheFileThePathNames) {
  TempDir dir;
  const fs::path log = dir.path() / "audit" / "ops.binl";
  UnsyncedAppender appender(log);
  ASSERT_TRUE(appender.append("one\n"));  // makes the folder and the file
  ASSERT_TRUE(appender.append("two\n"));
  EXPECT_EQ(read_file(log), "one\ntwo\n");

  const struct {
    const char* what;
    std::function<void()> change;
    std::string expected;  // the file's contents after the next append of "next\n"
  } cases[] = {
      {"replaced through a rename", [&] { ASSERT_TRUE(atomic_replace(log, "fresh\n")); }, "fresh\nnext\n"},
      {"removed", [&] { fs::remove(log); }, "next\n"},
      {"cut short in place", [&] { ASSERT_TRUE(truncate_file(log, 2)); }, "onnext\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(atomic_replace(log, "one\n"));
    ASSERT_TRUE(appender.append(""));  // takes up the file now at the path
    c.change();
    ASSERT_TRUE(appender.append("next\n")) << c.what;
    EXPECT_EQ(read_file(log), c.expected) << c.what;
  }
  {
    ScopedFault fault(plan(FaultPoint::kShortWrite));
    auto st = appender.append("torn\n");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().starts_with("Failed to append to " + log.string() + ": ")) << st.error();
  }
  const std::string before = read_file(log);
  ASSERT_TRUE(appender.append("after\n"));
  EXPECT_EQ(read_file(log), before + "after\n");
  EXPECT_TRUE(sync_file(log));
}

// The check made ahead of the append: a replacement it finds is handled as the append's own
// check handles it; one made by a writer of this process after it (under the path's lock) is
// found by the append, which checks again. A removal by someone who does not take the lock,
// after the check, falls in the window every check has: the bytes go to the file that was
// there, and the next append finds the new one.
TEST(UnsyncedAppender, ACheckAheadKeepsWhatTheAppendsCheckGives) {
  TempDir dir;
  const fs::path log = dir.path() / "ops.binl";
  UnsyncedAppender appender(log);
  appender.prepare();  // nothing open yet: nothing to check
  ASSERT_TRUE(appender.append("one\n"));
  appender.prepare();
  ASSERT_TRUE(appender.append("two\n"));
  EXPECT_EQ(read_file(log), "one\ntwo\n");

  const struct {
    const char* what;
    bool before_prepare;
    std::function<void()> change;
    std::string expected;  // the file's contents after the next append of "next\n"
  } cases[] = {
      {"replaced, then checked", true, [&] { ASSERT_TRUE(atomic_replace(log, "fresh\n")); }, "fresh\nnext\n"},
      {"removed, then checked", true, [&] { fs::remove(log); }, "next\n"},
      {"checked, then replaced under the lock", false, [&] { ASSERT_TRUE(atomic_replace(log, "fresh\n")); },
       "fresh\nnext\n"},
      {"checked, then written under the lock", false, [&] { ASSERT_TRUE(append(log, "other\n")); },
       "one\nother\nnext\n"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(atomic_replace(log, "one\n"));
    ASSERT_TRUE(appender.append(""));  // takes up the file now at the path
    if (c.before_prepare) c.change();
    appender.prepare();
    if (!c.before_prepare) c.change();
    ASSERT_TRUE(appender.append("next\n")) << c.what;
    EXPECT_EQ(read_file(log), c.expected) << c.what;
  }
  ASSERT_TRUE(atomic_replace(log, "one\n"));
  ASSERT_TRUE(appender.append(""));
  appender.prepare();
  fs::remove(log);  // without the lock, inside the window
  ASSERT_TRUE(appender.append("lost\n"));
  EXPECT_FALSE(fs::exists(log));
  ASSERT_TRUE(appender.append("found\n"));
  EXPECT_EQ(read_file(log), "found\n");
}

// A path the file system cannot even look up (here a link to itself) is reported as an error
// value, never thrown out of the module.
TEST(Append, UnresolvablePathIsAnErrorNotAnException) {
  TempDir dir;
  const fs::path loop = dir.path() / "loop.log";
  fs::create_symlink(loop.filename(), loop);
  Status st;
  EXPECT_NO_THROW(st = append(loop, "line\n"));
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().starts_with("Failed to append to " + loop.string() + ": ")) << st.error();
}

TEST(Fault, CrashStopsEveryLaterWriteAndOnlyMatchingPathsFire) {
  TempDir dir;
  const fs::path a = dir.path() / "a.txt";
  const fs::path b = dir.path() / "b.txt";
  ScopedFault fault(plan(FaultPoint::kBeforeRename, 1, "b.txt", /*crash=*/true));
  ASSERT_TRUE(atomic_replace(a, "a1"));  // other path: not counted
  ASSERT_TRUE(atomic_replace(b, "b1"));  // first match: skipped
  EXPECT_FALSE(atomic_replace(b, "b2"));  // second match: fires, process "dies"
  EXPECT_TRUE(fault.fired());
  EXPECT_FALSE(atomic_replace(a, "a2"));
  EXPECT_FALSE(append(a, "more"));
  EXPECT_FALSE(rewrite_in_place(a, "a3"));
  EXPECT_FALSE(rename_replace(b, a));
  EXPECT_FALSE(remove_file(a));
  EXPECT_EQ(read_file(a), "a1");
  EXPECT_EQ(read_file(b), "b1");
}

TEST(FaultFree, AfterTheScopeWritesWorkAgain) {
  TempDir dir;
  const fs::path a = dir.path() / "a.txt";
  {
    ScopedFault fault(plan(FaultPoint::kShortWrite, 0, "", /*crash=*/true));
    EXPECT_FALSE(rewrite_in_place(a, "x"));
  }
  ASSERT_TRUE(rewrite_in_place(a, "whole"));
  EXPECT_EQ(read_file(a), "whole");
}

TEST(ReadFile, ReturnsBytesOrNamesThePath) {
  TempDir dir;
  const fs::path p = dir.path() / "big.bin";
  std::string bytes(3 * 65536 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  write_file(p, bytes);
  auto got = fsio::read_file(p);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, bytes);
  auto missing = fsio::read_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Failed to read " + (dir.path() / "missing").string() + ": "));
}

}  // namespace
}  // namespace quillmere::fsio
