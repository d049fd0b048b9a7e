// The scheduler loop: started by the first boot step, stopped by the exit sequence. At start it
// reports the fires missed while the program was not running (the boot digest); then, 30 seconds
// after the end of each pass, it makes a new pass: "task-clock", the reminders that came due,
// and one tick. Passes never overlap, and passes a long pass or a suspended machine delayed are
// not made up.
//
// The task database is sealed, so while the vault is locked a pass finds the store closed and
// does nothing (it says so on standard error). The boot digest waits for the first pass at which
// the store opens, and the scheduler's start time (what "missed" is measured against) is that
// moment: fires that fell due before it, while the program was off or locked, count as missed.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/app_handle.h"
#include "layout/data_folders.h"
#include "task_manager/recurrence.h"
#include "task_manager/scheduler.h"

namespace quillmere::task_manager {

struct TaskReminder {
  std::string task_id;
  std::string title;
  std::int64_t next_fire_at = 0;
  std::int64_t reminder_before_seconds = 0;
  std::optional<std::string> sound_policy;
};
struct EventReminder {
  std::string event_id;
  std::string title;
  std::int64_t start_at = 0;  // the occurrence's start
  std::int64_t offset = 0;
  std::optional<std::string> sound_policy;
};
using ReminderEvent = std::variant<TaskReminder, EventReminder>;

// "task:{task_id}:{next_fire_at}:{lead}" or "event:{event_id}:{start}:{offset}": a reminder is
// announced once per key, so a new fire time, start or lead gives a new reminder.
std::string dedup_key(const ReminderEvent& reminder);

struct MissedFiresDigestItem {
  std::string task_id;
  std::string title;
  std::string kind;  // "late", "clean" or "expired"
  std::optional<std::int64_t> scheduled_at;
};
struct MissedFiresDigest {
  std::uint32_t late_fires = 0;
  std::uint32_t clean_fires = 0;
  std::uint32_t expired = 0;
  std::vector<MissedFiresDigestItem> items;  // the first 10 counted
};

// Announces, once each, the reminders that came due: of every occurrence of the events that
// start within a day either side of now, then of the tasks whose next fire is within a day.
void reminder_scan(TaskManagerStore& store, std::int64_t now, std::set<std::string>& keys, app::AppHandle& app,
                   const LocalZone& zone);

// The two halves of reminder_scan: what the store holds (read on the database's sequence), and
// the expansion and announcements, which need no store and so run off the sequence, leaving it
// to the commands meanwhile.
struct ReminderSources {
  std::int64_t now = 0;
  std::vector<CalendarEvent> events;
  std::vector<Task> tasks;
};
ReminderSources reminder_sources(TaskManagerStore& store, std::int64_t now);
void announce_reminders(const ReminderSources& sources, std::set<std::string>& keys, app::AppHandle& app,
                        const LocalZone& zone);

// Expires the missed fires that may no longer run and counts the rest.
MissedFiresDigest boot_digest(TaskManagerStore& store, std::int64_t boot_at, std::int64_t now);

struct SchedulerOptions {
  std::chrono::milliseconds period{30000};
  std::function<std::optional<layout::DataDir>()> find_data_dir;  // default: the data directory
  std::function<std::shared_ptr<TaskDatabase>(const layout::DataDir&)> open;  // default: task_database
  FireStepObserver observe;
};

// Starts the loop (once; a second start while it runs does nothing) and stops it, waiting for
// the pass in progress.
void spawn_scheduler(app::AppHandlePtr app, SchedulerOptions options = {});
void stop_scheduler();

}  // namespace quillmere::task_manager

namespace quillmere::codec {

template <>
struct RecordTraits<task_manager::TaskReminder> {
  using T = task_manager::TaskReminder;
  static constexpr std::string_view name = "ReminderEvent::TaskReminder";
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("title", &T::title),
      field("next_fire_at", &T::next_fire_at),
      field("reminder_before_seconds", &T::reminder_before_seconds),
      field("sound_policy", &T::sound_policy),
  };
};
template <>
struct RecordTraits<task_manager::EventReminder> {
  using T = task_manager::EventReminder;
  static constexpr std::string_view name = "ReminderEvent::EventReminder";
  static constexpr auto fields = std::tuple{
      field("event_id", &T::event_id),
      field("title", &T::title),
      field("start_at", &T::start_at),
      field("offset", &T::offset),
      field("sound_policy", &T::sound_policy),
  };
};
template <>
struct TaggedTraits<task_manager::ReminderEvent> {
  static constexpr std::string_view name = "ReminderEvent";
  static constexpr std::string_view tag_key = "kind";
  static constexpr std::array<std::string_view, 2> tags = {"task_reminder", "event_reminder"};
};
template <>
struct RecordTraits<task_manager::MissedFiresDigestItem> {
  using T = task_manager::MissedFiresDigestItem;
  static constexpr std::string_view name = "MissedFiresDigestItem";
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("title", &T::title),
      field("kind", &T::kind),
      field("scheduled_at", &T::scheduled_at),
  };
};
template <>
struct RecordTraits<task_manager::MissedFiresDigest> {
  using T = task_manager::MissedFiresDigest;
  static constexpr std::string_view name = "MissedFiresDigest";
  static constexpr auto fields = std::tuple{
      field("late_fires", &T::late_fires),
      field("clean_fires", &T::clean_fires),
      field("expired", &T::expired),
      field("items", &T::items),
  };
};

}  // namespace quillmere::codec
