/*
 * Checks the registry that maps workspace ids to folders, mostly by comparing what its functions
 * return with the bytes left on disk. The fixture locks the vault while no account exists, which
 * keeps the file plain, so tests can also plant content by hand. The sealed case creates an
 * account and unlocks first, then locks again to see that reads come back empty and writes are
 * refused. The last test runs updates and rewrites of the file on two threads under a time limit.
 */
#include "workspace_v1/registry.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "crypto/encrypted_file.h"
#include "crypto/sealed_io_gate.h"
#include "workspace_v1/fixture.h"
#include "workspace_v1/marker.h"

namespace quillmere::workspace_v1 {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::write_file;
using testing::Instance;

// The type is generic, so the entry is an ordinary workspace; a test that needs the Home overrides
// the type afterwards.
WorkspaceMarker marker(std::string id, std::optional<std::string> name = std::nullopt) {
  WorkspaceMarker m;
  m.workspace_id = std::move(id);
  m.type = "generic";
  m.name = std::move(name);
  return m;
}

// Plain files while no account exists and the vault is locked, so the tests can read the bytes.
class Registry : public Instance {
 protected:
  void SetUp() override {
    Instance::SetUp();
    lock();
  }
};

TEST_F(Registry, FirstTouchWritesOneEntryAndRefreshKeepsOrder) {
  ASSERT_TRUE(touch_recent(located(), marker("a"), "/w/a"));
  auto first = read_file(registry_path(located()));
  // Pins the key order and the null name. The comparison stops where the access time begins, since
  // that differs in each run.
  EXPECT_TRUE(first.starts_with(R"({"version":1,"entries":[{"workspace_id":"a","last_known_path":"/w/a","name":null,"type":"generic","last_accessed":")"))
      << first;
  ASSERT_TRUE(touch_recent(located(), marker("b"), "/w/b"));
  // Touching a known id again updates its path, name and parent in place, so a stays ahead of b
  // although it was used last.
  auto m = marker("a", "Renamed");
  m.parent_workspace_id = "b";
  ASSERT_TRUE(touch_recent(located(), m, "/w/a2"));
  auto entries = read_recent(located());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].workspace_id, "a");
  EXPECT_EQ(entries[0].last_known_path, "/w/a2");
  EXPECT_EQ(entries[0].name, "Renamed");
  EXPECT_EQ(entries[0].parent_workspace_id, "b");
  EXPECT_EQ(entries[1].workspace_id, "b");
}

TEST_F(Registry, DuplicateIdsResolveToTheFirstAndRemovalDropsAll) {
  // Planted by hand to get two entries with one id. The other version number and the absent name
  // and type do not make the file unreadable.
  write_file(registry_path(located()),
             R"({"version":2,"entries":[{"workspace_id":"x","last_known_path":"/one","last_accessed":"1"},)"
             R"({"workspace_id":"x","last_known_path":"/two","last_accessed":"1"}]})");
  EXPECT_EQ(workspace_folder_by_id(located(), "x"), fs::path("/one"));
  EXPECT_EQ(resolve_workspace_path_sync(located(), "x"), "/one");
  ASSERT_TRUE(remove_from_registry(located(), "x"));
  EXPECT_TRUE(read_recent(located()).empty());
  // The rewrite puts version 1 where the planted file said 2.
  EXPECT_EQ(read_file(registry_path(located())), R"({"version":1,"entries":[]})");
}

TEST_F(Registry, AnUnreadableRegistryReadsEmptyAndIsNeverReplaced) {
  // The second entry lacks last_accessed. That one gap makes the whole file unreadable, so the
  // well-formed entry a is not returned either.
  const std::string damaged =
      R"({"version":1,"entries":[{"workspace_id":"a","last_known_path":"/w/a","last_accessed":"1"},{"workspace_id":"b","last_known_path":"/w/b"}]})";
  write_file(registry_path(located()), damaged);
  EXPECT_TRUE(read_recent(located()).empty());
  // A reader sees an empty list here, but a writer must tell a damaged file from an empty one.
  // Otherwise adding c would wipe out a and b.
  auto st = touch_recent(located(), marker("c"), "/w/c");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().find("Refusing to overwrite"), std::string::npos) << st.error();
  EXPECT_FALSE(remove_from_registry(located(), "a"));
  EXPECT_FALSE(update_workspace_last_known_path(located(), "a", "/elsewhere"));
  EXPECT_EQ(read_file(registry_path(located())), damaged);
}

TEST_F(Registry, SealedRegistryWhileLocked) {
  create_account();
  unlock();
  ASSERT_TRUE(touch_recent(located(), marker("a"), "/w/a"));
  EXPECT_TRUE(read_file(registry_path(located())).starts_with("QMENC1"));
  const std::string sealed = read_file(registry_path(located()));
  lock();
  EXPECT_TRUE(read_recent(located()).empty());
  // This lookup says that the vault is locked, while workspace_folder_by_id below calls the same
  // id unknown. Callers that must tell the two cases apart need this one.
  auto r = resolve_workspace_folder(located(), "a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Vault locked — workspace registry not readable yet.");
  auto by_id = workspace_folder_by_id(located(), "a");
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error(), "Unknown workspace_id: a");
  // Were this write let through, a list holding only b would replace the sealed one and a would be
  // lost.
  EXPECT_FALSE(touch_recent(located(), marker("b"), "/w/b"));
  EXPECT_EQ(read_file(registry_path(located())), sealed);
  unlock();
  ASSERT_EQ(read_recent(located()).size(), 1u);
  EXPECT_EQ(resolve_workspace_folder(located(), "a"), fs::path("/w/a"));
}

TEST_F(Registry, MovingAnEntry) {
  auto home = marker("h");
  home.type = "home";
  ASSERT_TRUE(touch_recent(located(), home, "/home/u/Quillmere"));
  ASSERT_TRUE(touch_recent(located(), marker("a"), "/w/a"));
  auto refused = update_workspace_last_known_path(located(), "h", "/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The Home workspace's path is immutable.");
  // Three outcomes are kept apart: an error for the Home, false when nothing changed because the
  // path is the same or the id is unknown, and true after a move.
  EXPECT_EQ(update_workspace_last_known_path(located(), "a", "/w/a"), false);
  EXPECT_EQ(update_workspace_last_known_path(located(), "zz", "/w/a"), false);
  EXPECT_EQ(update_workspace_last_known_path(located(), "a", "/w/b"), true);
  EXPECT_EQ(resolve_workspace_path_sync(located(), "a"), "/w/b");
  EXPECT_EQ(find_home_entry(located())->workspace_id, "h");
}

TEST_F(Registry, PathLookups) {
  ASSERT_TRUE(touch_recent(located(), marker("a"), "/home/u/Work"));
  auto entries = read_recent(located());
  // A trailing slash makes no difference, and a folder below a registered one is not a collision.
  EXPECT_TRUE(registry_path_collision(entries, "/home/u/Work/"));
  EXPECT_FALSE(registry_path_collision(entries, "/home/u/Work/sub"));
  EXPECT_TRUE(is_registered_workspace_path(located(), "/home/u/Work/src/a.txt"));
  // Paths are compared by whole components. Workshop begins with the letters of Work but does not
  // lie inside it.
  EXPECT_FALSE(is_registered_workspace_path(located(), "/home/u/Workshop"));
}

TEST_F(Registry, MarkerByIdNeedsAReadableMarker) {
  // The folder for the marker exists but the marker file does not, so the id resolves and the
  // failure comes from reading the marker.
  fs::create_directories(place("w/.quillmere"));
  ASSERT_TRUE(touch_recent(located(), marker("a"), place("w").string()));
  auto missing = read_marker_by_id(located(), "a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Workspace marker unreadable or missing: a");
  ASSERT_TRUE(persist_marker(located(), place("w"), marker("a", "W")));
  auto found = read_marker_by_id(located(), "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->second.name, "W");
  // The entry was stored without a name; once the marker has been persisted and read, the registry
  // shows its name as well.
  EXPECT_EQ(read_recent(located())[0].name, "W");
}

}  // namespace
}  // namespace quillmere::workspace_v1

namespace quillmere::workspace_v1 {
namespace {

// A password change holds the sealed-I/O gate and then rewrites the registry; registry updates
// running at the same time must take the gate before the file's writer lock, or the two wait on
// each other for ever.
TEST_F(Registry, UpdatesAndARekeyOfTheRegistryNeverDeadlock) {
  unlock();
  ASSERT_TRUE(touch_recent(located(), marker("a"), "/w/a"));
  // The work runs on its own thread so that the test thread can limit how long it waits.
  auto done = std::async(std::launch::async, [&] {
    std::thread updates([&] {
      for (int i = 0; i < 40; ++i) (void)touch_recent(located(), marker("b" + std::to_string(i % 3)), "/w/b");
    });
    for (int i = 0; i < 20; ++i) {
      // Held from the read to the write, so an update that waits for the gate cannot land in
      // between and be overwritten with older bytes. It is released at the end of each round,
      // which lets the other thread in.
      crypto::RekeyGuard rekey;
      auto bytes = crypto::read_encrypted_file(registry_path(located()));
      if (bytes) (void)crypto::write_encrypted_file(registry_path(located()), *bytes);
    }
    updates.join();
  });
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "registry updates and a rekey deadlocked";
    // Returning would not help, because the destructor of a future from std::async waits for its
    // task, and a deadlocked task would hang the program.
    std::abort();
  }
  // The entries are a plus b0, b1 and b2, since i % 3 yields three ids. A smaller number would
  // mean that a rewrite had dropped an update.
  EXPECT_EQ(read_recent(located()).size(), 4u);
}

}  // namespace
}  // namespace quillmere::workspace_v1
