// The entity graph of a memory: look-ups by normalised name, an entry's entities and an entity's
// entries, relations among entities, conflicting relations and the merge of a duplicate entity.
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "memory/rows.h"
#include "memory/store.h"
#include "utils/text.h"

namespace quillmere::memory {

using database::Connection;
using database::Statement;

namespace {

// Relies on the column order id, name, type, description, which both SELECTs that use it keep.
// Type and description may be NULL and stay optional.
EntityRow entity_from_row(const Statement& q) {
  return EntityRow{q.column_int64(0), q.column_text(1), optional_text(q, 2), optional_text(q, 3)};
}

// Lower is better: merge_entity keeps the edge with the lowest rank among duplicates. An unknown
// status ranks last, so it loses to the three named here.
int status_rank(std::string_view status) {
  if (status == "user_accepted") return 0;
  if (status == "current") return 1;
  if (status == "conflicting") return 2;
  return 3;
}

}  // namespace

// Normalisation is done in C++ and not in SQL, so the names are read row by row and compared after
// normalising both sides; the cost grows with the table. The scan stops at the first match. A name
// that normalises to nothing finds no entity, which is a success without a value and not an error.
Result<std::optional<std::int64_t>> MemoryStore::entity_id_by_name(std::string_view name) {
  const std::string key = normalize_entity_name(name);
  if (key.empty()) return std::optional<std::int64_t>{};
  auto q = conn_.prepare("SELECT id, name FROM entities");
  if (!q) return fail(fmt::format("Entity scan prepare failed: {}", q.error()));
  for (;;) {
    auto row = q->step();
    if (!row) return fail(fmt::format("Entity scan read failed: {}", row.error()));
    if (!*row) break;
    if (normalize_entity_name(q->column_text(1)) == key) return std::optional<std::int64_t>(q->column_int64(0));
  }
  return std::optional<std::int64_t>{};
}

// Leaves out entities that merge_entity has folded into another; their rows stay in the table with
// merged_into set.
Result<std::vector<EntityRow>> MemoryStore::active_entities() {
  return read_all_rows<EntityRow>(
      conn_.prepare("SELECT id, name, type, description FROM entities WHERE merged_into IS NULL ORDER BY id"),
      "Active entities prepare failed", "Active entities read failed", &entity_from_row);
}

Result<std::vector<EntityRow>> MemoryStore::entities_for_entry(std::int64_t entry_id) {
  return read_all_rows<EntityRow>(
      conn_.query("SELECT en.id, en.name, en.type, en.description FROM entry_entities ee "
                  "JOIN entities en ON en.id = ee.entity_id WHERE ee.entry_id = ?1 ORDER BY en.id",
                  entry_id),
      "Entry entities prepare failed", "Entry entities read failed", &entity_from_row);
}

// Newest entries first, with the higher id first among equal times, so that the limit cuts off the
// oldest and the order is stable.
Result<std::vector<std::int64_t>> MemoryStore::entries_for_entity(std::int64_t entity_id, std::int64_t limit) {
  return read_all_rows<std::int64_t>(
      conn_.query("SELECT ee.entry_id FROM entry_entities ee JOIN entries e ON e.id = ee.entry_id "
                  "WHERE ee.entity_id = ?1 ORDER BY e.created_at DESC, e.id DESC LIMIT ?2",
                  entity_id, limit),
      "Entity entries prepare failed", "Entity entries read failed",
      [](const Statement& q) { return q.column_int64(0); });
}

// Returns the relations with both ends in ids, by querying each ordered pair: ids 1, 2 and 3 make
// six queries, (1,2), (1,3), (2,1) and so on. The number of queries grows with the square of the
// list, so callers should keep it short. An id given twice repeats its relations in the result.
Result<std::vector<RelationRowOut>> MemoryStore::relations_for_entities(std::span<const std::int64_t> ids) {
  std::vector<RelationRowOut> out;
  if (ids.empty()) return out;
  constexpr std::string_view kSql =
      "SELECT r.relation_type, r.edge_text, r.effective_date, r.status, s.name, t.name FROM relations r "
      "JOIN entities s ON s.id = r.source JOIN entities t ON t.id = r.target "
      "WHERE r.source = ?1 AND r.target = ?2";
  for (std::int64_t a : ids) {
    for (std::int64_t b : ids) {
      // Leaves out edges from an entity to itself.
      if (a == b) continue;
      auto q = conn_.query(kSql, a, b);
      if (!q) return fail(fmt::format("Relations prepare failed: {}", q.error()));
      for (;;) {
        auto row = q->step();
        if (!row) return fail(fmt::format("Relations read failed: {}", row.error()));
        if (!*row) break;
        out.push_back(RelationRowOut{q->column_text(4), q->column_text(5), q->column_text(0), optional_text(*q, 1),
                                     optional_text(*q, 2), q->column_text(3)});
      }
    }
  }
  return out;
}

// An id that matches no row is still a success, as the count of changed rows is not looked at.
Status MemoryStore::set_relation_status(std::int64_t id, std::string_view status) {
  auto n = conn_.execute("UPDATE relations SET status = ?1 WHERE id = ?2", status, id);
  if (!n) return fail(fmt::format("Relation status update failed: {}", n.error()));
  return {};
}

// Groups relations by source, target and type, and returns the groups whose texts disagree. With
// "lives in" from 1 to 2 stored once as "since May" and once as "since June", both rows come back
// as one group; two rows with the same text do not.
Result<std::vector<std::vector<ConflictMember>>> MemoryStore::conflicting_relation_groups() {
  using Key = std::tuple<std::int64_t, std::int64_t, std::string>;
  std::map<Key, std::vector<ConflictMember>> groups;
  auto q = conn_.prepare(
      "SELECT id, source, target, relation_type, edge_text, effective_date, status FROM relations ORDER BY id");
  if (!q) return fail(fmt::format("Conflict scan prepare failed: {}", q.error()));
  for (;;) {
    auto row = q->step();
    if (!row) return fail(fmt::format("Conflict scan read failed: {}", row.error()));
    if (!*row) break;
    // A NULL edge_text is read as an empty string, so a relation without a text differs from one
    // that has a text.
    groups[Key{q->column_int64(1), q->column_int64(2), q->column_text(3)}].push_back(
        ConflictMember{q->column_int64(0), q->is_null(4) ? std::string() : q->column_text(4), q->column_text(6),
                       optional_text(*q, 5)});
  }
  std::vector<std::vector<ConflictMember>> out;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::set<std::string_view> texts;
    // The set holds views into the members' strings, so the members must stay untouched until its
    // size has been read. Trimming keeps a difference in outer blanks from counting as a conflict.
    for (const auto& m : members) texts.insert(utils::trim_whitespace(m.edge_text));
    if (texts.size() >= 2) out.push_back(std::move(members));
  }
  return out;
}

// Folds loser into winner inside one transaction, so a failing step leaves none of the changes.
// The loser's row stays and points to the winner through merged_into. Returns the number of
// duplicate relations removed, 0 when both ids are the same.
Result<std::uint64_t> MemoryStore::merge_entity(std::int64_t loser, std::int64_t winner, std::string_view separator) {
  if (loser == winner) return 0;
  std::uint64_t deleted = 0;
  // The layer's transaction texts are its own; the step texts below name the step that failed.
  std::string failed_step;
  // Keeps the message outside the transaction too, so that the code after it can tell a failed
  // step from a failure of the transaction itself.
  auto step = [&](std::string_view text, const std::string& error) {
    failed_step = fmt::format("{}: {}", text, error);
    return fail(failed_step);
  };
  Status done = conn_.transaction([&](Connection& c) -> Status {
    std::vector<std::string> descriptions;
    // The loser comes first, so its description leads: "Painter" and "Lives in Lyon" with the
    // separator "; " give "Painter; Lives in Lyon". Missing, blank and identical descriptions add
    // nothing.
    for (std::int64_t id : {loser, winner}) {
      auto q = c.query("SELECT description FROM entities WHERE id = ?1", id);
      if (!q) return step("Merge description read failed", q.error());
      auto row = q->step();
      if (!row) return step("Merge description read failed", row.error());
      if (!*row || q->is_null(0)) continue;
      const std::string text(utils::trim_whitespace(q->column_text(0)));
      if (!text.empty() && std::find(descriptions.begin(), descriptions.end(), text) == descriptions.end()) {
        descriptions.push_back(text);
      }
    }
    std::string joined;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
      if (i) joined += separator;
      joined += descriptions[i];
    }
    if (auto n = c.execute("UPDATE entities SET description = ?1 WHERE id = ?2", joined, winner); !n)
      return step("Merge winner update failed", n.error());
    if (auto n = c.execute("UPDATE entities SET merged_into = ?1 WHERE id = ?2", winner, loser); !n)
      return step("Merge pointer failed", n.error());
    if (auto n = c.execute("UPDATE relations SET source = ?1 WHERE source = ?2", winner, loser); !n)
      return step("Merge re-point source failed", n.error());
    if (auto n = c.execute("UPDATE relations SET target = ?1 WHERE target = ?2", winner, loser); !n)
      return step("Merge re-point target failed", n.error());
    // The links are copied before the loser's are deleted, as the copy reads them. OR IGNORE lets
    // an entry already linked to both entities pass without a uniqueness conflict ending the
    // merge.
    if (auto n = c.execute("INSERT OR IGNORE INTO entry_entities(entry_id, entity_id) "
                           "SELECT entry_id, ?1 FROM entry_entities WHERE entity_id = ?2",
                           winner, loser);
        !n)
      return step("Merge links re-point failed", n.error());
    if (auto n = c.execute("DELETE FROM entry_entities WHERE entity_id = ?1", loser); !n)
      return step("Merge links cleanup failed", n.error());

    struct Edge {
      std::int64_t id;
      int rank;
    };
    using Key = std::tuple<std::int64_t, std::int64_t, std::string, std::optional<std::string>>;
    // Moving the edges can make two of them identical, so relations are grouped again. The scan
    // covers the whole table, so identical edges between other entities are collapsed and counted
    // as well. Here a NULL text and an empty text are different keys.
    std::map<Key, std::vector<Edge>> groups;
    {
      auto q = c.prepare("SELECT id, source, target, relation_type, edge_text, status FROM relations ORDER BY id");
      if (!q) return step("Merge edge scan prepare failed", q.error());
      for (;;) {
        auto row = q->step();
        if (!row) return step("Merge edge scan read failed", row.error());
        if (!*row) break;
        groups[Key{q->column_int64(1), q->column_int64(2), q->column_text(3), optional_text(*q, 4)}].push_back(
            Edge{q->column_int64(0), status_rank(q->column_text(5))});
      }
    }
    for (auto& [key, edges] : groups) {
      if (edges.size() < 2) continue;
      // Puts the edge to keep in front: best status, then lowest id. With id 4 "current" and id 9
      // "user_accepted", 9 is kept and 4 is deleted.
      std::stable_sort(edges.begin(), edges.end(),
                       [](const Edge& a, const Edge& b) { return std::tie(a.rank, a.id) < std::tie(b.rank, b.id); });
      for (std::size_t i = 1; i < edges.size(); ++i) {
        if (auto n = c.execute("DELETE FROM relations WHERE id = ?1", edges[i].id); !n)
          return step("Merge edge delete failed", n.error());
        ++deleted;
      }
    }
    return {};
  });
  if (!done) {
    // An error equal to the recorded step text is passed on unchanged; any other came from the
    // transaction and gets the commit wording.
    if (!failed_step.empty() && done.error() == failed_step) return fail(failed_step);
    return fail(fmt::format("Merge commit failed: {}", done.error()));
  }
  return deleted;
}

}  // namespace quillmere::memory
