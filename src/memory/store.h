// The memory of one agent: `<data>/agents/<agent>/memory/memory.db`, holding the remembered
// entries (facts, lessons, conversation chunks) with their full-text index and vectors, the graph
// of entities and relations drawn from them, the per-session ingestion watermarks and the
// associative nodes.
//
// MemoryStore is the view of the open connection that work on the database's sequence receives
// (memory_database.h opens the file, sealed under the vault): entry operations here
// (store.cpp), graph operations (graph.cpp) and the batch write of an ingestion
// (record_ingestion.cpp). Each operation's errors have a fixed text naming the step, followed by
// the engine's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "base/result.h"
#include "database/connection.h"
#include "database/migrations.h"

namespace quillmere::memory {

// The width of every stored vector.
inline constexpr std::size_t kEmbeddingDims = 384;

// The memory folder of an agent: <data>/agents/<each non-empty segment of the id>/memory.
std::filesystem::path memory_dir(const layout::DataDir& data_dir, std::string_view agent_id);
// The two schema steps: entries, graph and watermarks; the associative nodes.
std::vector<database::Migration> memory_migrations();

// Whole seconds since the Unix epoch (0 before it).
std::int64_t now_secs();

// --- records ---

struct NewEntry {
  std::string kind{};
  std::string text{};
  std::string source_session{};
  std::optional<std::string> source_message{};
  std::optional<std::string> effective_date{};
  double confidence = 1.0;
};

struct EntryRow {
  std::string kind{};
  std::string text{};
  std::string source_session{};
  std::optional<std::string> effective_date{};
  std::int64_t created_at = 0;
  std::string status{};
};

struct WarmEntry {
  std::string kind{};
  std::string text{};
  std::optional<std::string> effective_date{};
  double confidence = 1.0;
  std::int64_t created_at = 0;
};

// One full-text hit; `rank` is the index's BM25 rank (smaller is a better match).
struct FtsHit {
  std::int64_t id = 0;
  std::string text{};
  float rank = 0;
};

struct ActiveEntry {
  std::int64_t id = 0;
  std::string kind{};
  std::string text{};
  double confidence = 1.0;
  std::int64_t created_at = 0;
};

struct EntityRow {
  std::int64_t id = 0;
  std::string name{};
  std::optional<std::string> type{};
  std::optional<std::string> description{};
};

struct RelationRowOut {
  std::string source_name{};
  std::string target_name{};
  std::string relation_type{};
  std::optional<std::string> edge_text{};
  std::optional<std::string> effective_date{};
  std::string status{};
};

struct ConflictMember {
  std::int64_t id = 0;
  std::string edge_text{};  // empty for NULL
  std::string status{};
  std::optional<std::string> effective_date{};
};

// --- the batch of one ingestion ---

struct BatchEntity {
  std::string name{};
  std::string type{};
  std::string description{};
};
struct BatchRelation {
  std::string source{};
  std::string target{};
  std::string relation_type{};
  std::string edge_text{};
  std::optional<std::string> date{};
};
struct BatchEntry {
  std::string kind{};
  std::string text{};
  std::optional<std::string> source_message{};
  std::optional<std::string> effective_date{};
  double confidence = 1.0;
  std::vector<std::string> entity_names{};
  std::optional<std::vector<float>> vector{};
};
struct IngestionBatch {
  std::string session_id{};
  std::vector<BatchEntity> entities{};
  std::vector<BatchRelation> relations{};
  std::vector<BatchEntry> entries{};
  std::int64_t watermark = 0;  // the message index up to which the session is ingested
};

// --- free functions ---

// A letter (the Alphabetic property) or a number (Nd, Nl, No): what search terms and the
// near-duplicate test are made of.
bool is_alphanumeric(char32_t c);
// The query's alphanumeric runs, each double-quoted, joined by single spaces (all must match);
// empty when the query holds none.
std::string fts_match_expression(std::string_view query);
// The words of a text, each reduced to its alphanumeric characters, empty ones dropped; case kept.
std::vector<std::string> near_dup_tokens(std::string_view text);
// Whether at least 80% of the candidate's tokens (6 or more) occur in the existing text, each
// occurrence matched once.
bool near_duplicate_text(std::string_view candidate, std::string_view existing);
// Little-endian 32-bit floats; 1 to 3 bytes left over at the end are ignored.
std::vector<float> f32_vec_from_blob(std::string_view blob);
std::string f32_vec_to_blob(std::span<const float> vector);
// White space trimmed at both ends, then the full Unicode lower-case mapping.
std::string normalize_entity_name(std::string_view name);
// 1 / (1 + max(-rank, 0)) would rank a strong match below a weak one; this maps a BM25 rank
// (0 or below, more negative for a better match) to (0, 1] rising with relevance: -rank / (1 - rank).
float lexical_score(float rank);

class MemoryStore {
 public:
  explicit MemoryStore(database::Connection& conn) : conn_(conn) {}
  database::Connection& connection() { return conn_; }

  // --- entries (store.cpp) ---
  Result<std::int64_t> insert_entry(const NewEntry& entry);
  Status write_embedding_by_last_insert(std::int64_t dims, std::span<const float> vector);
  Result<bool> has_entry_with_text(std::string_view kind, std::string_view source_session, std::string_view text);
  Status set_entry_status(std::int64_t id, std::string_view status);
  // Hits of entries that are not superseded, best match first.
  Result<std::vector<FtsHit>> search_fts(std::string_view query, std::int64_t limit);
  // (entry id, blob) of every vector of an entry that is not superseded, in ascending entry id.
  Result<std::vector<std::pair<std::int64_t, std::string>>> all_vectors();
  Result<std::vector<std::string>> lesson_texts();
  Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> lesson_vectors();
  Result<std::vector<std::pair<std::string, std::int64_t>>> counts_by_kind();
  Result<std::vector<ActiveEntry>> active_fact_lesson_entries();
  Result<std::optional<EntryRow>> entry_row(std::int64_t id);
  Result<std::optional<std::int64_t>> watermark(std::string_view session_id);
  Result<std::int64_t> watermarked_session_count();
  Result<std::vector<WarmEntry>> warm_context_entries(std::int64_t limit, double min_confidence);
  Result<std::int64_t> entity_count();
  Result<std::optional<std::int64_t>> last_ingestion_at();

  // --- the graph (graph.cpp) ---
  Result<std::optional<std::int64_t>> entity_id_by_name(std::string_view name);
  Result<std::vector<EntityRow>> active_entities();
  Result<std::vector<EntityRow>> entities_for_entry(std::int64_t entry_id);
  Result<std::vector<std::int64_t>> entries_for_entity(std::int64_t entity_id, std::int64_t limit);
  Result<std::vector<RelationRowOut>> relations_for_entities(std::span<const std::int64_t> ids);
  Status set_relation_status(std::int64_t id, std::string_view status);
  Result<std::vector<std::vector<ConflictMember>>> conflicting_relation_groups();
  // Merges `loser` into `winner` in one transaction; the number of duplicate relations deleted.
  Result<std::uint64_t> merge_entity(std::int64_t loser, std::int64_t winner, std::string_view separator);

  // --- one ingestion (record_ingestion.cpp) ---
  // Writes the batch in one transaction, all or nothing; the number of entries inserted. An
  // entry already stored for the session with the same kind and text is not stored again, and a
  // relation whose source or target has no name is skipped with a Warn line.
  Result<std::size_t> record_ingestion(const IngestionBatch& batch);

 private:
  database::Connection& conn_;
};

}  // namespace quillmere::memory
