/*
 * Keeps embeddings as unit-length rows, so the cosine of a row with a unit query is just their dot
 * product. refresh loads the rows written since the last call and rebuilds the set of superseded
 * ids; nearest then scans the loaded rows, leaves out the superseded ones and ranks the rest. ids_
 * and rows_ grow in step: the row of ids_[i] starts at i × kEmbeddingDims.
 */
#include "memory/vector_index.h"


#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quillmere::memory {

static_assert(kEmbeddingDims % 8 == 0, "the scan reads rows eight floats at a time");

void VectorIndex::add(std::int64_t id, std::span<const float> vector) {
  // A row of another width has a cosine of 0 with every query, and a zero row has none: neither
  // can ever be a hit.
  if (vector.size() != kEmbeddingDims) return;
  double norm = 0;
  for (float x : vector) norm += static_cast<double>(x) * x;
  // The negated test turns away a NaN norm as well as zero, and isfinite an infinite one. The norm
  // here is still squared: components 3 and 4 with zeros elsewhere give 25, a scale of 0.2 and the
  // stored values 0.6 and 0.8.
  if (!(norm > 0) || !std::isfinite(norm)) return;
  const float scale = static_cast<float>(1.0 / std::sqrt(norm));
  ids_.push_back(id);
  for (float x : vector) rows_.push_back(x * scale);
}

Status VectorIndex::refresh(MemoryStore& store) {
  auto& conn = store.connection();
  {
    auto q = conn.query("SELECT entry_id, vector FROM embeddings WHERE entry_id > ?1 ORDER BY entry_id", last_id_);
    if (!q) return fail(fmt::format("Vectors prepare failed: {}", q.error()));
    for (;;) {
      auto row = q->step();
      if (!row) return fail(fmt::format("Vectors read failed: {}", row.error()));
      if (!*row) break;
      const std::int64_t id = q->column_int64(0);
      add(id, f32_vec_from_blob(q->column_blob(1)));
      // Moves on even when add turned the vector down, so an unusable row is not read again by the
      // next refresh.
      last_id_ = std::max(last_id_, id);
    }
  }
  auto q = conn.prepare("SELECT id FROM entries WHERE status = 'superseded'");
  if (!q) return fail(fmt::format("Vectors prepare failed: {}", q.error()));
  std::unordered_set<std::int64_t> retired;
  for (;;) {
    auto row = q->step();
    if (!row) return fail(fmt::format("Vectors read failed: {}", row.error()));
    if (!*row) break;
    retired.insert(q->column_int64(0));
  }
  // Swapped in only after the whole read succeeded, so a failure above leaves the previous set in
  // force. The set is rebuilt in full because an entry read long ago can be superseded later,
  // which last_id_ cannot show.
  retired_ = std::move(retired);
  return {};
}

std::vector<std::pair<std::int64_t, float>> VectorIndex::nearest(std::span<const float> query, float threshold,
                                                                 std::size_t limit) const {
  std::vector<std::pair<std::int64_t, float>> kept;
  if (query.size() != kEmbeddingDims || limit == 0) return kept;
  double norm = 0;
  for (float x : query) norm += static_cast<double>(x) * x;
  if (!(norm > 0)) return kept;
  std::vector<float> q(query.begin(), query.end());
  const float scale = static_cast<float>(1.0 / std::sqrt(norm));
  for (float& x : q) x *= scale;
  const float* row = rows_.data();
  for (std::size_t i = 0; i < ids_.size(); ++i, row += kEmbeddingDims) {
    // Eight running sums keep the multiplications independent of each other (one chain of adds
    // would stall on every add), so the scan runs at the speed of reading the rows.
    float sums[8] = {};
    for (std::size_t k = 0; k < kEmbeddingDims; k += 8) {
      for (std::size_t l = 0; l < 8; ++l) sums[l] += q[k + l] * row[k + l];
    }
    const float dot = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    if (dot >= threshold && !retired_.contains(ids_[i])) kept.emplace_back(ids_[i], dot);  // NaN fails the test
  }
  auto better = [](const auto& a, const auto& b) { return a.second > b.second || (a.second == b.second && a.first < b.first); };
  if (kept.size() > limit) {
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(limit), kept.end(), better);
    kept.resize(limit);
  } else {
    std::sort(kept.begin(), kept.end(), better);
  }
  return kept;
}

}  // namespace quillmere::memory
