// The agent's memory tools: `memory_search`, a search of the agent's own memory by three lanes
// merged into one ranked list of short hits, and `memory_read`, one entry in full with its
// entities and the relations among them. Neither writes.
//
// The lanes: lexical (the full-text index, at most 10 candidates, scored by relevance in (0, 1)),
// vector (the query's embedding against every stored vector, cosine of at least 0.3, the 10
// best; only while the embedding engine is ready) and entity (names in the query, at most 5
// hits, score 0.5). The first lane that finds an entry keeps it. Superseded entries are never
// hits. The list is sorted by score, highest first (ties keep lane order), and cut to the limit
// clamped to 1..50 (25 hits exist at most).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "base/result.h"

namespace quillmere::memory {

struct MemoryHit {
  std::int64_t entry_id = 0;
  std::string kind;
  std::string text;  // shortened by excerpt
  std::string source_session;
  std::optional<std::string> effective_date;
  std::string lane;  // "lexical", "vector", "entity"
  float score = 0;
};

struct MemoryEntity {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> entity_type;
  std::optional<std::string> description;
};
struct MemoryRelation {
  std::string source_name;
  std::string target_name;
  std::string relation_type;
  std::optional<std::string> edge_text;
  std::optional<std::string> effective_date;
  std::string status;
};
struct MemorySubgraph {
  std::int64_t entry_id = 0;
  std::string kind;
  std::string text;
  std::string source_session;
  std::optional<std::string> effective_date;
  std::int64_t created_at = 0;
  std::vector<MemoryEntity> entities;
  std::vector<MemoryRelation> relations;
};

Result<std::vector<MemoryHit>> memory_search(const layout::DataDir& data_dir, std::string_view agent_id,
                                             std::string_view query, std::uint64_t limit);
// The same for a caller that still holds the data directory as a bare path.
Result<std::vector<MemoryHit>> memory_search(const std::filesystem::path& data_dir, std::string_view agent_id,
                                             std::string_view query, std::uint64_t limit);
class MemoryStore;
class VectorIndex;
struct LaneCounts {
  std::size_t lexical = 0, vector = 0, entity = 0;
};
// The three lanes on an open store, with the query's vector when there is one (memory_search
// without the store's opening, the embedding and the log line).
Result<std::vector<MemoryHit>> search_lanes(MemoryStore& store, VectorIndex& index, std::string_view query,
                                            const std::optional<std::vector<float>>& query_vector, std::size_t cap,
                                            LaneCounts& counts);

// "Memory entry {id} not found." for an id without an entry.
Result<MemorySubgraph> memory_read(const layout::DataDir& data_dir, std::string_view agent_id,
                                   std::int64_t entry_id);

// Quoted phrases, then capitalised words of two or more characters (once each) and runs of two or
// more of them; the first 4.
std::vector<std::string> candidate_entity_names(std::string_view query);
// The text when it has at most 280 bytes; else its first 280 bytes (up to the next character
// boundary), trailing white space removed, and "…".
std::string excerpt(std::string_view text);
// Cosine similarity in 32-bit floats; 0 for vectors of different lengths, an empty one or a zero norm.
float cosine(std::span<const float> a, std::span<const float> b);

nlohmann::ordered_json to_json(const MemoryHit& hit);
nlohmann::ordered_json to_json(const MemorySubgraph& graph);

}  // namespace quillmere::memory
