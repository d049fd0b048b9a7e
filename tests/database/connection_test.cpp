/*
 * Runs the connection layer against real database files in a temporary directory. The fixture
 * opens a fresh file for each of its tests, which then create their own tables and go through
 * prepare, query, execute or transaction. Results are read by stepping a statement and then
 * reading its columns, and failures are checked by searching the error text. The last test stands
 * outside the fixture because it needs opens that fail.
 */
#include "database/connection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>

#include "support/temp_dir.h"

namespace quillmere::database {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open({.name = "test", .path = dir_.path() / "test.db"});
    ASSERT_TRUE(opened) << opened.error();
    conn_ = std::move(*opened);
  }
  // Declared before conn_ so that it is destroyed after it: the connection goes away before the
  // directory holding its file.
  testing::TempDir dir_;
  std::unique_ptr<Connection> conn_;
};

TEST_F(ConnectionTest, OpensWithWriteAheadLogAndForeignKeys) {
  auto mode = conn_->prepare("PRAGMA journal_mode");
  // The first test asks whether the statement was prepared; the dereferenced step then tells
  // whether there is a row to read.
  ASSERT_TRUE(mode && *mode->step());
  EXPECT_EQ(mode->column_text(0), "wal");
  ASSERT_TRUE(conn_->exec_script("CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE child(parent INTEGER NOT NULL REFERENCES parent(id));"));
  // The parent table is empty, so 7 refers to nothing and the insert must fail.
  auto orphan = conn_->execute("INSERT INTO child(parent) VALUES (?)", 7);
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().find("FOREIGN KEY constraint failed"), std::string::npos) << orphan.error();
  EXPECT_NE(orphan.error().find("Database test"), std::string::npos) << orphan.error();
}

TEST_F(ConnectionTest, TheEngineIsBuiltWithWhatTheLayerReliesOn) {
  auto rows = conn_->prepare("PRAGMA compile_options");
  ASSERT_TRUE(rows);
  std::set<std::string> options;
  while (*rows->step()) options.insert(rows->column_text(0));
  // Each entry is compared as a whole string, value included: TEMP_STORE=1 would not satisfy
  // TEMP_STORE=2.
  for (const char* wanted : {"HAS_CODEC", "ENABLE_FTS5", "THREADSAFE=1", "TEMP_STORE=2", "DEFAULT_FOREIGN_KEYS",
                             "OMIT_LOAD_EXTENSION"}) {
    EXPECT_TRUE(options.contains(wanted)) << wanted;
  }
}

TEST_F(ConnectionTest, ValuesRoundTripInTheirColumnTypes) {
  // The column has no declared type, so SQLite stores each value as it was bound instead of
  // converting it to suit the column.
  ASSERT_TRUE(conn_->exec_script("CREATE TABLE v(x)"));
  // The explicit length keeps the bytes from the NUL onwards; built from the literal alone, the
  // string would stop after "a".
  const std::string with_nul("a\0b", 3);
  // One statement with seven parameters makes seven rows. 1 << 40 does not fit in 32 bits, so a
  // narrowed binding or read would show. The empty optional must arrive as NULL, just like
  // nullptr.
  ASSERT_TRUE(conn_->execute("INSERT INTO v VALUES (?), (?), (?), (?), (?), (?), (?)", std::int64_t{1} << 40, 2.5,
                             "text", Blob{with_nul}, Blob{""}, nullptr, std::optional<int>{}));
  auto rows = conn_->prepare("SELECT typeof(x), x FROM v ORDER BY rowid");
  ASSERT_TRUE(rows);
  struct Expected {
    const char* type;
    std::function<bool(const Statement&)> value;
  };
  // Listed in the order of the inserted values, which ORDER BY rowid gives back.
  const std::vector<Expected> expected = {
      {"integer", [](const Statement& s) { return s.column_int64(1) == (std::int64_t{1} << 40); }},
      {"real", [](const Statement& s) { return s.column_double(1) == 2.5; }},
      {"text", [](const Statement& s) { return s.column_text(1) == "text"; }},
      {"blob", [&](const Statement& s) { return s.column_blob(1) == with_nul; }},
      {"blob", [](const Statement& s) { return s.column_blob(1).empty(); }},  // empty, yet not NULL
      {"null", [](const Statement& s) { return s.is_null(1); }},
      {"null", [](const Statement& s) { return s.is_null(1); }},
  };
  for (const Expected& e : expected) {
    ASSERT_TRUE(*rows->step());
    EXPECT_EQ(rows->column_text(0), e.type);
    EXPECT_TRUE(e.value(*rows)) << e.type;
  }
  // No eighth row may follow the seven expected ones.
  EXPECT_FALSE(*rows->step());
}

TEST_F(ConnectionTest, PreparedStatementsAreReusedFromTheCache) {
  ASSERT_TRUE(conn_->exec_script("CREATE TABLE t(n INTEGER)"));
  // Taken as a baseline because opening the connection and creating the table may have compiled
  // statements already; only the growth from here counts.
  const std::int64_t before = conn_->statements_compiled();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(conn_->execute("INSERT INTO t(n) VALUES (?)", i));
  EXPECT_EQ(conn_->statements_compiled(), before + 1);
  auto insert = conn_->prepare("INSERT INTO t(n) VALUES (?)");
  ASSERT_TRUE(insert);
  EXPECT_EQ(insert->times_run(), 5);  // the same compiled statement, run five times before

  // While one is borrowed, the same text gets a second statement, and both run.
  auto again = conn_->prepare("INSERT INTO t(n) VALUES (?)");
  ASSERT_TRUE(again);
  // The loop stored 0 to 4, and these two runs add 10 and 11, so the table ends with 7 rows whose
  // sum is 31.
  ASSERT_TRUE(insert->bind_all(10) && insert->run());
  ASSERT_TRUE(again->bind_all(11) && again->run());
  auto count = conn_->query("SELECT count(*), sum(n) FROM t");
  ASSERT_TRUE(count && *count->step());
  EXPECT_EQ(count->column_int64(0), 7);
  EXPECT_EQ(count->column_int64(1), 0 + 1 + 2 + 3 + 4 + 10 + 11);
}

TEST_F(ConnectionTest, ABorrowedStatementComesBackClean) {
  ASSERT_TRUE(conn_->exec_script("CREATE TABLE t(n INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
  {
    // Bound to 2, the query matches 2 and 3. Only the first is read, so the statement goes back
    // with a row pending and its parameter still set.
    auto half_read = conn_->query("SELECT n FROM t WHERE n >= ? ORDER BY n", 2);
    ASSERT_TRUE(half_read && *half_read->step());
  }  // dropped mid-way, with a binding
  auto rows = conn_->prepare("SELECT n FROM t WHERE n >= ? ORDER BY n");
  ASSERT_TRUE(rows);
  // Reset and unbound: it starts over, and no row matches a NULL parameter.
  EXPECT_FALSE(*rows->step());
  // SQLite refuses to bind to a statement that was stepped since its last reset, so the reset has
  // to come before bind_all.
  rows->reset();
  ASSERT_TRUE(rows->bind_all(3));
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(rows->column_int64(0), 3);
}

TEST_F(ConnectionTest, RefusesTextThatIsNotExactlyOneStatement) {
  // Pairs each text with words its error must contain. The first two are valid SQL but hold two
  // statements and none; the third does not parse.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"SELECT 1; SELECT 2", "one statement at a time"},
      {"  -- only a comment", "holds no statement"},
      {"SELEC 1", "syntax error"},
  };
  for (const auto& [sql, words] : cases) {
    auto statement = conn_->prepare(sql);
    ASSERT_FALSE(statement) << sql;
    EXPECT_NE(statement.error().find(words), std::string::npos) << statement.error();
  }
  // A closing semicolon followed by blanks still counts as a single statement.
  EXPECT_TRUE(conn_->prepare("SELECT 1;  "));
}

TEST_F(ConnectionTest, TransactionCommitsOrRollsBackWhole) {
  ASSERT_TRUE(conn_->exec_script("CREATE TABLE t(n INTEGER UNIQUE)"));
  // Returning an empty Status commits, so 1 and 2 are in the table before the failing transaction
  // starts.
  ASSERT_TRUE(conn_->transaction([](Connection& c) -> Status {
    for (int i : {1, 2}) {
      if (auto r = c.execute("INSERT INTO t VALUES (?)", i); !r) return fail(r.error());
    }
    return {};
  }));
  auto failed = conn_->transaction([](Connection& c) -> Status {
    // This insert succeeds by itself; it is the row that shows whether the later failure undoes
    // the whole transaction.
    if (auto r = c.execute("INSERT INTO t VALUES (3)"); !r) return fail(r.error());
    if (auto r = c.execute("INSERT INTO t VALUES (1)"); !r) return fail(r.error());  // a duplicate
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_FALSE(conn_->in_transaction());
  // The inner query sorts the rows before they are joined. A 3 in the text would mean the failed
  // transaction left its first insert behind.
  auto rows = conn_->query("SELECT group_concat(n) FROM (SELECT n FROM t ORDER BY n)");
  ASSERT_TRUE(rows && *rows->step());
  EXPECT_EQ(rows->column_text(0), "1,2");
}

TEST_F(ConnectionTest, FullTextSearchRanksMatches) {
  ASSERT_TRUE(conn_->exec_script("CREATE VIRTUAL TABLE notes USING fts5(title, body)"));
  const std::vector<std::pair<const char*, const char*>> notes = {
      {"garden", "the tomatoes need water every morning"},
      {"kitchen", "tomatoes tomatoes tomatoes for the sauce"},
      {"car", "oil change due in spring"},
  };
  for (const auto& [title, body] : notes) ASSERT_TRUE(conn_->execute("INSERT INTO notes VALUES (?, ?)", title, body));
  // bm25 gives better matches lower numbers, so plain ascending order puts the best first. The
  // prefix tomato* matches "tomatoes" three times in the kitchen note and once in the garden note,
  // and not at all in the car note.
  auto hits = conn_->query("SELECT title FROM notes WHERE notes MATCH ? ORDER BY bm25(notes)", "tomato*");
  ASSERT_TRUE(hits) << hits.error();
  std::vector<std::string> titles;
  while (*hits->step()) titles.push_back(hits->column_text(0));
  EXPECT_EQ(titles, (std::vector<std::string>{"kitchen", "garden"}));
  // The inner quotes make this a phrase: both words must stand next to each other in that order.
  auto phrase = conn_->query("SELECT count(*) FROM notes WHERE notes MATCH ?", "\"oil change\"");
  ASSERT_TRUE(phrase && *phrase->step());
  EXPECT_EQ(phrase->column_int64(0), 1);
}

TEST(ConnectionOpen, RefusesALinkAtTheFileAndAFileThatIsNoDatabase) {
  testing::TempDir dir;
  testing::write_file(dir.path() / "junk.db", std::string(4096, 'x'));
  // The link's target does not exist, so following the link on open could create it; the last
  // check looks for exactly that.
  std::filesystem::create_symlink(dir.path() / "elsewhere.db", dir.path() / "link.db");
  auto junk = Connection::open({.name = "junk", .path = dir.path() / "junk.db"});
  ASSERT_FALSE(junk);
  EXPECT_NE(junk.error().find("is not a database"), std::string::npos) << junk.error();
  // The refused open must leave the file's bytes as they were.
  EXPECT_EQ(testing::read_file(dir.path() / "junk.db"), std::string(4096, 'x'));
  auto link = Connection::open({.name = "link", .path = dir.path() / "link.db"});
  ASSERT_FALSE(link);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.db"));
}

}  // namespace
}  // namespace quillmere::database
