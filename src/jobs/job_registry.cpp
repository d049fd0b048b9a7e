/*
 * Keeps a table of jobs and gives the work a handle that feeds it. start() stores the entry, sends
 * the first event, enrols the stop signal and returns the Job; the handle's calls then reach the
 * table through update(), which changes the snapshot under mutex_ and sends a copy after
 * unlocking. cancel() only fires the signal: the state stays running until the work ends its job.
 * The handle holds a plain pointer to its registry, so the registry must outlive its jobs.
 */
#include "jobs/job_registry.h"

#include <algorithm>
#include <atomic>

#include <fmt/format.h>

#include "app/event_catalog.h"

namespace quillmere::jobs {

namespace {

// Job ids are unique in the process, whichever registry holds the job, because the cancel
// registry names jobs by id alone.
std::string next_job_id() {
  // The atomic counter lets several threads start jobs at once without sharing a number; the first
  // id is "job-1".
  static std::atomic<std::uint64_t> serial{1};
  return fmt::format("job-{}", serial.fetch_add(1));
}

}  // namespace

std::string_view state_text(JobState state) {
  switch (state) {
    case JobState::kRunning:
      return "running";
    case JobState::kDone:
      return "done";
    case JobState::kFailed:
      return "failed";
    case JobState::kCancelled:
      return "cancelled";
  }
  return "failed";
}

nlohmann::json JobProgress::payload() const {
  // A missing total or error becomes JSON null, so the page finds the same six keys in every
  // event.
  return {{"id", job.id},
          {"kind", job.kind},
          {"state", state_text(job.state)},
          {"done", job.done},
          {"total", job.total ? nlohmann::json(*job.total) : nlohmann::json()},
          {"error", job.error ? nlohmann::json(*job.error) : nlohmann::json()}};
}

// ---- Job ----

Job::Job(JobRegistry* registry, std::string id, app::StopSignalPtr signal, app::CancelRegistry::Ticket ticket)
    : registry_(registry), id_(std::move(id)), signal_(std::move(signal)), ticket_(std::move(ticket)) {}

Job::Job(Job&& other) noexcept
    : registry_(other.registry_),
      id_(std::move(other.id_)),
      signal_(std::move(other.signal_)),
      ticket_(std::move(other.ticket_)),
      ended_(other.ended_) {
  // The emptied handle must count as ended, or its destructor would call fail() through the signal
  // that was moved away.
  other.ended_ = true;
}

Job::~Job() {
  // Also covers work that returns early or unwinds through an exception, so its entry does not
  // stay running.
  if (!ended_) fail("the job ended without a result");
}

void Job::progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (ended_) return;
  // The lambda may capture locals by reference because update() runs it before returning.
  registry_->update(
      id_,
      [&](JobSnapshot& s) {
        s.done = done;
        s.total = total;
      },
      false);
}

// Records done even when a stop was requested: work that finished anyway keeps its result.
void Job::succeed() { end(JobState::kDone, std::nullopt); }

void Job::fail(std::string error) {
  // The signal decides the state, not the error text, and a cancelled job keeps its error too.
  end(signal_->stop_requested() ? JobState::kCancelled : JobState::kFailed, std::move(error));
}

void Job::end(JobState state, std::optional<std::string> error) {
  if (ended_) return;
  // Set first, so the first ending stands: after succeed(), the destructor or a later fail()
  // changes nothing.
  ended_ = true;
  ticket_.release();
  registry_->update(
      id_,
      [&](JobSnapshot& s) {
        s.state = state;
        s.error = std::move(error);
      },
      true);
}

// ---- JobRegistry ----

JobRegistry::JobRegistry(std::size_t keep_finished) : keep_finished_(keep_finished) {}

Job JobRegistry::start(std::string kind, app::AppHandlePtr events, app::StopSignalPtr signal) {
  // Every started job has a signal, so stop_token() and fail() can use it without a null check.
  if (!signal) signal = std::make_shared<app::StopSignal>();
  std::string id = next_job_id();
  JobSnapshot snapshot;
  snapshot.id = id;
  snapshot.kind = std::move(kind);
  {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.snapshot = snapshot;
    entry.events = events;
    // The start event counts as the last one sent. With a start at 0 ms, progress at 100 ms is
    // only stored, while progress at 250 ms is sent.
    entry.last_sent = now();
    entry.order = next_order_++;
    entries_.emplace(id, std::move(entry));
  }
  // The entry is already in the table, so whoever reacts to this event can find the job.
  // JobProgress only refers to the snapshot, which lives until the call returns.
  app::emit_event(events, JobProgress{snapshot});
  // Enrolled last: a program already exiting stops the signal at once, and the work sees it.
  app::CancelRegistry::Ticket ticket = app::cancel_registry().enroll({std::string(kJobCancelKind), id}, "", signal);
  return Job(this, std::move(id), std::move(signal), std::move(ticket));
}

std::vector<JobSnapshot> JobRegistry::list() const {
  std::vector<const Entry*> ordered;
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : entries_) ordered.push_back(&entry);
  // The map sorts ids as text, with "job-10" before "job-2"; the order number restores the
  // starting order. The pointers hold because the lock is kept until the snapshots are copied.
  std::sort(ordered.begin(), ordered.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
  std::vector<JobSnapshot> out;
  for (const Entry* e : ordered) out.push_back(e->snapshot);
  return out;
}

std::optional<JobSnapshot> JobRegistry::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.snapshot;
}

bool JobRegistry::cancel(std::string_view id) {
  {
    // The lock covers only the check. Firing the signal may run stop callbacks on this thread, and
    // one that came back into the registry would deadlock on mutex_.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.snapshot.state != JobState::kRunning) return false;
  }
  return app::cancel_registry().cancel(kJobCancelKind, id) > 0;
}

void JobRegistry::set_clock_for_tests(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

// The caller must hold mutex_, which guards clock_; locking here would deadlock. A test clock
// therefore runs under the lock and must not call the registry.
std::chrono::steady_clock::time_point JobRegistry::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void JobRegistry::update(const std::string& id, const std::function<void(JobSnapshot&)>& change, bool always_send) {
  std::optional<JobSnapshot> send;
  app::AppHandlePtr events;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    change(entry.snapshot);
    const auto at = now();
    if (always_send || !entry.last_sent || at - *entry.last_sent >= kProgressInterval) {
      entry.last_sent = at;
      send = entry.snapshot;
      events = entry.events;
    }
    // The copies for the last event are taken above, so the entry can let go of its event target
    // here, and may itself be erased, without losing that event.
    if (entry.snapshot.state != JobState::kRunning) {
      entry.events.reset();
      drop_old_finished();
    }
  }
  if (send) app::emit_event(events, JobProgress{*send});
}

// The caller must hold mutex_. Running jobs are not counted and not erased.
void JobRegistry::drop_old_finished() {
  std::vector<std::pair<std::uint64_t, std::string>> finished;
  for (const auto& [id, entry] : entries_)
    if (entry.snapshot.state != JobState::kRunning) finished.emplace_back(entry.order, id);
  if (finished.size() <= keep_finished_) return;
  std::sort(finished.begin(), finished.end());
  // Erases the lowest start orders first: with 5 finished and 2 to keep, i runs over 0, 1 and 2.
  // Adding on the left avoids an unsigned subtraction.
  for (std::size_t i = 0; i + keep_finished_ < finished.size(); ++i) entries_.erase(finished[i].second);
}

JobRegistry& job_registry() {
  // Deliberately not destroyed, so handles that end during static destruction still have a
  // registry to report to.
  static auto* registry = new JobRegistry();
  return *registry;
}

}  // namespace quillmere::jobs
