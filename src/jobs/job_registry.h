// The registry of long-running jobs (downloads, installs, exports): what the page shows as work in
// progress, and how it stops one.
//
// Work starts a job under a kind ("download", "model_install", ...) and holds the Job handle
// while it runs, on its own thread or worker. It reports progress (bytes or steps done, and the
// total when it is known) and ends the job with succeed() or fail(error). The job's stop signal is
// enrolled in the cancel registry under {"job", <id>}, so cancel(id), a cancel of the calling page
// (when the work passes its call's signal) and the exit sequence all reach it; the work watches
// stop_token() and ends with fail() when it fires, which records the job as cancelled.
//
// Every change is sent to the page as the "job-progress" event {id, kind, state, done, total,
// error}: the start, each end, and progress at most once per 250 ms per job (the registry itself
// always holds the latest figures). Finished jobs stay listed, newest last, until more than
// `keep_finished` have finished after them.
//
// Thread-safe; no lock is held while an event is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "app/cancel_registry.h"
#include "app/stop_signal.h"

namespace quillmere::jobs {

inline constexpr std::string_view kJobCancelKind = "job";
inline constexpr std::chrono::milliseconds kProgressInterval{250};

enum class JobState { kRunning, kDone, kFailed, kCancelled };

// "running", "done", "failed", "cancelled".
std::string_view state_text(JobState state);

struct JobSnapshot {
  std::string id;
  std::string kind;
  JobState state = JobState::kRunning;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::string> error;

  bool operator==(const JobSnapshot&) const = default;
};

// The event of the catalogue (app/event_catalog.h) that carries one job's state.
struct JobProgress {
  static constexpr std::string_view kName = "job-progress";
  const JobSnapshot& job;
  nlohmann::json payload() const;
};

class JobRegistry;

// The running side of one job. Move-only; a job dropped before it ended is recorded as failed
// ("the job ended without a result"), or as cancelled when its stop signal had fired.
class Job {
 public:
  Job(Job&& other) noexcept;
  Job& operator=(Job&&) = delete;
  Job(const Job&) = delete;
  ~Job();

  const std::string& id() const { return id_; }
  std::stop_token stop_token() const { return signal_->token(); }
  bool stop_requested() const { return signal_->stop_requested(); }

  // Records the figures; sends them unless the last event of this job is younger than 250 ms.
  void progress(std::uint64_t done, std::optional<std::uint64_t> total);
  // Ends the job (later calls change nothing).
  void succeed();
  // Ends the job with its error: state "cancelled" when its stop signal has fired, else "failed".
  void fail(std::string error);

 private:
  friend class JobRegistry;
  Job(JobRegistry* registry, std::string id, app::StopSignalPtr signal, app::CancelRegistry::Ticket ticket);
  void end(JobState state, std::optional<std::string> error);

  JobRegistry* registry_;
  std::string id_;
  app::StopSignalPtr signal_;
  app::CancelRegistry::Ticket ticket_;
  bool ended_ = false;
};

class JobRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit JobRegistry(std::size_t keep_finished = 32);
  JobRegistry(const JobRegistry&) = delete;
  JobRegistry& operator=(const JobRegistry&) = delete;

  // Starts a job of `kind`; its events go to `events` (none when null). `signal` is the stop
  // signal of the work when it has one already (a page call's); else the job makes its own.
  Job start(std::string kind, app::AppHandlePtr events, app::StopSignalPtr signal = nullptr);

  // Every listed job, in the order they started.
  std::vector<JobSnapshot> list() const;
  std::optional<JobSnapshot> find(std::string_view id) const;

  // Asks the job to stop; false when no running job has that id.
  bool cancel(std::string_view id);

  // Tests move time by hand (an empty function puts the steady clock back).
  void set_clock_for_tests(Clock clock);

 private:
  friend class Job;
  struct Entry {
    JobSnapshot snapshot;
    app::AppHandlePtr events;
    std::optional<std::chrono::steady_clock::time_point> last_sent;
    std::uint64_t order = 0;
  };
  void update(const std::string& id, const std::function<void(JobSnapshot&)>& change, bool always_send);
  std::chrono::steady_clock::time_point now() const;
  void drop_old_finished();

  const std::size_t keep_finished_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint64_t next_order_ = 1;
  Clock clock_;
};

// The process's registry.
JobRegistry& job_registry();

}  // namespace quillmere::jobs
