/*
 * Checks that record_ingestion writes a batch of entities, relations, entries, vectors and the
 * session's watermark as one unit. Batches are built in memory, passed in through with_store, and
 * the tables are then counted by SQL. The first tests cover what is skipped or recognised as
 * already stored. The last two break the write, once with a trigger and once by killing a child
 * process, and accept only a complete batch or an empty database.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "database/connection.h"
#include "database/database_key.h"
#include "fixture.h"

namespace quillmere::memory {
namespace {

using testing::MemoryTest;

// Facts made here carry no vector, so they add no embeddings row.
BatchEntry fact(std::string text, std::vector<std::string> names = {}) {
  return BatchEntry{.kind = "fact", .text = std::move(text), .confidence = 0.9, .entity_names = std::move(names)};
}

// Holds the cases the counts rest on: Tom is named only by a relation, one fact spells "anna" in
// lower case, and the last fact is blank. Stored, it gives three entities, two relations and two
// entries.
IngestionBatch sample_batch() {
  IngestionBatch b;
  b.session_id = "s1";
  b.watermark = 6;
  b.entities = {{"Anna", "Person", "a gardener"}, {"Garden", "Place", ""}};
  b.relations = {{"Anna", "Garden", "tends", "Anna tends the garden", "2024-05-01"},
                 {"Anna", "Tom", "knows", "Anna knows Tom", std::nullopt}};
  b.entries = {BatchEntry{.kind = "qa_chunk",
                          .text = "User: Anna tends the garden every morning",
                          .entity_names = {"Anna", "Garden"},
                          .vector = std::vector<float>(kEmbeddingDims, 0.25f)},
               fact("Anna tends the garden every single morning before work", {"anna"}),
               fact("   ")};
  return b;
}

TEST_F(MemoryTest, RecordsEntitiesRelationsEntriesAndWatermark) {
  auto n = with_store([](MemoryStore& s) { return s.record_ingestion(sample_batch()); });
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);  // the blank fact is skipped
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 3);  // Tom came in bare through a relation
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 2);
  // Two links come from the chunk and one from the fact, whose "anna" resolves to the stored Anna.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entry_entities"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), 1);
  EXPECT_EQ(count("SELECT dims FROM embeddings"), 384);
  EXPECT_EQ(count("SELECT entry_count FROM watermarks WHERE session_id = 's1'"), 6);
}

TEST_F(MemoryTest, FactsAreDeduplicatedButOtherKindsAndKnownEntitiesAreKept) {
  // This entity and fact are there before the batch, so the test covers matches against stored
  // rows as well as within the batch.
  exec("INSERT INTO entities(name) VALUES ('bob');"
       "INSERT INTO entries(kind, text, source_session, created_at) VALUES "
       "('fact', 'Bob drinks green tea every morning at seven', 'old', 1);");
  IngestionBatch b;
  b.session_id = "s2";
  b.watermark = 3;
  b.entities = {{"Bob", "Person", "new description"}};
  b.entries = {fact("Bob drinks green tea every morning at seven o'clock", {"Bob"}),  // near the stored fact
               fact("Bob plays chess with his neighbour on Sundays", {"BOB"}),
               fact("Bob plays chess with his neighbour on Sundays!"),             // near the one before
               BatchEntry{.kind = "lesson", .text = "Bob drinks green tea every morning at seven"}};
  auto n = with_store([&](MemoryStore& s) { return s.record_ingestion(b); });
  ASSERT_TRUE(n) << n.error();
  // The second fact and the lesson are stored. The lesson repeats a stored fact word for word, but
  // near matches are sought among facts only.
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 1);  // "Bob" is the stored "bob"
  // The kept fact's "BOB" gives the one link; the dropped facts leave none behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entry_entities WHERE entity_id = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries WHERE kind = 'lesson'"), 1);

  // All near duplicates: nothing stored, the watermark still moves.
  IngestionBatch again{.session_id = "s3", .entries = {fact("Bob plays chess with his neighbour on Sundays.")},
                       .watermark = 9};
  // The near match is a fact stored under another session, so the comparison is not limited to the
  // batch's own session.
  auto zero = with_store([&](MemoryStore& s) { return s.record_ingestion(again); });
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
  EXPECT_EQ(count("SELECT entry_count FROM watermarks WHERE session_id = 's3'"), 9);
}

TEST_F(MemoryTest, ReingestingTheSameContentStoresNothingTwice) {
  ASSERT_TRUE(with_store([](MemoryStore& s) { return s.record_ingestion(sample_batch()); }));
  auto second = with_store([](MemoryStore& s) { return s.record_ingestion(sample_batch()); });
  ASSERT_TRUE(second) << second.error();
  // On a second pass the chunk is recognised too, not just the fact.
  EXPECT_EQ(*second, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries"), 2);
  // The text index must hold exactly one row per entry, or searches would find an entry twice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), 2);
}

TEST_F(MemoryTest, ARelationWithABlankEndIsSkippedAndTheRestStored) {
  IngestionBatch b = sample_batch();
  // Relations create the entities they name, as with Tom, so a blank end that got through would
  // leave an entity without a name.
  b.relations.push_back({"  ", "Garden", "owns", "", std::nullopt});
  b.relations.push_back({"Anna", "", "likes", "", std::nullopt});
  auto n = with_store([&](MemoryStore& s) { return s.record_ingestion(b); });
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM relations"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE trim(name) = ''"), 0);
}

TEST_F(MemoryTest, AFailedBatchLeavesNothingBehind) {
  // A fault at the last step: every write before it must be undone with it.
  exec("CREATE TRIGGER refuse_watermark BEFORE INSERT ON watermarks BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto n = with_store([](MemoryStore& s) { return s.record_ingestion(sample_batch()); });
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().rfind("Watermark advance failed: ", 0), 0u) << n.error();
  EXPECT_NE(n.error().find("disk says no"), std::string::npos) << n.error();
  // The text index is included because its rows have to be undone with the entries.
  for (const char* table : {"entities", "relations", "entries", "entry_entities", "embeddings", "watermarks", "entries_fts"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
}

// A process killed in the middle of writing a batch leaves either the whole batch or none of it.
TEST_F(MemoryTest, AKillDuringABatchLeavesItWholeOrAbsent) {
  ASSERT_EQ(count("SELECT COUNT(*) FROM entries"), 0);  // creates and migrates the file
  // An SQLite connection must not be carried across fork(), so the parent closes its own first and
  // the child opens a new one.
  close_memory_databases();
  const auto path = memory_dir(data_.located(), "ivra") / "memory.db";
  // Large enough that the write takes a while and a kill can land inside it.
  constexpr int kEntries = 20000;
  bool killed_mid_batch = false;
  // The delay doubles from 5 to 640 ms, at most eight rounds, and the loop ends once a kill lands
  // before the batch is finished.
  for (int delay_ms = 5; delay_ms <= 640 && !killed_mid_batch; delay_ms *= 2) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      auto key = database::derive_database_key(crypto::KeyView(master_), kMemoryDatabaseName);
      auto conn = database::Connection::open({.name = "memory", .path = path, .key = &key});
      // Leaving before the start mark makes the parent's first read return 0 bytes, which fails
      // the test there. _exit also skips the cleanup that belongs to the parent, such as exit
      // handlers.
      if (!conn) _exit(3);
      IngestionBatch b{.session_id = "big", .watermark = kEntries};
      // The batch is built before the start mark is sent, so the parent's delay runs against the
      // write and not against this loop.
      for (int i = 0; i < kEntries; ++i) {
        b.entries.push_back(BatchEntry{.kind = "qa_chunk",
                                       .text = "chunk number " + std::to_string(i) + " of a long conversation",
                                       .vector = std::vector<float>(kEmbeddingDims, 0.01f * (i % 7))});
      }
      (void)!write(ready[1], "s", 1);
      MemoryStore store(**conn);
      auto n = store.record_ingestion(b);
      (void)!write(ready[1], n ? "d" : "f", 1);
      _exit(0);
    }
    // While the parent held a write end, its read after the child's death would wait forever
    // instead of seeing the end of the pipe.
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 's');
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped, its end of the pipe is closed and its file locks are gone.
    waitpid(child, &status, 0);
    killed_mid_batch = read(ready[0], &c, 1) != 1;  // no end mark: the kill came first
    close(ready[0]);

    // This opens the database again, so SQLite first recovers from whatever the killed process
    // left on disk.
    const std::int64_t entries = count("SELECT COUNT(*) FROM entries");
    const std::int64_t marks = count("SELECT COUNT(*) FROM watermarks");
    EXPECT_TRUE(entries == 0 || entries == kEntries) << entries;
    EXPECT_EQ(marks, entries == kEntries ? 1 : 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM embeddings"), entries);
    EXPECT_EQ(count("SELECT COUNT(*) FROM entries_fts"), entries);
    auto integrity = with_store([](MemoryStore& s) -> Result<std::string> {
      auto q = s.connection().prepare("PRAGMA integrity_check");
      if (!q || !q->step().value_or(false)) return fail("no answer");
      return q->column_text(0);
    });
    EXPECT_EQ(integrity.value_or(integrity.error()), "ok");
    // A finished batch is removed so that the next round starts empty. The checks above also rely
    // on embeddings and index rows going away with their entries.
    if (!killed_mid_batch) exec("DELETE FROM entries; DELETE FROM watermarks;");
    close_memory_databases();
  }
  // Without a kill inside the write nothing was tested, so that outcome fails instead of passing
  // quietly.
  EXPECT_TRUE(killed_mid_batch) << "every child finished its batch before the kill";
}

}  // namespace
}  // namespace quillmere::memory
