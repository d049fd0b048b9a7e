// The stored vectors of one agent's memory, kept in memory as unit rows of contiguous floats, so
// the vector lane of a search is one scan over them instead of a read and decode of every blob.
//
// The index follows the database: refresh reads the vectors of the entries added since the last
// refresh (entries are only ever added, with rising ids, and a vector is written with its entry)
// and the ids of the entries retired since. It is used on the database's own sequence only, and
// dropped with the database (memory_database.h), so a purged and recreated memory starts afresh.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/result.h"
#include "memory/store.h"

namespace quillmere::memory {

class VectorIndex {
 public:
  Status refresh(MemoryStore& store);
  // The `limit` entries of the highest cosine with `query` that reach `threshold`, highest first
  // (equal cosines in ascending entry id); retired entries are left out.
  std::vector<std::pair<std::int64_t, float>> nearest(std::span<const float> query, float threshold,
                                                      std::size_t limit) const;
  std::size_t size() const { return ids_.size(); }
  // Adds one row (tests and benchmarks build an index without a database).
  void add(std::int64_t id, std::span<const float> vector);

 private:
  std::int64_t last_id_ = 0;
  std::vector<std::int64_t> ids_;
  std::vector<float> rows_;  // ids_.size() × kEmbeddingDims, each row of unit length
  std::unordered_set<std::int64_t> retired_;
};

}  // namespace quillmere::memory
