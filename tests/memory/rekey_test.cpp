// A password change moves every agent's memory to the new key: the one open in the process and
// the ones only on disk.
#include <gtest/gtest.h>

#include "crypto/rekey.h"
#include "database/connection.h"
#include "database/database_key.h"
#include "memory/memory_database.h"
#include "support/password_account.h"

namespace quillmere::memory {
namespace {

namespace fs = std::filesystem;

class MemoryRekeyTest : public quillmere::testing::PasswordAccountTest {
 protected:
  void SetUp() override {
    PasswordAccountTest::SetUp();
    register_memory_files();
  }
  void TearDown() override {
    close_memory_databases();
    PasswordAccountTest::TearDown();
  }

  // The entry texts of the file opened directly under the key derived from `master`, or the error.
  Result<std::string> texts_under(const fs::path& path, const crypto::MasterKey& master) {
    database::DatabaseKey key = database::derive_database_key(master.view(), kMemoryDatabaseName);
    auto conn = database::Connection::open({.name = "memory", .path = path, .key = &key, .create = false});
    if (!conn) return fail(conn.error());
    auto rows = (*conn)->query("SELECT group_concat(text, '|') FROM entries");
    if (!rows) return fail(rows.error());
    if (!*rows->step()) return fail("no row");
    return rows->column_text(0);
  }
  Status write(std::string agent, std::string text) {
    return with_memory_store(located(), agent, [&](MemoryStore& s) -> Status {
      auto id = s.insert_entry({.kind = "fact", .text = text, .source_session = "s"});
      if (!id) return fail(id.error());
      return {};
    });
  }
};

TEST_F(MemoryRekeyTest, OpenAndClosedMemoriesMoveToTheNewKey) {
  ASSERT_TRUE(write("team/writer", "kept on disk"));
  forget_memory_database(located(), "team/writer");  // closed: only its file is left
  ASSERT_TRUE(write("a/b/c/d/e/f/g/h", "kept deep on disk"));  // nesting has no limit
  forget_memory_database(located(), "a/b/c/d/e/f/g/h");
  ASSERT_TRUE(write("ivra", "open in the process"));

  auto changed = crypto::change_master_key(keyring_, kOld, kNew);
  ASSERT_TRUE(changed) << changed.error();
  const crypto::MasterKey new_master = master_for(kNew);

  const std::pair<const char*, const char*> cases[] = {
      {"team/writer", "kept on disk"}, {"a/b/c/d/e/f/g/h", "kept deep on disk"}, {"ivra", "open in the process"}};
  for (const auto& [agent, text] : cases) {
    const fs::path path = memory_dir(located(), agent) / "memory.db";
    EXPECT_FALSE(texts_under(path, old_master_)) << agent;
    EXPECT_EQ(texts_under(path, new_master).value_or("unreadable"), text) << agent;
  }
  // The open one reopens under the new key on its next work.
  ASSERT_TRUE(write("ivra", "after the change"));
  auto all = with_memory_store(located(), "ivra", [](MemoryStore& s) { return s.counts_by_kind(); });
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ((*all)[0].second, 2);
}

}  // namespace
}  // namespace quillmere::memory
