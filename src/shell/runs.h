// The run table: every command run that is running now, by run id ("rc-<n>"), shared between the
// run that waits for its command, the stop requests and the exit sequence. Runs are listed per
// agent and stopped only by the agent that owns them.
//
// The table also holds the gate of the toolchain cache janitor: while the janitor removes cache
// folders no new run (or terminal, which admits itself the same way) starts, and the janitor
// holds the gate only while nothing runs, so no command ever sees its cache vanish mid-run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::shell {

enum class KillCause { Timeout, User };

struct RunHandle {
  std::string agent;  // "" for a caller without an agent name
  std::optional<std::string> session_id;  // the bound chat session of a confined run
  std::string command;
  std::optional<std::string> cwd;  // as requested
  std::chrono::steady_clock::time_point started_at;
  std::optional<std::chrono::seconds> timeout;
  pid_t pid = -1;  // also its process group's id
  // The ledger file the run is recorded in, when it is.
  std::optional<std::filesystem::path> ledger;

  std::mutex kill_mutex;
  std::optional<KillCause> kill_cause;  // under kill_mutex
  // Set (under kill_mutex) just before the leader is collected: from then on its pid may name
  // another process, so nothing signals the group any more.
  bool collected = false;
};

// A new run id: "rc-" and a process-wide count from 1.
std::string next_run_id();

class RunTable;

// Admission of one start (a command run or a terminal) past the janitor's gate: the start waits
// while the janitor holds the gate, and the janitor cannot take it while an admission lives.
class Admission {
 public:
  Admission(Admission&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  Admission& operator=(Admission&&) = delete;
  ~Admission();

 private:
  friend class RunTable;
  explicit Admission(RunTable* table) : table_(table) {}
  RunTable* table_;
};

// The janitor's hold of the gate, released when it goes out of scope.
class GateHold {
 public:
  GateHold(GateHold&& other) noexcept : table_(std::exchange(other.table_, nullptr)) {}
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  GateHold& operator=(GateHold&&) = delete;
  ~GateHold();

 private:
  friend class RunTable;
  explicit GateHold(RunTable* table) : table_(table) {}
  RunTable* table_;
};

class RunTable {
 public:
  void insert(const std::string& run_id, std::shared_ptr<RunHandle> handle);
  std::shared_ptr<RunHandle> find(const std::string& run_id) const;
  void remove(const std::string& run_id);
  std::vector<std::pair<std::string, std::shared_ptr<RunHandle>>> snapshot() const;
  void clear();
  bool empty() const;

  // Waits while the janitor holds the gate.
  Admission admit();
  // Takes the gate when no run is in the table and no start is being admitted; none otherwise.
  std::optional<GateHold> try_hold();

 private:
  friend class Admission;
  friend class GateHold;
  mutable std::mutex mutex_;
  std::condition_variable gate_cv_;
  std::map<std::string, std::shared_ptr<RunHandle>> runs_;
  int admitting_ = 0;
  bool held_ = false;
};

// The process's run table.
RunTable& runs();

// {"runs": [...], "count": n}: the agent's runs, the oldest first.
nlohmann::json list_runs(const std::string& agent);
// Kills the run's process group (SIGKILL) for the agent that owns it; {"run_id", "stopped"}.
Result<nlohmann::json> stop_run(const std::string& run_id, const std::string& agent);
// Kills (as a stop would) every run of the agent's bound session; the number stopped.
std::size_t stop_session_runs(const std::string& agent, const std::string& session_id);
bool has_active_runs();
// The exit sequence's reap: every run's group (SIGTERM, up to 1.5 s, SIGKILL), its ledger row
// removed, the table emptied.
void kill_all_at_exit();

}  // namespace quillmere::shell
