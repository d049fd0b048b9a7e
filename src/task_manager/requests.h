// The requests that create and change a task. A patch field has three states: absent (leave it),
// given with no value (clear it) and given with a value (set it); Given<X> holds "given", and X
// is an optional where the field can be cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "codec/record.h"
#include "task_manager/records.h"

namespace quillmere::task_manager {

// A patch field: absent unless `given`. Read only when its key is present; a null then reaches
// X's reader (an optional X reads it as "no value", any other X fails on it).
template <class X>
struct Given {
  bool given = false;
  X value{};
  Given() = default;
  Given(X v) : given(true), value(std::move(v)) {}  // NOLINT: a set field reads as its value
  explicit operator bool() const { return given; }
  friend bool operator==(const Given&, const Given&) = default;
};

struct NewTask {
  std::string title;
  std::string description;
  std::optional<std::string> workspace_id;
  std::string temporality;
  std::optional<std::int64_t> interval_seconds;
  std::optional<std::int64_t> next_fire_at;
  // Outer empty: not given (the default ceiling applies); inner empty: no ceiling at all.
  std::optional<std::optional<std::int64_t>> ceiling;
  std::optional<std::int64_t> ceiling_window_seconds;
  bool always_allow = false;
  std::optional<std::string> retry_policy;
  std::optional<std::int64_t> retry_max;
  std::vector<TaskAssignment> assignments;
  std::optional<std::string> access_scope;
  std::optional<std::string> missed_fire_policy;
  std::optional<std::int64_t> stale_after_seconds;
  std::optional<NotifyPolicy> notify_policy;
  bool open_tab_on_fire = true;
};

struct TaskPatch {
  Given<std::string> title;
  Given<std::string> description;
  Given<std::optional<std::string>> workspace_id;
  Given<std::optional<std::int64_t>> next_fire_at;
  Given<std::optional<std::int64_t>> ceiling;
  Given<std::optional<std::int64_t>> ceiling_window_seconds;
  Given<bool> always_allow;
  Given<std::string> retry_policy;
  Given<std::int64_t> retry_max;
  std::optional<std::string> temporality;  // null reads as absent
  Given<std::optional<std::int64_t>> interval_seconds;
  Given<std::optional<std::vector<TaskAssignment>>> assignments;
  Given<std::optional<std::string>> access_scope;
  Given<std::optional<std::string>> missed_fire_policy;
  Given<std::optional<std::int64_t>> stale_after_seconds;
  Given<std::optional<NotifyPolicy>> notify_policy;
  Given<bool> open_tab_on_fire;
  friend bool operator==(const TaskPatch&, const TaskPatch&) = default;
};

}  // namespace quillmere::task_manager

namespace quillmere::codec {

template <Coded X>
struct Codec<task_manager::Given<X>> {
  static Status read(TextReader& r, task_manager::Given<X>& out) {
    out.given = true;
    return Codec<X>::read(r, out.value);
  }
  static Status from_value(const Value& v, task_manager::Given<X>& out, const ValueSource& src) {
    out.given = true;
    return Codec<X>::from_value(v, out.value, src);
  }
  template <class W>
  static void write(W& w, const task_manager::Given<X>& g) {
    if (g.given)
      Codec<X>::write(w, g.value);
    else
      w.null();
  }
};

template <>
struct RecordTraits<task_manager::NewTask> {
  using T = task_manager::NewTask;
  static constexpr std::string_view name = "NewTask";
  static constexpr auto fields = std::tuple{
      field("title", &T::title),
      field("description", &T::description),
      field("workspace_id", &T::workspace_id).optional().array_required(),
      field("temporality", &T::temporality),
      field("interval_seconds", &T::interval_seconds).optional().array_required(),
      field("next_fire_at", &T::next_fire_at).optional().array_required(),
      field("ceiling", &T::ceiling).optional().array_required(),
      field("ceiling_window_seconds", &T::ceiling_window_seconds).optional().array_required(),
      field("always_allow", &T::always_allow),
      field("retry_policy", &T::retry_policy).optional().array_required(),
      field("retry_max", &T::retry_max).optional().array_required(),
      field("assignments", &T::assignments).defaulted(),
      field("access_scope", &T::access_scope).optional(),
      field("missed_fire_policy", &T::missed_fire_policy).optional(),
      field("stale_after_seconds", &T::stale_after_seconds).optional(),
      field("notify_policy", &T::notify_policy).optional(),
      field("open_tab_on_fire", &T::open_tab_on_fire).defaulted(),
  };
};

template <>
struct RecordTraits<task_manager::TaskPatch> {
  using T = task_manager::TaskPatch;
  static constexpr std::string_view name = "TaskPatch";
  static constexpr auto fields = std::tuple{
      field("title", &T::title).defaulted(),
      field("description", &T::description).defaulted(),
      field("workspace_id", &T::workspace_id).defaulted(),
      field("next_fire_at", &T::next_fire_at).defaulted(),
      field("ceiling", &T::ceiling).defaulted(),
      field("ceiling_window_seconds", &T::ceiling_window_seconds).defaulted(),
      field("always_allow", &T::always_allow).defaulted(),
      field("retry_policy", &T::retry_policy).defaulted(),
      field("retry_max", &T::retry_max).defaulted(),
      field("temporality", &T::temporality).optional(),
      field("interval_seconds", &T::interval_seconds).defaulted(),
      field("assignments", &T::assignments).defaulted(),
      field("access_scope", &T::access_scope).defaulted(),
      field("missed_fire_policy", &T::missed_fire_policy).defaulted(),
      field("stale_after_seconds", &T::stale_after_seconds).defaulted(),
      field("notify_policy", &T::notify_policy).defaulted(),
      field("open_tab_on_fire", &T::open_tab_on_fire).defaulted(),
  };
};

}  // namespace quillmere::codec
