// Consolidation of an agent's memory after an ingestion, at most once an hour (the stamp file
// ".consolidation" in the memory folder holds the Unix seconds of the last successful pass): it
// merges entities that are one thing under other spellings (equal normalised names, or name
// vectors of cosine 0.85 or more while the embedding engine is ready), settles each group of
// conflicting relations (the latest-dated one current, the others superseded; a group holding a
// "user_accepted" relation is left alone) and retires facts and lessons that repeat an earlier
// one. Best effort: a failure is logged and the stamp stays, so the next ingestion tries again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/data_folders.h"
#include "base/result.h"

namespace quillmere::memory {

struct ConsolidationReport {
  std::string agent_id;
  std::uint64_t merged = 0;
  std::uint64_t edges = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t entries_deduped = 0;
};

void consolidate_if_due(const layout::DataDir& data_dir, std::string_view agent_id);
Result<ConsolidationReport> consolidate(const layout::DataDir& data_dir, std::string_view agent_id);
// The same for an agent folder that was checked already (ingestion's), without a second walk.
void consolidate_if_due(const layout::AgentFolder& agent);
Result<ConsolidationReport> consolidate(const layout::AgentFolder& agent);

// The merges (member id, root id) a union-find over the entities gives: equal normalised names,
// and pairs whose vectors reach `threshold`; the root of each set is its smallest id.
std::vector<std::pair<std::int64_t, std::int64_t>> entity_merge_pairs(
    const std::vector<std::pair<std::int64_t, std::string>>& entities,
    const std::optional<std::vector<std::vector<float>>>& vectors, float threshold);

}  // namespace quillmere::memory
