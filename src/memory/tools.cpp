/*
 * Searches an agent's stored memory entries and reads single entries with their linked entities
 * and relations, then renders both as JSON. A search runs up to three lanes over one store: full
 * text, vector similarity when a query vector could be made, and entities named in the query. The
 * lanes feed one list without duplicates, which is sorted by score and cut to the caller's limit.
 * Trouble with embedding drops the vector lane, while a store error fails the search.
 */
#include "memory/tools.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

#include "memory/embeddings.h"
#include "memory/memory_database.h"
#include "memory/store.h"
#include "layout/data_folders.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::memory {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::memory::tools";
constexpr std::size_t kLexicalCandidates = 10;
constexpr std::size_t kVectorCandidates = 10;
// Serves both as the number of entries asked for per entity and as the limit for the whole entity
// lane.
constexpr std::size_t kEntityHits = 5;
constexpr float kVectorThreshold = 0.3f;

// The token with every leading and trailing character that is not alphanumeric removed.
std::string_view strip_to_alnum(std::string_view token) {
  // The two loops move the ends inward by whole characters, so "(Berlin)," becomes "Berlin" while
  // punctuation inside a word stays. A token without an alphanumeric character ends as an empty
  // view.
  std::int32_t start = 0, end = static_cast<std::int32_t>(token.size());
  while (start < end) {
    std::int32_t i = start;
    UChar32 c;
    // U8_NEXT moves `i` past the character and gives a negative code for malformed UTF-8, which is
    // therefore stripped too. `start` follows only after the character has been rejected.
    U8_NEXT(token.data(), i, end, c);
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) break;
    start = i;
  }
  while (end > start) {
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(token.data(), start, i, c);
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) break;
    end = i;
  }
  return token.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool is_capitalised_word(std::string_view word) {
  if (word.empty()) return false;
  std::int32_t i = 0;
  UChar32 first;
  U8_NEXT(word.data(), i, static_cast<std::int32_t>(word.size()), first);
  if (first < 0 || !u_isUUppercase(first)) return false;
  // A lone capital such as "I" or "A" does not count, and so it also ends a run of names.
  return utils::utf8_char_count(word) >= 2;
}

}  // namespace

// Collects quoted phrases first, then capitalised words, plus each run of two or more such words
// joined by spaces. The query: did New York like "blue notes" gives "blue notes", "New", "York"
// and "New York".
std::vector<std::string> candidate_entity_names(std::string_view query) {
  std::vector<std::string> names;
  for (std::size_t at = 0;;) {
    const std::size_t open = query.find('"', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = query.find('"', open + 1);
    // An opening quote without a partner ends the scan, and the text after it is still looked at
    // word by word below.
    if (close == std::string_view::npos) break;
    const std::string_view phrase = utils::trim_whitespace(query.substr(open + 1, close - open - 1));
    if (!phrase.empty()) names.emplace_back(phrase);
    at = close + 1;
  }
  std::vector<std::string> run;
  auto end_run = [&] {
    if (run.size() >= 2) {
      std::string joined;
      for (std::size_t i = 0; i < run.size(); ++i) joined += (i ? " " : "") + run[i];
      names.push_back(std::move(joined));
    }
    run.clear();
  };
  for (std::string_view token : utils::split_words(query)) {
    const std::string_view word = strip_to_alnum(token);
    if (is_capitalised_word(word)) {
      // A word already in the list is not added again, but it still extends the run, so a joined
      // name keeps all its parts.
      if (std::find(names.begin(), names.end(), word) == names.end()) names.emplace_back(word);
      run.emplace_back(word);
    } else {
      end_run();
    }
  }
  // Closes a run that reaches the end of the query, where no further word would do it.
  end_run();
  if (names.size() > 4) names.resize(4);
  return names;
}

std::string excerpt(std::string_view text) {
  if (text.size() <= 280) return std::string(text);
  // The limit is in bytes. If byte 280 lies inside a character the cut moves forward to the next
  // one, so a two-byte character begun at 279 gives a cut at 281.
  std::size_t cut = 280;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return std::string(utils::trim_whitespace_end(text.substr(0, cut))) + "\xE2\x80\xA6";
}

float cosine(std::span<const float> a, std::span<const float> b) {
  // Vectors of different lengths, or empty ones, score 0 instead of failing.
  if (a.size() != b.size() || a.empty()) return 0;
  float dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  const float denominator = std::sqrt(na) * std::sqrt(nb);
  // A zero vector has no direction; the check avoids dividing by zero and returns 0. For (1, 0)
  // and (1, 1) the result is 1 / 1.414, about 0.71.
  return denominator > 0 ? dot / denominator : 0;
}

// Runs the lanes in a fixed order, and an entry found by several keeps the lane and score of the
// first. Without a query vector counts.vector is not written here, yet the entity count subtracts
// it, so it must arrive as zero.
Result<std::vector<MemoryHit>> search_lanes(MemoryStore& store, VectorIndex& index, std::string_view query,
                                            const std::optional<std::vector<float>>& query_vector, std::size_t cap,
                                            LaneCounts& counts) {
  std::vector<MemoryHit> out;
  std::unordered_set<std::int64_t> seen;
  // The entry as a hit of a lane, or none when it is gone or was retired.
  auto offer = [&](std::int64_t id, std::string_view lane, float score) -> Result<bool> {
    auto row = store.entry_row(id);
    if (!row) return fail(row.error());
    if (!*row || (*row)->status == "superseded") return false;
    // A repeated entry adds no second hit but still returns true, since the answer tells whether
    // the entry is live, not whether it is new.
    if (seen.insert(id).second) {
      out.push_back(MemoryHit{id, (*row)->kind, excerpt((*row)->text), (*row)->source_session, (*row)->effective_date,
                              std::string(lane), score});
    }
    return true;
  };

  auto fts = store.search_fts(query, kLexicalCandidates);
  if (!fts) return fail(fts.error());
  for (const FtsHit& h : *fts) {
    // This tests for a failed lookup, not for a false answer, so an entry that is gone or retired
    // is passed over without ending the search.
    if (auto st = offer(h.id, "lexical", lexical_score(h.rank)); !st) return fail(st.error());
  }
  counts.lexical = out.size();

  if (query_vector) {
    // The index is brought up to date with the store before it is asked for neighbours.
    if (auto st = index.refresh(store); !st) return fail(st.error());
    for (const auto& [id, similarity] : index.nearest(*query_vector, kVectorThreshold, kVectorCandidates)) {
      if (auto st = offer(id, "vector", similarity); !st) return fail(st.error());
    }
    counts.vector = out.size() - counts.lexical;
  }

  // Counts live entries offered by this lane, including those another lane already found. The lane
  // can therefore stop at five while adding fewer than five hits.
  std::size_t offered = 0;
  for (const std::string& name : candidate_entity_names(query)) {
    if (offered >= kEntityHits) break;
    auto entity_id = store.entity_id_by_name(name);
    if (!entity_id) return fail(entity_id.error());
    if (!*entity_id) continue;
    auto entries = store.entries_for_entity(**entity_id, kEntityHits);
    if (!entries) return fail(entries.error());
    for (std::int64_t id : *entries) {
      if (offered >= kEntityHits) break;
      // Entity matches have no measure of their own, so they share a fixed 0.5 and rank above
      // vector hits with a lower similarity.
      auto counted = offer(id, "entity", 0.5f);
      if (!counted) return fail(counted.error());
      if (*counted) ++offered;
    }
  }
  counts.entity = out.size() - counts.lexical - counts.vector;

  // The stable sort leaves equal scores in lane order. Cutting comes after sorting, so the lowest
  // scores are lost, and the lane counts describe the list before the cut.
  std::stable_sort(out.begin(), out.end(), [](const MemoryHit& a, const MemoryHit& b) { return a.score > b.score; });
  if (out.size() > cap) out.resize(cap);
  return out;
}

Result<std::vector<MemoryHit>> memory_search(const layout::DataDir& data_dir, std::string_view agent_id,
                                             std::string_view query_in, std::uint64_t limit) {
  const auto started = std::chrono::steady_clock::now();
  const std::string query(utils::trim_whitespace(query_in));
  if (query.empty()) return std::vector<MemoryHit>{};
  // Brings the limit into 1 to 50: 0 becomes 1 and 500 becomes 50.
  const std::size_t cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, 50));

  // The query's vector is made before the store is taken, so inference never holds the database.
  std::optional<std::vector<float>> query_vector;
  if (EmbeddingEngine::status().state == EmbeddingState::kReady) {
    auto v = EmbeddingEngine::embed({query}, E5Prefix::kQuery);
    // A failed embedding is logged and leaves query_vector empty, so the search goes on with the
    // other lanes.
    if (!v) {
      utils::log_warn(kTarget, "[qm-trace][memory][611] vector lane failed (lexical-only): {}", v.error());
    } else if (v->size() != 1) {
      utils::log_warn(kTarget, "[qm-trace][memory][611] vector lane: query embed count mismatch");
    } else {
      query_vector = std::move((*v)[0]);
    }
  } else {
    EmbeddingEngine::note_lexical_only();
  }

  LaneCounts counts;
  auto agent = memory_agent_folder(data_dir, agent_id);
  if (!agent) return fail(agent.error());
  auto hits = with_memory_store(*agent, [&](MemoryStore& store) -> Result<std::vector<MemoryHit>> {
    // Held in a local so that the index stays available until search_lanes returns.
    auto index = vector_index(*agent);
    return search_lanes(store, *index, query, query_vector, cap, counts);
  });
  if (!hits) return hits;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // The merged figure is taken after the cut to the limit, so it can be lower than the sum of the
  // lanes. The elapsed time includes the embedding.
  utils::log_info(kTarget, "[qm-trace][memory][611] memory_search agent={} query_chars={} lanes L{}/V{}/E{} merged={} elapsed={}ms",
                  agent_id, query.size(), counts.lexical, counts.vector, counts.entity, hits->size(), elapsed);
  return hits;
}

Result<std::vector<MemoryHit>> memory_search(const std::filesystem::path& data_dir, std::string_view agent_id,
                                             std::string_view query, std::uint64_t limit) {
  return memory_search(layout::DataDir::adopt(data_dir), agent_id, query, limit);
}

// Unlike the search, this returns the full text and does not filter on status, so a superseded
// entry can still be read by its id. An unknown id is an error, not an empty result.
Result<MemorySubgraph> memory_read(const layout::DataDir& data_dir, std::string_view agent_id,
                                   std::int64_t entry_id) {
  return with_memory_store(data_dir, agent_id, [&](MemoryStore& store) -> Result<MemorySubgraph> {
    auto row = store.entry_row(entry_id);
    if (!row) return fail(row.error());
    if (!*row) return fail(fmt::format("Memory entry {} not found.", entry_id));
    MemorySubgraph g{entry_id, (*row)->kind, (*row)->text, (*row)->source_session, (*row)->effective_date,
                     (*row)->created_at, {}, {}};
    auto entities = store.entities_for_entry(entry_id);
    if (!entities) return fail(entities.error());
    std::vector<std::int64_t> ids;
    for (const EntityRow& e : *entities) {
      g.entities.push_back(MemoryEntity{e.id, e.name, e.type, e.description});
      ids.push_back(e.id);
    }
    // The lookup uses the ids gathered above, so the entities have to be read first. Each relation
    // keeps its status for the reader to judge.
    auto relations = store.relations_for_entities(ids);
    if (!relations) return fail(relations.error());
    for (const RelationRowOut& r : *relations) {
      g.relations.push_back(
          MemoryRelation{r.source_name, r.target_name, r.relation_type, r.edge_text, r.effective_date, r.status});
    }
    return g;
  });
}

namespace {
// Writes an absent value as null, so the key stays in the object and readers see the same set of
// keys.
nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const MemoryHit& hit) {
  return {{"entry_id", hit.entry_id}, {"kind", hit.kind},   {"text", hit.text},
          {"source_session", hit.source_session},            {"effective_date", optional_json(hit.effective_date)},
          {"lane", hit.lane},         {"score", hit.score}};
}

nlohmann::ordered_json to_json(const MemorySubgraph& g) {
  // Created as an array so that an entry without entities gives [] and not null; the same holds
  // for the relations below.
  nlohmann::ordered_json entities = nlohmann::ordered_json::array();
  for (const MemoryEntity& e : g.entities) {
    entities.push_back({{"id", e.id},
                        {"name", e.name},
                        {"entity_type", optional_json(e.entity_type)},
                        {"description", optional_json(e.description)}});
  }
  nlohmann::ordered_json relations = nlohmann::ordered_json::array();
  for (const MemoryRelation& r : g.relations) {
    relations.push_back({{"source_name", r.source_name},
                         {"target_name", r.target_name},
                         {"relation_type", r.relation_type},
                         {"edge_text", optional_json(r.edge_text)},
                         {"effective_date", optional_json(r.effective_date)},
                         {"status", r.status}});
  }
  return {{"entry_id", g.entry_id},
          {"kind", g.kind},
          {"text", g.text},
          {"source_session", g.source_session},
          {"effective_date", optional_json(g.effective_date)},
          {"created_at", g.created_at},
          {"entities", std::move(entities)},
          {"relations", std::move(relations)}};
}

}  // namespace quillmere::memory
