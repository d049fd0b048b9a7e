/*
 * Keeps three process-wide tables keyed by model id: the running installs, the cancel flags and
 * the texts of failed installs. An install claims its id first, then reports its spec, its job and
 * its percent. Those reports change an existing row and do nothing without one, so a late report
 * cannot bring an ended install back. Readers get copies made under the lock, so nothing they hold
 * points into a table.
 */
#include "model_store_core/in_flight.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "app/log.h"
#include "jobs/job_registry.h"

namespace quillmere::model_store {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::model_store";

// job_id stays empty until note_in_flight_job fills it, and a cancel request tests for that.
struct Entry {
  InFlight row;
  std::string job_id;
};

struct InFlightMap {
  std::mutex mutex;
  std::condition_variable ended;
  std::map<std::string, Entry, std::less<>> entries;
};

struct CancelSet {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

// Allocated once and not deleted, so a thread still running while the process exits can go on
// using the mutex and the map.
InFlightMap& in_flight() {
  static auto* m = new InFlightMap;
  return *m;
}

CancelSet& cancels() {
  static auto* s = new CancelSet;
  return *s;
}

struct FailureMap {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> texts;
};

FailureMap& failures() {
  static auto* f = new FailureMap;
  return *f;
}

}  // namespace

bool begin_in_flight(std::string_view id) {
  {
    auto& m = in_flight();
    std::lock_guard lock(m.mutex);
    // emplace leaves an existing entry as it is and reports false, so the check and the claim are
    // one step under the lock and two callers cannot both win.
    if (!m.entries.emplace(std::string(id), Entry{}).second) return false;
  }
  // Only the winner gets here, so a refused second attempt leaves the failure text alone.
  clear_install_failure(id);
  return true;
}

void note_install_failure(std::string_view id, std::string text) {
  auto& f = failures();
  std::lock_guard lock(f.mutex);
  f.texts.insert_or_assign(std::string(id), std::move(text));
}

void clear_install_failure(std::string_view id) {
  auto& f = failures();
  std::lock_guard lock(f.mutex);
  // Found first and erased by iterator, because map::erase takes no string_view key before C++23.
  if (auto it = f.texts.find(id); it != f.texts.end()) f.texts.erase(it);
}

std::optional<std::string> install_failure(std::string_view id) {
  auto& f = failures();
  std::lock_guard lock(f.mutex);
  auto it = f.texts.find(id);
  if (it == f.texts.end()) return std::nullopt;
  return it->second;
}

void note_in_flight_spec(std::string_view id, std::string_view model_type, std::uint64_t total_bytes,
                         bool provisioning) {
  auto& m = in_flight();
  std::lock_guard lock(m.mutex);
  auto it = m.entries.find(id);
  if (it == m.entries.end()) return;
  it->second.row.model_type = std::string(model_type);
  it->second.row.total_bytes = total_bytes;
  it->second.row.downloading = !provisioning;
}

void note_in_flight_job(std::string_view id, std::string_view job_id) {
  auto& m = in_flight();
  std::lock_guard lock(m.mutex);
  auto it = m.entries.find(id);
  if (it != m.entries.end()) it->second.job_id = std::string(job_id);
}

void update_in_flight_progress(std::string_view id, std::uint8_t percent) {
  auto& m = in_flight();
  std::lock_guard lock(m.mutex);
  auto it = m.entries.find(id);
  if (it != m.entries.end()) it->second.row.progress = percent;
}

std::optional<std::uint8_t> in_flight_progress(std::string_view id) {
  auto row = in_flight_row(id);
  if (!row) return std::nullopt;
  return row->progress;
}

std::optional<InFlight> in_flight_row(std::string_view id) {
  auto& m = in_flight();
  std::lock_guard lock(m.mutex);
  auto it = m.entries.find(id);
  if (it == m.entries.end()) return std::nullopt;
  return it->second.row;
}

void end_in_flight(std::string_view id) {
  {
    auto& m = in_flight();
    std::lock_guard lock(m.mutex);
    if (auto it = m.entries.find(id); it != m.entries.end()) m.entries.erase(it);
  }
  {
    auto& c = cancels();
    std::lock_guard lock(c.mutex);
    if (auto it = c.ids.find(id); it != c.ids.end()) c.ids.erase(it);
  }
  // Waiters for different ids share this condition variable. Waking just one could pick a waiter
  // whose id is still in flight and leave the right one asleep.
  in_flight().ended.notify_all();
}

bool request_download_cancel(std::string_view id) {
  // Has three states: no value means no entry, an empty string means an install without a noted
  // job, and other text is the job to stop.
  std::optional<std::string> job_id;
  {
    auto& m = in_flight();
    std::lock_guard lock(m.mutex);
    if (auto it = m.entries.find(id); it != m.entries.end()) job_id = it->second.job_id;
  }
  if (!job_id) {
    app::log_info(kTarget, "cancel refused: {} is not in flight (the download already ended)", id);
    return false;
  }
  {
    auto& c = cancels();
    std::lock_guard lock(c.mutex);
    c.ids.insert(std::string(id));
  }
  // The flag is already set, so code that stops because of this signal can see that a cancel was
  // the cause. Neither lock is held during the call.
  if (!job_id->empty()) jobs::job_registry().cancel(*job_id);
  app::log_info(kTarget, "download cancel requested for {}", id);
  return true;
}

bool download_cancel_requested(std::string_view id) {
  auto& c = cancels();
  std::lock_guard lock(c.mutex);
  return c.ids.contains(id);
}

std::vector<std::string> in_flight_ids() {
  auto& m = in_flight();
  std::lock_guard lock(m.mutex);
  std::vector<std::string> ids;
  for (const auto& [id, entry] : m.entries) ids.push_back(id);
  return ids;
}

bool wait_until_not_in_flight(std::string_view id, std::chrono::milliseconds limit) {
  auto& m = in_flight();
  std::unique_lock lock(m.mutex);
  // The condition is tested before any waiting, so an absent id returns true at once. After a
  // timeout the result is one last test of it.
  return m.ended.wait_for(lock, limit, [&] { return !m.entries.contains(id); });
}

}  // namespace quillmere::model_store
