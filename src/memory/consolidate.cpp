/*
 * Tidies an agent's stored memory in one pass, guarded by a time stamp. The due check comes first
 * and is cheap; a pass then reads the entities, plans the merges without touching the store, and
 * applies everything in a second store call. Within that call the order is merges, then
 * conflicting relations, then repeated entries, so the conflict query sees relations as the merges
 * left them. The stamp is written only after a pass that succeeded.
 */
#include "memory/consolidate.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "layout/data_folders.h"
#include "fsio/file_io.h"
#include "memory/embeddings.h"
#include "memory/memory_database.h"
#include "memory/store.h"
#include "memory/tools.h"
#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::memory {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "quillmere_engine::memory::consolidate";
// In seconds, like the stamp: an age of 3599 is still too young and 3600 is due.
constexpr std::int64_t kInterval = 3600;
constexpr float kMergeThreshold = 0.85f;
}  // namespace

// Works on ids alone and changes nothing. Example: entities 7, 3 and 9, where 7 and 3 share a
// normalised name and 9's vector is close to 7's. The names hang 7 under 3, the vectors then hang
// 9 under 7's root, also 3, and the result is (7,3), (9,3).
std::vector<std::pair<std::int64_t, std::int64_t>> entity_merge_pairs(
    const std::vector<std::pair<std::int64_t, std::string>>& entities,
    const std::optional<std::vector<std::vector<float>>>& vectors, float threshold) {
  std::unordered_map<std::int64_t, std::int64_t> parent;
  for (const auto& [id, name] : entities) parent[id] = id;
  // Follows parents up to an id that is its own parent. This ends because unite() only ever hangs
  // a larger root under a smaller one, so ids fall at each step.
  auto find = [&](std::int64_t id) {
    for (;;) {
      auto it = parent.find(id);
      if (it == parent.end() || it->second == id) return id;
      id = it->second;
    }
  };
  auto unite = [&](std::int64_t a, std::int64_t b) {
    const std::int64_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    if (ra < rb) parent[rb] = ra;
    else parent[ra] = rb;
  };
  std::map<std::string, std::vector<std::int64_t>> groups;
  for (const auto& [id, name] : entities) {
    auto& g = groups[normalize_entity_name(name)];
    g.push_back(id);
  }
  for (const auto& [key, ids] : groups) {
    // Linking neighbours is enough: joining a to b and b to c puts all three in one set.
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) unite(ids[i], ids[i + 1]);
  }
  // Vectors are matched to entities by position, so a list of another length is ignored and the
  // names alone decide.
  if (vectors && vectors->size() == entities.size()) {
    for (std::size_t i = 0; i < entities.size(); ++i) {
      // Compares each pair once, so the cost grows with the square of the count: 1000 entities
      // take 499500 comparisons. Sets join through shared members, so two entities below the
      // threshold still merge when a third is close to both.
      for (std::size_t j = i + 1; j < entities.size(); ++j) {
        if ((*vectors)[i].empty() || (*vectors)[j].empty()) continue;
        if (cosine((*vectors)[i], (*vectors)[j]) >= threshold) unite(entities[i].first, entities[j].first);
      }
    }
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& [id, name] : entities) {
    const std::int64_t root = find(id);
    // Members point straight at the final root, and a root is never itself a member. The merges
    // can therefore be applied in any order, and skipping one leaves the others valid.
    if (root != id) out.emplace_back(id, root);
  }
  return out;
}

Result<ConsolidationReport> consolidate(const layout::DataDir& data_dir, std::string_view agent_id) {
  auto agent = memory_agent_folder(data_dir, agent_id);
  if (!agent) return fail(agent.error());
  return consolidate(*agent);
}

Result<ConsolidationReport> consolidate(const layout::AgentFolder& agent) {
  const auto started = std::chrono::steady_clock::now();
  const std::string& agent_id = agent.agent();
  ConsolidationReport report{.agent_id = agent_id};
  auto entities = with_memory_store(agent, [](MemoryStore& s) { return s.active_entities(); });
  if (!entities) return fail(entities.error());
  // `named` and `names` are filled in step, so vector i belongs to entity i.
  std::vector<std::pair<std::int64_t, std::string>> named;
  std::vector<std::string> names;
  for (const EntityRow& e : *entities) {
    named.emplace_back(e.id, e.name);
    names.push_back(e.name);
  }
  std::optional<std::vector<std::vector<float>>> vectors;
  // Ready means only that the model files exist, so embedding can still fail. That is not an error
  // here: `vectors` stays empty and the pass goes on by name.
  if (!names.empty() && EmbeddingEngine::status().state == EmbeddingState::kReady) {
    auto v = EmbeddingEngine::embed(names, E5Prefix::kPassage);
    if (v && v->size() == names.size()) vectors = std::move(*v);
  }
  const auto pairs = entity_merge_pairs(named, vectors, kMergeThreshold);

  auto pass = with_memory_store(agent, [&](MemoryStore& s) -> Status {
    for (const auto& [member, root] : pairs) {
      auto edges = s.merge_entity(member, root, " ; ");
      if (!edges) {
        utils::log_warn(kTarget, "[qm-trace][memory][611] entity merge {}\xE2\x86\x92{} failed (skipped): {}", member, root,
                        edges.error());
        // One failed merge costs only that pair; it is left out of the counts.
        continue;
      }
      ++report.merged;
      report.edges += *edges;
    }
    auto groups = s.conflicting_relation_groups();
    if (!groups) return fail(groups.error());
    for (auto& group : *groups) {
      if (std::any_of(group.begin(), group.end(), [](const ConflictMember& m) { return m.status == "user_accepted"; })) {
        continue;
      }
      // Puts the winner last. With id 4 undated and ids 9 and 6 on the same date the order is 4,
      // 6, 9, so 9 becomes current and the other two superseded.
      std::stable_sort(group.begin(), group.end(), [](const ConflictMember& a, const ConflictMember& b) {
        if (a.effective_date != b.effective_date) return a.effective_date < b.effective_date;  // absent sorts first
        return a.id < b.id;
      });
      for (std::size_t i = 0; i < group.size(); ++i) {
        const bool winner = i + 1 == group.size();
        const std::string_view wanted = winner ? "current" : "superseded";
        // Relations already in the right state are neither written nor counted, so a settled group
        // adds nothing to `conflicts`.
        if (group[i].status == wanted) continue;
        // Unlike a failed merge or entry update, a failure here ends the pass, and with it the
        // chance of a stamp.
        if (auto st = s.set_relation_status(group[i].id, wanted); !st) return st;
        ++report.conflicts;
      }
    }
    auto active = s.active_fact_lesson_entries();
    if (!active) return fail(active.error());
    // `active` was read once and does not show the changes made below, so retired ids are tracked
    // here.
    std::unordered_set<std::int64_t> superseded;
    for (std::size_t i = 0; i < active->size(); ++i) {
      const ActiveEntry& a = (*active)[i];
      // A retired entry retires nothing else. If B repeats A and C repeats B but not A, then B
      // goes and C stays.
      if (superseded.contains(a.id)) continue;
      for (std::size_t j = i + 1; j < active->size(); ++j) {
        const ActiveEntry& b = (*active)[j];
        if (superseded.contains(b.id) || b.kind != a.kind) continue;
        if (!near_duplicate_text(b.text, a.text)) continue;
        if (auto st = s.set_entry_status(b.id, "superseded"); !st) {
          utils::log_warn(kTarget, "[qm-trace][memory][611] entry dedup {}\xE2\x86\x92{} failed (skipped): {}", b.id, a.id,
                          st.error());
          // An entry whose update failed stays out of the set, so later entries are still compared
          // with it.
          continue;
        }
        superseded.insert(b.id);
        ++report.entries_deduped;
      }
    }
    return {};
  });
  if (!pass) return fail(pass.error());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  utils::log_info(kTarget,
                  "[qm-trace][memory][611] consolidate pass agent={} merged={} edges={} conflicts={} entries_deduped={} "
                  "elapsed={}ms",
                  agent_id, report.merged, report.edges, report.conflicts, report.entries_deduped, elapsed);
  return report;
}

namespace {

// Whether the stamp beside the agent's memory is missing, unreadable or older than the interval.
bool consolidation_due(const fs::path& stamp) {
  if (auto text = fsio::read_file(stamp)) {
    const std::string_view trimmed = utils::trim_whitespace(*text);
    std::int64_t last = 0;
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), last);
    std::int64_t since = 0;
    // The whole trimmed text must be a number: a trailing newline is fine, but "1700000000x"
    // counts as no stamp. The checked subtraction makes an extreme value due instead of
    // overflowing.
    if (ec == std::errc() && end == trimmed.data() + trimmed.size() && !__builtin_sub_overflow(now_secs(), last, &since) &&
        since < kInterval) {
      return false;
    }
  }
  return true;
}

// Returning before the write on failure is what keeps the next call due. The time written is that
// of the end of the pass, not its start.
void log_and_stamp(const Result<ConsolidationReport>& report, std::string_view agent_id, const fs::path& stamp) {
  if (!report) {
    utils::log_warn(kTarget, "[qm-trace][memory][611] consolidation failed (best-effort, will retry) agent={}: {}",
                    agent_id, report.error());
    return;
  }
  utils::log_info(kTarget,
                  "[qm-trace][memory][611] consolidation agent={} merged={} edges={} conflicts={} entries_deduped={}",
                  agent_id, report->merged, report->edges, report->conflicts, report->entries_deduped);
  (void)fsio::atomic_replace(stamp, std::to_string(now_secs()));
}

}  // namespace

// Returns nothing: callers cannot tell a skipped pass from a failed one except through the log.
void consolidate_if_due(const layout::DataDir& data_dir, std::string_view agent_id) {
  const fs::path stamp = memory_dir(data_dir, agent_id) / ".consolidation";
  if (!consolidation_due(stamp)) return;
  log_and_stamp(consolidate(data_dir, agent_id), agent_id, stamp);
}

void consolidate_if_due(const layout::AgentFolder& agent) {
  const fs::path stamp = memory_dir(agent.data(), agent.agent()) / ".consolidation";
  if (!consolidation_due(stamp)) return;
  log_and_stamp(consolidate(agent), agent.agent(), stamp);
}

}  // namespace quillmere::memory
