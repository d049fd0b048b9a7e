// The agent's associative nodes: short statements about who the agent is and how it and the
// people around it feel and relate (kinds "personality", "emotion", "relationship"), beside the
// entries of its memory. Nodes are written by the voice loop's memory gate and seeded once per
// agent and run from the bullets of the agent's identity documents; they are recalled by a full-
// text lane (scored by relevance, as the entries' lexical lane) and an embedding lane.
//
// The store side (the node rows, their vectors and entity links, the node index) is part of
// MemoryStore below; the search, the batch write and the seeding are free functions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "base/result.h"
#include "memory/store.h"

namespace quillmere::memory {

struct NewRightNode {
  std::string kind;
  std::string subject;
  std::string text;
  std::optional<std::string> effective_date;
  double confidence = 1.0;
  std::vector<std::string> entity_names;
};

struct RightHit {
  std::int64_t id = 0;
  std::string kind;
  std::string subject;
  std::string text;
  std::string lane;  // "lexical" or "vector"
  std::vector<std::string> entity_names;
  float score = 0;
};

struct RightNodeRow {
  std::string kind;
  std::string subject;
  std::string text;
  std::optional<std::string> effective_date;
  std::int64_t created_at = 0;
};

// --- on an open store (right_nodes.cpp) ---
Result<std::optional<RightNodeRow>> right_node_row(MemoryStore& store, std::int64_t id);
// (node id, score) in the index's rank order; the score rises with relevance.
Result<std::vector<std::pair<std::int64_t, float>>> right_fts_search(MemoryStore& store, std::string_view query,
                                                                      std::int64_t limit);
Result<std::int64_t> right_node_count(MemoryStore& store);
// One node with its vector and entity links in one transaction; the new node's id.
Result<std::int64_t> insert_right_node(MemoryStore& store, const NewRightNode& node,
                                       const std::optional<std::vector<float>>& vector);
Result<std::vector<std::pair<std::int64_t, std::string>>> right_all_vectors(MemoryStore& store);
Result<std::vector<std::string>> right_texts_by_kind(MemoryStore& store, std::string_view kind);
Result<std::vector<std::string>> right_entities_for_node(MemoryStore& store, std::int64_t id);

// --- the module ---
// Lexical hits first (at most 6), then vector hits (cosine 0.3 or more, at most 6), cut to the
// limit clamped to 1..20. Seeds the agent's nodes first when this run has not tried yet.
Result<std::vector<RightHit>> right_search(const layout::DataDir& data_dir, std::string_view agent_id,
                                           std::string_view query, std::uint64_t limit);
// The same for a caller that still holds the data directory as a bare path.
Result<std::vector<RightHit>> right_search(const std::filesystem::path& data_dir, std::string_view agent_id,
                                           std::string_view query, std::uint64_t limit);
// Writes the nodes (the vectors walked in step) that are not blank and repeat no node of their
// kind; the number written.
Result<std::size_t> insert_right_nodes(MemoryStore& store, const std::vector<NewRightNode>& nodes,
                                       const std::vector<std::optional<std::vector<float>>>& vectors);
std::vector<std::optional<std::vector<float>>> embed_right_passages(const std::vector<std::string>& texts);
// "- ({kind}) {text}", or "- ({kind}, about {names}) {text}".
std::vector<std::string> format_right_hits(const std::vector<RightHit>& hits);
// Up to 12 "personality" nodes from the bullets ("- ", "* ", "• ") of the agent's core identity:
// contents of 12 bytes or more, cut to 240 characters.
std::vector<NewRightNode> identity_seed_nodes(const layout::DataDir& data_dir, std::string_view agent_id);
void ensure_right_seed(const layout::DataDir& data_dir, std::string_view agent_id);

}  // namespace quillmere::memory
