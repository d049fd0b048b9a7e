/*
 * Stores and searches short texts called right nodes in an agent's memory database, where they
 * link to the same entities table the ingested entries use. A search first lets ensure_right_seed
 * fill an empty store from the agent's identity, then embeds the query, and only then queues work
 * on the database. That work collects full-text hits, adds vector hits, and reads each node's row
 * and entity names. New nodes go through insert_right_node, either directly from the seed or by
 * way of insert_right_nodes, which drops near duplicates first.
 */
#include "memory/right_brain.h"

#include "memory/rows.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "identity/prompt_blocks.h"
#include "memory/embeddings.h"
#include "memory/memory_database.h"
#include "memory/tools.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::memory {

namespace fs = std::filesystem;
using database::Connection;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::memory::right_brain";
// The most candidates each lane may offer. With two lanes a search returns at most 12 hits, even
// when its limit is 20.
constexpr std::int64_t kLaneCandidates = 6;

}  // namespace

// Has three outcomes: an error when the read fails, an empty optional when the node is missing or
// no longer current, and otherwise the row. right_search relies on the empty one to drop stale
// ids.
Result<std::optional<RightNodeRow>> right_node_row(MemoryStore& store, std::int64_t id) {
  auto q = store.connection().query(
      "SELECT kind, subject, text, effective_date, created_at FROM right_nodes WHERE id = ?1 AND status = 'current'", id);
  if (!q) return fail(fmt::format("Right node read failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Right node read failed: {}", row.error()));
  if (!*row) return std::optional<RightNodeRow>{};
  return RightNodeRow{q->column_text(0), q->column_text(1), q->column_text(2),
                      optional_text(*q, 3), q->column_int64(4)};
}

Result<std::vector<std::pair<std::int64_t, float>>> right_fts_search(MemoryStore& store, std::string_view query,
                                                                      std::int64_t limit) {
  const std::string expression = fts_match_expression(query);
  // A query that leaves no search expression finds nothing, which is not an error.
  if (expression.empty()) return std::vector<std::pair<std::int64_t, float>>{};
  // FTS5 gives better matches a lower rank, so ascending order puts the best first. The rowid
  // serves as the node id. Status is not checked here; right_node_row does that for each hit.
  return read_rows<std::pair<std::int64_t, float>>(
      store.connection().query("SELECT rowid, rank FROM right_fts WHERE right_fts MATCH ?1 ORDER BY rank LIMIT ?2",
                               expression, limit),
      "Right FTS", [](const database::Statement& q) {
        return std::pair{q.column_int64(0), lexical_score(static_cast<float>(q.column_double(1)))};
      });
}

Result<std::int64_t> right_node_count(MemoryStore& store) {
  auto q = store.connection().prepare("SELECT COUNT(*) FROM right_nodes WHERE status = 'current'");
  if (!q) return fail(fmt::format("Right node count failed: {}", q.error()));
  auto row = q->step();
  if (!row) return fail(fmt::format("Right node count failed: {}", row.error()));
  return *row ? q->column_int64(0) : 0;
}

// Writes the node, its vector and its entity links in one transaction, so a failure at any of
// these steps leaves no partial node behind. It does not look for duplicates; a caller that wants
// that uses insert_right_nodes.
Result<std::int64_t> insert_right_node(MemoryStore& store, const NewRightNode& node,
                                       const std::optional<std::vector<float>>& vector) {
  std::int64_t node_id = 0;
  std::string failure;
  auto step = [&](std::string_view text, const std::string& error) {
    failure = fmt::format("{}: {}", text, error);
    return fail(failure);
  };
  Status done = store.connection().transaction([&](Connection& c) -> Status {
    if (auto n = c.execute("INSERT INTO right_nodes(kind, subject, text, effective_date, confidence, status, created_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, 'current', ?6)",
                           node.kind, node.subject, node.text, node.effective_date, node.confidence, now_secs());
        !n)
      return step("Right node insert failed", n.error());
    node_id = c.last_insert_rowid();
    // A node without a vector is stored all the same, but right_all_vectors does not return it, so
    // the vector lane cannot find it.
    if (vector) {
      const std::string blob = f32_vec_to_blob(*vector);
      if (auto n = c.execute("INSERT OR REPLACE INTO right_embeddings(node_id, dims, vector) VALUES (?1, ?2, ?3)", node_id,
                             static_cast<std::int64_t>(vector->size()), database::Blob{blob});
          !n)
        return step("Right embedding write failed", n.error());
    }
    for (const std::string& name : node.entity_names) {
      const std::string key = normalize_entity_name(name);
      if (key.empty()) continue;
      std::optional<std::int64_t> entity;
      {
        // Scans the names because they must be compared in normalized form. The scan is repeated
        // for each name, so an entity added for an earlier name of this node is found instead of
        // being created twice. The block ends the read statement before the insert that may
        // follow.
        auto q = c.prepare("SELECT id, name FROM entities");
        if (!q) return step("Right entity scan prepare failed", q.error());
        for (;;) {
          auto row = q->step();
          if (!row) return step("Right entity scan read failed", row.error());
          if (!*row) break;
          if (normalize_entity_name(q->column_text(1)) == key) {
            entity = q->column_int64(0);
            break;
          }
        }
      }
      if (!entity) {
        if (auto n = c.execute("INSERT INTO entities(name) VALUES (?1)", name); !n)
          return step("Right entity get-or-create failed", n.error());
        entity = c.last_insert_rowid();
      }
      // Names that normalize alike resolve to one entity; OR IGNORE drops the repeated pair if the
      // table refuses it.
      if (auto n = c.execute("INSERT OR IGNORE INTO right_node_entities(node_id, entity_id) VALUES (?1, ?2)", node_id, *entity);
          !n)
        return step("Right node-entity link failed", n.error());
    }
    return {};
  });
  if (!done) {
    // A failed step already carries its own text; only other errors, such as a failed commit, get
    // the prefix.
    if (!failure.empty() && done.error() == failure) return fail(failure);
    return fail(fmt::format("Right node commit failed: {}", done.error()));
  }
  return node_id;
}

// Loads the vectors of all current nodes as raw blobs. There is no index behind this: right_search
// decodes each one and compares it with the query.
Result<std::vector<std::pair<std::int64_t, std::string>>> right_all_vectors(MemoryStore& store) {
  return read_rows<std::pair<std::int64_t, std::string>>(
      store.connection().prepare("SELECT e.node_id, e.vector FROM right_embeddings e JOIN right_nodes n ON n.id = e.node_id "
                                 "WHERE n.status = 'current'"),
      "Right vectors", [](const database::Statement& q) { return std::pair{q.column_int64(0), q.column_blob(1)}; });
}

Result<std::vector<std::string>> right_texts_by_kind(MemoryStore& store, std::string_view kind) {
  return read_rows<std::string>(
      store.connection().query("SELECT text FROM right_nodes WHERE kind = ?1 AND status = 'current'", kind), "Right texts",
      [](const database::Statement& q) { return q.column_text(0); });
}

Result<std::vector<std::string>> right_entities_for_node(MemoryStore& store, std::int64_t id) {
  return read_rows<std::string>(
      store.connection().query("SELECT e.name FROM entities e JOIN right_node_entities l ON l.entity_id = e.id "
                               "WHERE l.node_id = ?1 ORDER BY e.id",
                               id),
      "Right node entities", [](const database::Statement& q) { return q.column_text(0); });
}

// The result has one element per text, in the same order, whatever happens; ensure_right_seed
// indexes it without a check and depends on that. Stored texts use the passage prefix, while
// right_search embeds its query with the query prefix.
std::vector<std::optional<std::vector<float>>> embed_right_passages(const std::vector<std::string>& texts) {
  std::vector<std::optional<std::vector<float>>> none(texts.size());
  if (texts.empty() || EmbeddingEngine::status().state != EmbeddingState::kReady) return none;
  auto v = EmbeddingEngine::embed(texts, E5Prefix::kPassage);
  // An answer of the wrong length counts as a failure, since its vectors could not be matched to
  // the texts.
  if (!v || v->size() != texts.size()) return none;
  std::vector<std::optional<std::vector<float>>> out;
  for (auto& x : *v) out.emplace_back(std::move(x));
  return out;
}

Result<std::size_t> insert_right_nodes(MemoryStore& store, const std::vector<NewRightNode>& nodes,
                                       const std::vector<std::optional<std::vector<float>>>& vectors) {
  std::size_t written = 0;
  // Stops at the shorter list, so a node without a matching element in vectors is not written; a
  // node that merely has no embedding needs an empty optional there.
  for (std::size_t i = 0; i < nodes.size() && i < vectors.size(); ++i) {
    const NewRightNode& node = nodes[i];
    if (utils::trim_whitespace(node.text).empty()) continue;
    // Read again for each node, so one written earlier in this call already counts as known. Only
    // texts of the same kind are compared: the same sentence under another kind is stored.
    auto texts = right_texts_by_kind(store, node.kind);
    if (!texts) return fail(texts.error());
    if (std::any_of(texts->begin(), texts->end(), [&](const std::string& t) { return near_duplicate_text(node.text, t); })) {
      continue;
    }
    auto id = insert_right_node(store, node, vectors[i]);
    // Each node has its own insert transaction, so this return does not undo the nodes written
    // before it.
    if (!id) return fail(id.error());
    ++written;
  }
  return written;
}

// One line per hit, in the order given: "- (personality) Likes tea" without entities, "-
// (personality, about Tea, Mornings) Likes tea" with two.
std::vector<std::string> format_right_hits(const std::vector<RightHit>& hits) {
  std::vector<std::string> lines;
  for (const RightHit& h : hits) {
    if (h.entity_names.empty()) {
      lines.push_back(fmt::format("- ({}) {}", h.kind, h.text));
    } else {
      std::string names;
      for (std::size_t i = 0; i < h.entity_names.size(); ++i) names += (i ? ", " : "") + h.entity_names[i];
      lines.push_back(fmt::format("- ({}, about {}) {}", h.kind, names, h.text));
    }
  }
  return lines;
}

// Turns the bullet lines of the agent's identity block into at most 12 personality nodes with the
// agent id as subject. An identity that cannot be read gives an empty list and a log line, not an
// error.
std::vector<NewRightNode> identity_seed_nodes(const layout::DataDir& data_dir, std::string_view agent_id) {
  std::vector<NewRightNode> nodes;
  auto identity = identity::collect_bootstrap_core_identity(data_dir, agent_id);
  if (!identity) {
    utils::log_info(kTarget, "[qm-trace][616-M] right seed: identity unavailable for {} ({}: {}) \xE2\x80\x94 no static seed",
                    agent_id, identity.error().code, identity.error().message);
    return nodes;
  }
  std::string_view rest = identity->block;
  while (!rest.empty() && nodes.size() < 12) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = utils::trim_whitespace(rest.substr(0, nl));
    // The npos case has to be separate: npos + 1 wraps to 0, so the last line would be read over
    // and over.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    std::string_view content;
    bool bullet = false;
    // The space is part of each marker, so "-text" and "**bold**" are not bullets. The third
    // marker is the UTF-8 bullet character.
    for (std::string_view marker : {std::string_view("- "), std::string_view("* "), std::string_view("\xE2\x80\xA2 ")}) {
      if (line.starts_with(marker)) {
        content = utils::trim_whitespace(line.substr(marker.size()));
        bullet = true;
        break;
      }
    }
    // The minimum is in bytes, not characters: "Be kind." has 8 and is dropped, while four
    // characters of three bytes each just pass.
    if (!bullet || content.size() < 12) continue;
    // The first 240 characters.
    std::size_t end = 0, chars = 0;
    // Each round takes one lead byte and then its continuation bytes (those of the form 10xxxxxx),
    // so the cut never falls inside a UTF-8 character. 240 two-byte letters therefore keep all 480
    // bytes.
    while (end < content.size() && chars < 240) {
      ++end;
      while (end < content.size() && (static_cast<unsigned char>(content[end]) & 0xC0) == 0x80) ++end;
      ++chars;
    }
    nodes.push_back(NewRightNode{.kind = "personality", .subject = std::string(agent_id), .text = std::string(content.substr(0, end))});
  }
  return nodes;
}

namespace {

std::mutex g_seed_mutex;
// Holds the attempts, not the successes. Nothing removes an entry, so a seed that failed is not
// tried again for that folder and agent until the program restarts.
std::set<std::pair<fs::path, std::string>>& seed_register() {
  static auto* s = new std::set<std::pair<fs::path, std::string>>();
  return *s;
}

}  // namespace

// Reports nothing to the caller: each failure is logged or passed over, and the search goes on
// with whatever the store holds.
void ensure_right_seed(const layout::DataDir& data_dir, std::string_view agent_id) {
  {
    // The attempt is marked before it runs, so two searches starting together seed at most once.
    std::lock_guard lock(g_seed_mutex);
    // Only the marking is under the lock. A second search starting meanwhile returns here at once
    // and does not wait for the first one's nodes.
    if (!seed_register().emplace(data_dir.path().lexically_normal(), std::string(agent_id)).second) return;
  }
  auto agent = memory_agent_folder(data_dir, agent_id);
  auto db = agent ? memory_database(*agent) : Result<std::shared_ptr<database::Database>>(fail(agent.error()));
  // Opening is awaited on its own so that a store that cannot open, for instance under a locked
  // vault, ends the attempt here instead of passing for an empty one below. An error from the
  // folder or the database also ends up in this status, which is why *agent can be used
  // afterwards.
  Status open = db ? (*db)->open().get() : Status(fail(db.error()));
  if (!open) {
    utils::log_warn(kTarget, "[qm-trace][616-M] right seed: store unavailable for {}: {}", agent_id, open.error());
    return;
  }
  // A failed count counts as no nodes.
  auto count = with_memory_store(*agent, [](MemoryStore& s) { return right_node_count(s); });
  // A current node of whatever kind stops the seeding, not only one that came from the identity.
  if (count && *count > 0) return;
  const auto nodes = identity_seed_nodes(data_dir, agent_id);
  if (nodes.empty()) {
    utils::log_info(kTarget, "[qm-trace][616-M] right seed: no identity bullets for {} (honest empty)", agent_id);
    return;
  }
  std::vector<std::string> texts;
  for (const auto& n : nodes) texts.push_back(n.text);
  // Embedded before the database work is queued, so the model does not hold up the agent's
  // database sequence.
  const auto vectors = embed_right_passages(texts);
  auto written = with_memory_store(*agent, [&](MemoryStore& s) -> Result<std::size_t> {
    std::size_t n = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      auto id = insert_right_node(s, nodes[i], vectors[i]);
      if (!id) {
        utils::log_warn(kTarget, "[qm-trace][616-M] right seed: node insert failed: {}", id.error());
        // One node that cannot be inserted does not cost the others. The work therefore never
        // returns an error itself, and a failed result below means that the database could not be
        // had or run.
        continue;
      }
      ++n;
    }
    return n;
  });
  if (!written) {
    utils::log_warn(kTarget, "[qm-trace][616-M] right seed: store reopen failed: {}", written.error());
    return;
  }
  utils::log_info(kTarget, "[qm-trace][616-M] right brain seeded for {}: {} personality nodes from the identity files",
                  agent_id, *written);
}

// Hits come in lane order: full-text matches first, then vector matches not already found. Scores
// are not compared across the lanes. A blank query returns before the seed is attempted.
Result<std::vector<RightHit>> right_search(const layout::DataDir& data_dir, std::string_view agent_id, std::string_view query_in,
                                           std::uint64_t limit) {
  const std::string query(utils::trim_whitespace(query_in));
  if (query.empty()) return std::vector<RightHit>{};
  ensure_right_seed(data_dir, agent_id);
  // The limit is brought into 1 to 20: 0 becomes 1 and 50 becomes 20.
  const std::size_t cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 20));
  std::optional<std::vector<float>> query_vector;
  // Without a ready engine, or when embedding fails, the query vector stays empty and the search
  // runs on the full-text lane alone.
  if (EmbeddingEngine::status().state == EmbeddingState::kReady) {
    if (auto v = EmbeddingEngine::embed({query}, E5Prefix::kQuery); v && v->size() == 1) query_vector = std::move((*v)[0]);
  }
  // Capturing by reference is sound because with_memory_store waits for the work to finish before
  // it returns.
  return with_memory_store(data_dir, agent_id, [&](MemoryStore& store) -> Result<std::vector<RightHit>> {
    std::vector<RightHit> hits;
    std::unordered_set<std::int64_t> seen;
    auto push = [&](std::int64_t id, std::string_view lane, float score) -> Status {
      // The first lane to bring an id keeps it: a node found by both stays a "lexical" hit with
      // that score. The id is marked even when the row turns out to be missing or not current.
      if (!seen.insert(id).second) return {};
      auto row = right_node_row(store, id);
      if (!row) return fail(row.error());
      if (!*row) return {};
      // Failing to read the names does not fail the search; the hit is returned without them.
      auto names = right_entities_for_node(store, id);
      hits.push_back(RightHit{id, (*row)->kind, (*row)->subject, (*row)->text, std::string(lane),
                              names ? std::move(*names) : std::vector<std::string>{}, score});
      return {};
    };
    auto lexical = right_fts_search(store, query, kLaneCandidates);
    if (!lexical) return fail(lexical.error());
    for (const auto& [id, score] : *lexical) {
      if (auto st = push(id, "lexical", score); !st) return fail(st.error());
    }
    if (query_vector) {
      auto rows = right_all_vectors(store);
      if (!rows) return fail(rows.error());
      std::vector<std::pair<std::int64_t, float>> kept;
      for (const auto& [id, blob] : *rows) {
        const float c = cosine(*query_vector, f32_vec_from_blob(blob));
        // Weak matches are dropped before ranking, so the lane may add nothing: 0.29 is out, 0.3
        // is in.
        if (c >= 0.3f) kept.emplace_back(id, c);
      }
      std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      // Cut before known ids are skipped, so nodes the full-text lane already found still use up
      // places among the six.
      if (kept.size() > static_cast<std::size_t>(kLaneCandidates)) kept.resize(kLaneCandidates);
      for (const auto& [id, c] : kept) {
        // Saves reading rows that would be cut anyway. With a cap of 3, full-text ids 1 and 2 and
        // vector ids 2, 5 and 7, id 2 is skipped, 5 is added and the loop ends before 7.
        if (seen.size() >= cap) break;
        if (auto st = push(id, "vector", c); !st) return fail(st.error());
      }
    }
    // Needed because the full-text lane is not capped while it runs: six matches under a cap of 3
    // are cut here to the best three.
    if (hits.size() > cap) hits.resize(cap);
    return hits;
  });
}

Result<std::vector<RightHit>> right_search(const fs::path& data_dir, std::string_view agent_id, std::string_view query,
                                           std::uint64_t limit) {
  return right_search(layout::DataDir::adopt(data_dir), agent_id, query, limit);
}

}  // namespace quillmere::memory
