#include "shell/runs.h"

#include <signal.h>

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "shell/ledger.h"
#include "utils/log.h"

namespace quillmere::shell {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::shell";

std::int64_t ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

std::string next_run_id() {
  static std::atomic<std::uint64_t> counter{1};
  return fmt::format("rc-{}", counter.fetch_add(1, std::memory_order_relaxed));
}

Admission::~Admission() {
  if (!table_) return;
  std::lock_guard lock(table_->mutex_);
  --table_->admitting_;
}

GateHold::~GateHold() {
  if (!table_) return;
  {
    std::lock_guard lock(table_->mutex_);
    table_->held_ = false;
  }
  table_->gate_cv_.notify_all();
}

void RunTable::insert(const std::string& run_id, std::shared_ptr<RunHandle> handle) {
  std::lock_guard lock(mutex_);
  runs_[run_id] = std::move(handle);
}

std::shared_ptr<RunHandle> RunTable::find(const std::string& run_id) const {
  std::lock_guard lock(mutex_);
  auto it = runs_.find(run_id);
  return it == runs_.end() ? nullptr : it->second;
}

void RunTable::remove(const std::string& run_id) {
  std::lock_guard lock(mutex_);
  runs_.erase(run_id);
}

std::vector<std::pair<std::string, std::shared_ptr<RunHandle>>> RunTable::snapshot() const {
  std::lock_guard lock(mutex_);
  return {runs_.begin(), runs_.end()};
}

void RunTable::clear() {
  std::lock_guard lock(mutex_);
  runs_.clear();
}

bool RunTable::empty() const {
  std::lock_guard lock(mutex_);
  return runs_.empty();
}

Admission RunTable::admit() {
  std::unique_lock lock(mutex_);
  gate_cv_.wait(lock, [&] { return !held_; });
  ++admitting_;
  return Admission(this);
}

std::optional<GateHold> RunTable::try_hold() {
  std::lock_guard lock(mutex_);
  if (held_ || admitting_ > 0 || !runs_.empty()) return std::nullopt;
  held_ = true;
  return GateHold(this);
}

RunTable& runs() {
  static RunTable* table = new RunTable();  // outlives every thread that may still touch it at exit
  return *table;
}

nlohmann::json list_runs(const std::string& agent) {
  struct Row {
    std::int64_t age;
    nlohmann::json json;
  };
  std::vector<Row> rows;
  for (const auto& [id, h] : runs().snapshot()) {
    if (h->agent != agent) continue;
    const std::int64_t age = ms_since(h->started_at);
    rows.push_back({age,
                    {{"run_id", id},
                     {"status", "running"},
                     {"command", h->command},
                     {"cwd", h->cwd ? nlohmann::json(*h->cwd) : nlohmann::json(nullptr)},
                     {"pid", h->pid},
                     {"timeout_s", h->timeout ? nlohmann::json(h->timeout->count()) : nlohmann::json(nullptr)},
                     {"age_ms", age}}});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.age > b.age; });
  nlohmann::json list = nlohmann::json::array();
  for (Row& r : rows) list.push_back(std::move(r.json));
  const std::size_t count = list.size();
  return {{"runs", std::move(list)}, {"count", count}};
}

Result<nlohmann::json> stop_run(const std::string& run_id, const std::string& agent) {
  std::shared_ptr<RunHandle> h = runs().find(run_id);
  if (!h) {
    utils::log_warn(kTarget, "[570C] stop refused: run '{}' unknown or already finished (agent='{}')", run_id, agent);
    return fail(fmt::format("no such run: {} (unknown or already finished)", run_id));
  }
  if (h->agent != agent) {
    utils::log_warn(kTarget, "[570C] stop refused: run '{}' belongs to agent '{}' — agent '{}' may not stop it", run_id,
                    h->agent, agent);
    return fail(fmt::format("run {} does not belong to agent '{}' — refusing to stop another agent's run", run_id, agent));
  }
  {
    std::lock_guard lock(h->kill_mutex);
    if (h->collected) {
      utils::log_warn(kTarget, "[570C] stop refused: run '{}' unknown or already finished (agent='{}')", run_id, agent);
      return fail(fmt::format("no such run: {} (unknown or already finished)", run_id));
    }
    if (h->kill_cause) {
      utils::log_info(kTarget, "[570C] stop no-op: run '{}' is already being stopped (the double-click race)", run_id);
      return nlohmann::json{{"run_id", run_id}, {"stopped", false}, {"note", "the run is already being stopped"}};
    }
    h->kill_cause = KillCause::User;
    // The leader is not collected yet (the waiting run marks that under this lock first), so
    // the group id still names this run's group.
    if (h->pid > 1) ::kill(-h->pid, SIGKILL);
  }
  utils::log_info(kTarget, "[570C] stop executed: run '{}' (agent='{}', cmd='{}') — SIGKILL sent to process group {}",
                  run_id, agent, h->command, h->pid);
  return nlohmann::json{{"run_id", run_id}, {"stopped", true}};
}

std::size_t stop_session_runs(const std::string& agent, const std::string& session_id) {
  std::size_t stopped = 0;
  for (const auto& [id, h] : runs().snapshot()) {
    if (h->agent != agent || h->session_id != session_id) continue;
    std::lock_guard lock(h->kill_mutex);
    if (h->collected || h->kill_cause) continue;
    h->kill_cause = KillCause::User;
    if (h->pid > 1) ::kill(-h->pid, SIGKILL);
    ++stopped;
  }
  if (stopped > 0)
    utils::log_info(kTarget, "binding of session '{}' (agent='{}') ended: {} run(s) killed", session_id, agent, stopped);
  return stopped;
}

bool has_active_runs() { return !runs().empty(); }

void kill_all_at_exit() {
  auto all = runs().snapshot();
  if (all.empty()) return;
  std::vector<pid_t> groups;
  std::map<std::filesystem::path, std::vector<std::uint32_t>> by_ledger;
  for (const auto& [id, h] : all) {
    if (h->pid > 1) groups.push_back(h->pid);
    if (h->ledger) by_ledger[*h->ledger].push_back(static_cast<std::uint32_t>(h->pid));
  }
  reap_groups(groups, std::chrono::milliseconds(1500));
  for (const auto& [path, pids] : by_ledger) ledger_remove_pids(pids, path);
  runs().clear();
}

}  // namespace quillmere::shell
