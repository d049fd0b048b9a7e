// The batch write of one ingestion: entities, relations, entries with their links and vectors,
// and the session's watermark, in one transaction.
#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "memory/store.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::memory {

using database::Connection;

namespace {
constexpr std::string_view kTarget = "quillmere_engine::memory::store";
}

// The order of the steps matters: entities come first because relations and entry links need their
// ids, and the watermark comes last. The result counts inserted entries only, not entities or
// relations, and is returned only once the transaction has succeeded.
Result<std::size_t> MemoryStore::record_ingestion(const IngestionBatch& batch) {
  std::size_t inserted = 0;
  std::string failure;  // the step text of a failure inside the transaction
  // Keeps the text of the failure outside the transaction, so that the end of the method can tell
  // a failed step from a failure of the transaction itself.
  auto step = [&](std::string_view text, const std::string& error) {
    failure = error.empty() ? std::string(text) : fmt::format("{}: {}", text, error);
    return fail(failure);
  };
  Status done = conn_.transaction([&](Connection& c) -> Status {
    const std::int64_t now = now_secs();
    // Normalized name to row id. The whole table is read because names are matched in normalized
    // form while the rows keep the spelling they came with.
    std::unordered_map<std::string, std::int64_t> entities;
    {
      auto q = c.prepare("SELECT id, name FROM entities");
      if (!q) return step("Entity map prepare failed", q.error());
      for (;;) {
        auto row = q->step();
        if (!row) return step("Entity map read failed", row.error());
        if (!*row) break;
        // When two stored names normalize to the same key, the row read first keeps it.
        entities.try_emplace(normalize_entity_name(q->column_text(1)), q->column_int64(0));
      }
    }
    for (const BatchEntity& e : batch.entities) {
      std::string key = normalize_entity_name(e.name);
      // A known entity is left as it is: the batch does not change its type or description. Since
      // new names join the map below, a name repeated within the batch is also inserted once.
      if (key.empty() || entities.contains(key)) continue;
      if (auto n = c.execute("INSERT INTO entities(name, type, description) VALUES (?1, ?2, ?3)", e.name, e.type,
                             e.description);
          !n)
        return step("Entity insert failed", n.error());
      entities.emplace(std::move(key), c.last_insert_rowid());
    }
    // Gives a relation's end an id when neither the table nor the batch's entities named it, by
    // adding an entity with a name only.
    auto bare_entity = [&](const std::string& name) -> Status {
      std::string key = normalize_entity_name(name);
      if (key.empty() || entities.contains(key)) return {};
      if (auto n = c.execute("INSERT INTO entities(name) VALUES (?1)", name); !n)
        return step("Entity insert failed", n.error());
      entities.emplace(std::move(key), c.last_insert_rowid());
      return {};
    };
    for (const BatchRelation& r : batch.relations) {
      // An extraction model may answer a relation with a blank end; it names nothing to link,
      // and refusing the whole batch for it would keep the session out of memory for good.
      const std::string source = normalize_entity_name(r.source);
      const std::string target = normalize_entity_name(r.target);
      if (source.empty() || target.empty()) {
        utils::log_warn(kTarget,
                        "[qm-trace][memory][611] relation skipped (no {} name) session={} type={}",
                        source.empty() ? "source" : "target", batch.session_id, r.relation_type);
        continue;
      }
      if (auto st = bare_entity(r.source); !st) return st;
      if (auto st = bare_entity(r.target); !st) return st;
      // The at() lookups cannot throw: both keys are non-empty and bare_entity has just made sure
      // that each is in the map.
      if (auto n = c.execute("INSERT INTO relations(source, target, relation_type, edge_text, effective_date, status) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, 'current')",
                             entities.at(source), entities.at(target), r.relation_type, r.edge_text, r.date);
          !n)
        return step("Relation insert failed", n.error());
    }
    std::vector<std::string> known_facts;
    // The stored facts are read only when the batch brings a fact to compare with them.
    const bool has_fact =
        std::any_of(batch.entries.begin(), batch.entries.end(), [](const BatchEntry& e) { return e.kind == "fact"; });
    if (has_fact) {
      // The query filters on neither status nor session, so a fact from another session, or one no
      // longer current, also keeps a near duplicate out.
      auto q = c.prepare("SELECT text FROM entries WHERE kind = 'fact'");
      if (!q) return step("Fact texts prepare failed", q.error());
      for (;;) {
        auto row = q->step();
        if (!row) return step("Fact texts read failed", row.error());
        if (!*row) break;
        known_facts.push_back(q->column_text(0));
      }
    }
    // Wraps the transaction's own connection, so the lookup below also sees entries inserted
    // earlier in this batch.
    MemoryStore self(c);
    for (const BatchEntry& e : batch.entries) {
      if (utils::trim_whitespace(e.text).empty()) continue;
      // Only facts get the near-duplicate test; other kinds face just the lookup by kind, session
      // and text below.
      if (e.kind == "fact" && std::any_of(known_facts.begin(), known_facts.end(), [&](const std::string& known) {
            return near_duplicate_text(e.text, known);
          }))
        continue;
      // Ingesting the same messages again (a watermark left behind by a failed run, a second
      // trigger) stores nothing twice: what the session already gave is known by its text.
      auto known = self.has_entry_with_text(e.kind, batch.session_id, e.text);
      if (!known) return step("Batch entry lookup failed", known.error());
      if (*known) continue;
      if (auto n = c.execute(
              "INSERT INTO entries(kind, text, source_session, source_message, created_at, effective_date, confidence, "
              "status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'current')",
              e.kind, e.text, batch.session_id, e.source_message, now, e.effective_date, e.confidence);
          !n)
        return step("Batch entry insert failed", n.error());
      // Taken before the link and embedding inserts, which may change the connection's last row
      // id.
      const std::int64_t entry_id = c.last_insert_rowid();
      for (const std::string& name : e.entity_names) {
        auto it = entities.find(normalize_entity_name(name));
        // Unlike a relation's end, an unknown name here creates nothing: the entry is stored
        // without that link.
        if (it == entities.end()) continue;
        // Two names that normalize alike lead to the same pair; OR IGNORE drops a repeat the table
        // refuses instead of failing the batch.
        if (auto n = c.execute("INSERT OR IGNORE INTO entry_entities(entry_id, entity_id) VALUES (?1, ?2)", entry_id,
                               it->second);
            !n)
          return step("Entry-entity link failed", n.error());
      }
      // An entry without a vector is still stored, just with no embedding row. dims is the number
      // of floats, not the blob's size in bytes.
      if (e.vector) {
        const std::string blob = f32_vec_to_blob(*e.vector);
        if (auto n = c.execute("INSERT OR REPLACE INTO embeddings(entry_id, dims, vector) VALUES (?1, ?2, ?3)", entry_id,
                               static_cast<std::int64_t>(e.vector->size()), database::Blob{blob});
            !n)
          return step("Embedding write failed", n.error());
      }
      ++inserted;
      // Later facts of the batch are compared with this one too: of two near-identical new facts
      // the first is stored, the second skipped, and the count rises by 1.
      if (e.kind == "fact") known_facts.push_back(e.text);
    }
    // Runs even when all entries were skipped, so a batch of known texts still moves the session
    // on. The value replaces the old one rather than adding to it: a stored 10 and a batch
    // watermark of 14 give 14.
    if (auto n = c.execute("INSERT INTO watermarks(session_id, entry_count, updated_at) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(session_id) DO UPDATE SET entry_count = excluded.entry_count, "
                           "updated_at = excluded.updated_at",
                           batch.session_id, batch.watermark, now);
        !n)
      return step("Watermark advance failed", n.error());
    return {};
  });
  if (!done) {
    // A failed step is passed on with its own text; another error, such as a failed commit, gets
    // the general prefix.
    if (!failure.empty() && done.error() == failure) return fail(failure);
    return fail(fmt::format("Ingestion transaction failed: {}", done.error()));
  }
  return inserted;
}

}  // namespace quillmere::memory
