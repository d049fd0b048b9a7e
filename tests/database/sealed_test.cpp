// Sealed databases: what a plain engine sees of them, the vault's part (locked, wrong key,
// lock), and a password change. The plain engine here is the system's libsqlite3, linked into
// this test beside the layer's own engine.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "crypto/auth_store.h"
#include "crypto/key_cache.h"
#include "crypto/keyring.h"
#include "crypto/password.h"
#include "crypto/rekey.h"
#include "crypto/rekey_registry.h"
#include "crypto/secret_store.h"
#include "crypto/vault.h"
#include "database/database.h"
#include "database/sealed_databases.h"
#include "support/password_account.h"
#include "support/temp_dir.h"

namespace quillmere::database {
namespace {

namespace fs = std::filesystem;

// Each test writes through a Database and then examines the file from outside it: as raw bytes,
// through the system's sqlite3, through the process's open descriptors, or through a Connection
// opened directly under a derived key. A Database is driven through run(), whose result the
// helpers wait for with get(), so a helper that returns has finished its work on the file. The
// master key lives in a process-wide vault that must be unlocked before a sealed file is opened.
// The password-change tests also use process-wide registries of sealed files and re-key
// participants, and clear their entries afterwards.
constexpr std::string_view kContent = "the spare key is under the third flower pot";

// What the system's plain engine makes of a file: the schema's table names, or its error text.
std::string plain_engine_reads(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string seen;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 gives back a handle even when it fails, so the error text can be read from
    // it and the handle must still be closed below.
    seen = "open failed: " + std::string(sqlite3_errmsg(db));
  } else {
    sqlite3_stmt* stmt = nullptr;
    // SQLite does not read the file's header when it opens it. A file that is no database is
    // noticed here, when the schema is loaded, so a sealed file gives "error: ..." and not "open
    // failed: ...".
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master ORDER BY name", -1, &stmt, nullptr) != SQLITE_OK) {
      seen = "error: " + std::string(sqlite3_errmsg(db));
    } else {
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) seen += std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + ",";
      // The loop ends on any code but SQLITE_ROW. Only SQLITE_DONE means that the list is whole;
      // otherwise the names gathered so far are replaced by the error.
      if (rc != SQLITE_DONE) seen = "error: " + std::string(sqlite3_errmsg(db));
    }
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // statement is still alive. Finalizing the null left by a failed prepare does nothing.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return seen;
}

// Whether this process holds an open descriptor of the file.
bool process_has_open(const fs::path& path) {
  // The links under /proc/self/fd hold resolved paths, so the wanted path is resolved too.
  // canonical throws when the file does not exist, so callers must ask about an existing file.
  const fs::path wanted = fs::canonical(path);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Another thread may close a descriptor between the listing and this read. The error_code form
    // then returns an empty path, which matches nothing, instead of throwing.
    if (fs::read_symlink(entry.path(), ec) == wanted) return true;
  }
  return false;
}

// Each call draws new bytes, so two calls stand for two unrelated instances.
crypto::MasterKey random_key() {
  std::array<std::uint8_t, crypto::kKeySize> bytes;
  crypto::secure_random(bytes.data(), bytes.size());
  return crypto::MasterKey(crypto::KeyView(bytes));
}

// The name is part of the key derivation, so a file written with these options opens under a
// derived key only if that key was made for "journal". The two tables put the same text into an
// ordinary table and into a full-text index, so that both kinds of storage are covered.
DatabaseOptions journal(const fs::path& path, Sealing sealing = Sealing::kSealed) {
  return {.name = "journal",
          .path = path,
          .sealing = sealing,
          .migrations = {sql_migration("create entries", "CREATE TABLE private_entries(body TEXT);"
                                                         "CREATE VIRTUAL TABLE entry_words USING fts5(body);")}};
}

// Both inserts run in one transaction, and the first that fails ends it with its error. The
// closure owns a copy of the text, so it does not lean on the lifetime of the caller's view.
Status write_entry(Database& db, std::string_view body) {
  return db
      .run([body = std::string(body)](Connection& c) -> Status {
        return c.transaction([&](Connection& t) -> Status {
          for (auto sql : {"INSERT INTO private_entries VALUES (?)", "INSERT INTO entry_words VALUES (?)"}) {
            if (auto r = t.execute(sql, body); !r) return fail(r.error());
          }
          return {};
        });
      })
      .get();
}

// Joins the entries with a bar, so two entries read as "first|only in the log". An aggregate gives
// one row even for an empty table, so "no row" is not the answer for a table without entries.
Result<std::string> read_entries(Database& db) {
  return db
      .run([](Connection& c) -> Result<std::string> {
        auto rows = c.query("SELECT group_concat(body, '|') FROM private_entries");
        if (!rows) return fail(rows.error());
        if (!*rows->step()) return fail("no row");
        return rows->column_text(0);
      })
      .get();
}

// Gives each test its own data folder and the process-wide vault under a fresh random key. A test
// changes the key its databases see by calling unlock or lock on that same vault.
class SealedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_ = crypto::init_global_vault();
    vault_->unlock(random_key());
  }
  // The vault outlives the test, so it is locked here to keep this test's key from reaching the
  // next one. This happens before the data folder, a member, is destroyed.
  void TearDown() override { vault_->lock(); }
  const fs::path& data() const { return data_.data(); }

  testing::TempDataDir data_;
  std::shared_ptr<crypto::MasterKeyVault> vault_;
};

TEST_F(SealedTest, APlainEngineFindsNeitherContentNorSchemaInASealedFile) {
  struct Case {
    Sealing sealing;
    bool readable;
  };
  // The plain case is the control: the same searches must succeed there, which shows that finding
  // nothing in the sealed file is due to the sealing and not to a search that could not match.
  for (const Case& c : {Case{Sealing::kPlain, true}, Case{Sealing::kSealed, false}}) {
    const fs::path path = data() / (c.readable ? "plain" : "sealed") / "journal.db";
    Database db(journal(path, c.sealing));
    ASSERT_TRUE(write_entry(db, kContent));
    // While open, the write-ahead log holds the changes: it is sealed as well.
    const std::string log = testing::read_file(path.string() + "-wal");
    EXPECT_EQ(log.find(kContent) != std::string::npos, c.readable);
    // Closing folds the log into the main file and removes it. Without this step the bytes read
    // next could lack the entry, and the plain case would fail.
    ASSERT_TRUE(db.close().get());
    EXPECT_FALSE(fs::exists(path.string() + "-wal"));

    const std::string bytes = testing::read_file(path);
    // Besides the entry itself, the list covers table names, the SQL text kept in the schema
    // table, and the header string that opens an ordinary SQLite file.
    for (std::string_view word : {kContent, std::string_view("private_entries"), std::string_view("CREATE TABLE"),
                                  std::string_view("entry_words"), std::string_view("SQLite format 3")}) {
      EXPECT_EQ(bytes.find(word) != std::string::npos, c.readable) << word;
    }
    const std::string seen = plain_engine_reads(path);
    if (c.readable) {
      // The comma that plain_engine_reads puts after each name is part of the search, so a longer
      // name that merely starts with private_entries does not match.
      EXPECT_NE(seen.find("private_entries,"), std::string::npos) << seen;
    } else {
      EXPECT_EQ(seen, "error: file is not a database");
    }
    // The Database was closed above and opens again on demand. Reading the entry back shows that
    // the unreadable file is still whole for the holder of the key.
    auto back = read_entries(db);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, kContent);
  }
}

TEST_F(SealedTest, OurConnectionIsTheEncryptingEngineThePlainOneIsNot) {
  Database db(journal(data() / "journal.db"));
  auto version = db.run([](Connection& c) -> Result<std::string> {
                     auto rows = c.query("PRAGMA cipher_version");
                     if (!rows) return fail(rows.error());
                     if (!*rows->step()) return fail("no cipher_version");
                     return rows->column_text(0);
                   }).get();
  ASSERT_TRUE(version) << version.error();
  // The exact text pins the engine that is linked in, so moving to another release of it means
  // changing this line.
  EXPECT_EQ(*version, "4.5.5 community");

  // The plain engine in the same process is another copy with another version, and knows no
  // such pragma: neither copy bound to the other's functions.
  EXPECT_STRNE(sqlite3_libversion(), "3.42.0");
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &plain), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(plain, "PRAGMA cipher_version", -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(plain);
}

TEST_F(SealedTest, ALockedVaultOpensNothingAndALockClosesTheFile) {
  const fs::path path = data() / "journal.db";
  Database db(journal(path));
  ASSERT_TRUE(write_entry(db, "before the lock"));
  ASSERT_TRUE(db.is_open());
  ASSERT_TRUE(process_has_open(path));

  // Keep the key to unlock again.
  crypto::MasterKey key;
  // The vault shows its key only inside the callback, so the test makes its own MasterKey from the
  // view before lock() is called.
  ASSERT_TRUE(vault_->with_master_key([&](crypto::KeyView k) { key = crypto::MasterKey(k); }));
  vault_->lock();
  // Nothing waits between the lock and these checks: by the time lock() returns, the database must
  // be closed and its descriptor gone.
  EXPECT_FALSE(db.is_open());
  EXPECT_FALSE(process_has_open(path));
  auto locked = read_entries(db);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), crypto::instance_locked_message());
  // The refused read must not have opened the file on its way to the error.
  EXPECT_FALSE(process_has_open(path));

  vault_->unlock(std::move(key));
  // The same Database object serves again after the unlock; it need not be built anew.
  EXPECT_EQ(read_entries(db), "before the lock");
}

TEST_F(SealedTest, AWrongKeyIsRefusedInWordsAndTheFileStaysAsItWas) {
  const fs::path path = data() / "journal.db";
  {
    // The inner scope ends the Database before the bytes are taken, so that a later merge of its
    // log cannot change the file and spoil the comparison.
    Database db(journal(path));
    ASSERT_TRUE(write_entry(db, kContent));
  }
  const std::string before = testing::read_file(path);

  vault_->unlock(random_key());  // another instance's key
  Database db(journal(path));
  auto wrong = read_entries(db);
  ASSERT_FALSE(wrong);
  // Under a wrong key the engine cannot tell a sealed file from random bytes, so the message has
  // to name both possibilities.
  EXPECT_EQ(wrong.error(), "Database journal: " + path.string() +
                               " cannot be read with this key: it is sealed under another key, or it is not a database.");
  Database as_plain(journal(path, Sealing::kPlain));
  auto plain = read_entries(as_plain);
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().find("is not a database (or it is sealed)"), std::string::npos) << plain.error();
  // Comparing inside EXPECT_TRUE keeps a failure to one short message; EXPECT_EQ would print the
  // bytes of both files.
  EXPECT_TRUE(testing::read_file(path) == before) << "the file changed";
}

TEST(DatabaseKeyTest, EachDatabaseAndMasterKeyGivesItsOwnKey) {
  const crypto::MasterKey a = random_key();
  const crypto::MasterKey b = random_key();
  // The bytes are copied into a vector because the view belongs to the derived key, which ends
  // with the lambda.
  auto key = [](const crypto::MasterKey& m, std::string_view name) {
    const DatabaseKey derived = derive_database_key(m.view(), name);
    return std::vector<std::uint8_t>(derived.view().begin(), derived.view().end());
  };
  // Derivation must be repeatable, or a file could not be opened a second time. The next checks
  // vary the name and the master key one at a time, and the last rules out handing on the master
  // key itself.
  EXPECT_EQ(key(a, "tasks"), key(a, "tasks"));
  EXPECT_NE(key(a, "tasks"), key(a, "memory"));
  EXPECT_NE(key(a, "tasks"), key(b, "tasks"));
  EXPECT_NE(key(a, "tasks"), std::vector<std::uint8_t>(a.view().begin(), a.view().end()));
}

// An instance with an account, so that a real password change runs over it.
class PasswordChangeTest : public testing::PasswordAccountTest {
 protected:
  // The registries are process-wide, so an entry left behind would take part in the next test's
  // password change. Not each test registers all three names, so removing an absent one has to be
  // harmless.
  void TearDown() override {
    PasswordAccountTest::TearDown();
    unregister_sealed_database_files("archive");
    unregister_sealed_database_files("journal");
    crypto::unregister_rekey_participant("refusing");
  }
  // Opens the file directly under the key derived from `master`: its entries, or the error.
  Result<std::string> entries_under(const fs::path& path, std::string_view name, const crypto::MasterKey& master) {
    DatabaseKey key = derive_database_key(master.view(), name);
    // Goes round the vault and the Database class, so the result depends only on the given master
    // key and name. With create off, a missing file is an error and not a new, empty database.
    auto conn = Connection::open({.name = std::string(name), .path = path, .key = &key, .create = false});
    if (!conn) return fail(conn.error());
    auto rows = (*conn)->query("SELECT group_concat(body, '|') FROM private_entries");
    if (!rows) return fail(rows.error());
    if (!*rows->step()) return fail("no row");
    return rows->column_text(0);
  }
  // A re-key writes staging copies beside the originals. Whether the change succeeds or fails,
  // none with these endings may remain anywhere under the data folder.
  std::vector<fs::path> scratch_files() {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(data())) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".tmp") || name.ends_with(".qmrekey")) found.push_back(e.path());
    }
    return found;
  }
};

TEST_F(PasswordChangeTest, ReKeysOpenAndClosedDatabasesAndLeavesPlainOnesAlone) {
  const fs::path open_path = data() / "journal" / "journal.db";
  Database open_db(journal(open_path));
  ASSERT_TRUE(write_entry(open_db, kContent));
  ASSERT_TRUE(open_db.is_open());

  // A database kept on disk but not open in the process: its owner names its files.
  const fs::path closed_path = data() / "archive" / "a1.db";
  {
    DatabaseOptions options = journal(closed_path);
    // The name is changed along with the path, since the key follows the name: entries_under later
    // has to derive with "archive" to read this file.
    options.name = "archive";
    Database archive(std::move(options));
    ASSERT_TRUE(write_entry(archive, "archived entry"));
  }
  // With no Database alive for this file, the registration is what makes the change find it. The
  // callback is given the data folder and returns the paths below it.
  register_sealed_database_files("archive", [](const fs::path& data_dir) {
    return std::vector<fs::path>{data_dir / "archive" / "a1.db"};
  });
  const fs::path plain_path = data() / "plain.db";
  {
    Database plain(journal(plain_path, Sealing::kPlain));
    ASSERT_TRUE(write_entry(plain, "plain entry"));
  }
  const std::string plain_before = testing::read_file(plain_path);

  auto changed = crypto::change_master_key(keyring_, kOld, kNew);
  ASSERT_TRUE(changed) << changed.error();
  const crypto::MasterKey new_master = master_for(kNew);

  struct Case {
    fs::path path;
    const char* name;
    const char* entries;
  };
  // kContent views a string literal, so its data() ends in a null and can serve as a const char*.
  for (const Case& c : {Case{open_path, "journal", kContent.data()}, Case{closed_path, "archive", "archived entry"}}) {
    // Both halves are needed: refusal under the old key shows that the file was really re-sealed,
    // and the read under the new key shows that its content survived.
    auto under_old = entries_under(c.path, c.name, old_master_);
    ASSERT_FALSE(under_old) << c.name;
    EXPECT_NE(under_old.error().find("cannot be read with this key"), std::string::npos) << under_old.error();
    EXPECT_EQ(entries_under(c.path, c.name, new_master), c.entries) << c.name;
  }
  EXPECT_TRUE(testing::read_file(plain_path) == plain_before) << "the plain file changed";
  EXPECT_TRUE(scratch_files().empty());

  // The open database was closed for the change and reopens under the new key.
  EXPECT_FALSE(open_db.is_open());
  ASSERT_TRUE(write_entry(open_db, "after the change"));
  EXPECT_EQ(read_entries(open_db), std::string(kContent) + "|after the change");
}

TEST_F(PasswordChangeTest, ALogLeftBehindIsMergedBeforeTheFileIsReKeyed) {
  // The image a crash leaves: the file and its write-ahead log as they were while it was open.
  const fs::path path = data() / "journal" / "journal.db";
  const std::string log_path = path.string() + "-wal";
  std::string file_image, log_image;
  {
    Database db(journal(path));
    ASSERT_TRUE(write_entry(db, "first"));
    ASSERT_TRUE(write_entry(db, "only in the log"));
    // Both images are taken while the database is open, when the latest commits may be in the log
    // alone.
    file_image = testing::read_file(path);
    log_image = testing::read_file(log_path);
  }
  // Leaving the scope merged and removed the log, so writing both images back restores the state
  // before that clean close.
  testing::write_file(path, file_image);
  testing::write_file(log_path, log_image);
  // An empty log would leave nothing to merge, and the test would no longer cover its case.
  ASSERT_FALSE(log_image.empty());
  register_sealed_database_files("journal", [](const fs::path& data_dir) {
    return std::vector<fs::path>{data_dir / "journal" / "journal.db"};
  });

  auto changed = crypto::change_master_key(keyring_, kOld, kNew);
  ASSERT_TRUE(changed) << changed.error();
  // A log sealed under the old key must not stay beside a file sealed under the new one.
  EXPECT_FALSE(fs::exists(log_path));
  EXPECT_EQ(entries_under(path, "journal", master_for(kNew)), "first|only in the log");
}

TEST_F(PasswordChangeTest, AChangeThatFailsLeavesTheDatabaseUnderTheOldKey) {
  const fs::path path = data() / "journal" / "journal.db";
  Database db(journal(path));
  ASSERT_TRUE(write_entry(db, kContent));
  // Another store that fails after the database was re-sealed into its staging copy.
  testing::write_file(data() / "other.bin", "x");
  // collect names a file that exists, written just above, so that reseal is called and can refuse
  // the whole change.
  crypto::register_rekey_participant(
      {.name = "refusing",
       .collect = [](const fs::path& d) { return std::vector<fs::path>{d / "other.bin"}; },
       .reseal = [](const fs::path&, std::string_view, crypto::KeyView, crypto::KeyView) -> Result<std::string> {
         return fail("refused");
       }});
  // Closed first: closing merges the log into the file, which changes its bytes.
  ASSERT_TRUE(db.close().get());
  const std::string before = testing::read_file(path);

  auto changed = crypto::change_master_key(keyring_, kOld, kNew);
  ASSERT_FALSE(changed);
  EXPECT_TRUE(testing::read_file(path) == before) << "the file changed";
  EXPECT_EQ(entries_under(path, "journal", old_master_), kContent);
  EXPECT_TRUE(scratch_files().empty());
  // A new write after the failure shows that the database still opens, and that the vault's key
  // still fits the file.
  ASSERT_TRUE(write_entry(db, "still working"));
  EXPECT_EQ(read_entries(db), std::string(kContent) + "|still working");
}

}  // namespace
}  // namespace quillmere::database
