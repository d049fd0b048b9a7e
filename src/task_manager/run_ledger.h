// The records of the run ledger: one run as stored, one run with its task for a range view, the
// outcome the page reports when it settles a run, and one fire as the page receives it.
//
// A run is in flight while its outcome is NULL and is settled exactly once: by the page, or by
// the heal once the process that opened it is gone. The ledger's operations are methods of
// TaskManagerStore (run_ledger.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/tagged.h"
#include "security/run_outcome.h"
#include "task_manager/records.h"

namespace quillmere::task_manager {

struct TaskRun {
  std::string id;
  std::string task_id;
  std::int64_t fired_at = 0;
  std::optional<std::string> outcome_kind;
  std::optional<std::string> outcome_class;
  std::optional<std::string> outcome_reason;
  std::int64_t attempts = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> finished_at;
};

struct TaskRunRangeRow {
  std::string id;
  std::string task_id;
  std::int64_t fired_at = 0;
  std::string outcome_kind;  // "in_flight" while the run has none
  std::optional<std::string> outcome_class;
  std::string title;
  std::string description;
  std::optional<std::string> session_id;
  std::string task_status;
  std::vector<TaskAssignment> assignments;
};

// How the page settles a run; told apart in JSON by "kind".
using security::RunAborted;
using security::RunCompleted;
using security::RunFailed;
using security::RunInterrupted;
using security::RunOutcome;

struct TaskFireEvent {
  std::string task_id;
  std::string run_id;
  std::optional<std::string> session_id;
  std::string title;
  std::string description;
  std::vector<TaskAssignment> assignments;
  bool late = false;
  std::optional<std::int64_t> scheduled_at;
  bool open_tab_on_fire = true;
};

}  // namespace quillmere::task_manager

namespace quillmere::codec {

template <>
struct RecordTraits<task_manager::TaskRun> {
  using T = task_manager::TaskRun;
  static constexpr std::string_view name = "TaskRun";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("task_id", &T::task_id),
      field("fired_at", &T::fired_at),
      field("outcome_kind", &T::outcome_kind),
      field("outcome_class", &T::outcome_class),
      field("outcome_reason", &T::outcome_reason),
      field("attempts", &T::attempts),
      field("started_at", &T::started_at),
      field("finished_at", &T::finished_at),
  };
};

template <>
struct RecordTraits<task_manager::TaskRunRangeRow> {
  using T = task_manager::TaskRunRangeRow;
  static constexpr std::string_view name = "TaskRunRangeRow";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("task_id", &T::task_id),
      field("fired_at", &T::fired_at),
      field("outcome_kind", &T::outcome_kind),
      field("outcome_class", &T::outcome_class),
      field("title", &T::title),
      field("description", &T::description),
      field("session_id", &T::session_id),
      field("task_status", &T::task_status),
      field("assignments", &T::assignments),
  };
};

template <>
struct RecordTraits<task_manager::TaskFireEvent> {
  using T = task_manager::TaskFireEvent;
  static constexpr std::string_view name = "TaskFireEvent";
  static constexpr auto fields = std::tuple{
      field("task_id", &T::task_id),
      field("run_id", &T::run_id),
      field("session_id", &T::session_id),
      field("title", &T::title),
      field("description", &T::description),
      field("assignments", &T::assignments),
      field("late", &T::late),
      field("scheduled_at", &T::scheduled_at),
      field("open_tab_on_fire", &T::open_tab_on_fire),
  };
};

}  // namespace quillmere::codec
