// The UI event "workspace_file_changed": its payload, the one emission path with its
// 300-millisecond suppression of repeats, and the emission of what a tool call changed (the
// plugin that ran the call says what that is; no tool is known here).
//
// Every producer (tool dispatcher, watcher loop, disk watch, the UI command) emits through
// emit_workspace_file_changed_inner, from any thread. A repeat of the same (absolute_path, kind)
// within 300 ms of the last attempt for that pair is dropped, and the attempt refreshes the pair.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "codec/record.h"
#include "utils/result.h"

namespace quillmere::workspace_v1 {

inline constexpr std::string_view kWorkspaceFileChangedEvent = "workspace_file_changed";
inline constexpr std::chrono::milliseconds kRepeatWindow{300};

enum class WorkspaceFileChangeKind { Create, Edit, Delete, Rename };

// "create", "edit", "delete", "rename".
std::string_view kind_json(WorkspaceFileChangeKind kind);
// "Create", "Edit", "Delete", "Rename" (log lines).
std::string_view kind_log(WorkspaceFileChangeKind kind);

struct WorkspaceFileChangedPayload {
  std::optional<std::string> workspace_scope;
  std::string workspace_root;
  std::string relative_path;
  std::string absolute_path;
  WorkspaceFileChangeKind kind = WorkspaceFileChangeKind::Edit;
  bool is_directory = false;
  std::optional<std::string> old_relative_path;
  std::optional<std::string> old_absolute_path;

  bool operator==(const WorkspaceFileChangedPayload&) const = default;
};

// All eight keys in declaration order; absent optionals as null.
nlohmann::ordered_json to_json(const WorkspaceFileChangedPayload& payload);

// The event of the catalogue (app/event_catalog.h) that carries the payload.
struct WorkspaceFileChanged {
  static constexpr std::string_view kName = kWorkspaceFileChangedEvent;
  const WorkspaceFileChangedPayload& change;
  nlohmann::json payload() const { return nlohmann::json(to_json(change)); }
};
// An object with the keys (unknown keys ignored; the three optionals may be missing or null) or
// an array of the eight values in order. Errors: "missing field `<key>`", "invalid type: ...",
// "unknown variant `x`, expected one of `create`, `edit`, `delete`, `rename`".
Result<WorkspaceFileChangedPayload> payload_from_json(const nlohmann::json& value);

// Emits the payload unless its (absolute_path, kind) was attempted within the last 300 ms.
// Returns whether it was emitted.
bool emit_workspace_file_changed_inner(app::AppHandle& handle, const WorkspaceFileChangedPayload& payload);

// Forgets every recorded emission (tests).
void reset_emission_guard_for_tests();

// The clock the repeat window is measured on: the steady clock, unless a test installs its own
// (an empty function puts the steady clock back). Tests move time by hand instead of sleeping.
using EmissionClock = std::function<std::chrono::steady_clock::time_point()>;
void set_emission_clock_for_tests(EmissionClock clock);

// What one tool call changed, as the plugin that ran it says (the tool dispatcher asks the
// plugin): the create events first (a file the call made, then each folder it made on the way),
// then the call's own change.
struct ToolFileChanges {
  std::vector<WorkspaceFileChangedPayload> created;
  std::optional<WorkspaceFileChangedPayload> changed;
  // The files a call that edits several (a batch of edits, a patch) wrote, one payload each, in
  // the order it wrote them; they go out after `changed`.
  std::vector<WorkspaceFileChangedPayload> edited;
  // The tool normally changes a file: when `changed` and `edited` are empty that is logged as a
  // warning.
  bool change_expected = false;
};

// Emits a tool call's changes in their order and logs as it goes; no plugin or tool is known
// here by name (the ids only appear in the log line).
void emit_tool_file_changes(app::AppHandle& handle, std::string_view plugin_id, std::string_view tool_name,
                            const ToolFileChanges& changes);

}  // namespace quillmere::workspace_v1

namespace quillmere::codec {

template <>
struct Codec<workspace_v1::WorkspaceFileChangeKind> {
  static Status read(TextReader& r, workspace_v1::WorkspaceFileChangeKind& out);
  static Status from_value(const Value& v, workspace_v1::WorkspaceFileChangeKind& out, const ValueSource&);
  template <class W>
  static void write(W& w, workspace_v1::WorkspaceFileChangeKind k) {
    w.string(std::string(workspace_v1::kind_json(k)));
  }
};

template <>
struct RecordTraits<workspace_v1::WorkspaceFileChangedPayload> {
  using M = workspace_v1::WorkspaceFileChangedPayload;
  static constexpr std::string_view name = "WorkspaceFileChangedPayload";
  static constexpr auto fields = std::tuple{
      field("workspace_scope", &M::workspace_scope).optional(),
      field("workspace_root", &M::workspace_root),
      field("relative_path", &M::relative_path),
      field("absolute_path", &M::absolute_path),
      field("kind", &M::kind),
      field("is_directory", &M::is_directory),
      field("old_relative_path", &M::old_relative_path).optional(),
      field("old_absolute_path", &M::old_absolute_path).optional(),
  };
};

}  // namespace quillmere::codec
