/*
 * Sends file-change payloads to the interface and converts them to and from JSON. Tool calls and
 * single changes go through emit_workspace_file_changed_inner, which consults one process-wide
 * table of recent attempts under a mutex and emits after releasing it. The codec functions at the
 * end give the kind its text form for decoding, both from a text reader and from a parsed value.
 */
#include "workspace_v1/file_events.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/event_catalog.h"
#include "codec/nlohmann_bridge.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::workspace_v1 {

namespace {

using Clock = std::chrono::steady_clock;

// The recent-emission table: (absolute_path, kind) -> instant of the last attempt.
struct EmitGuard {
  // Guards both the table and the clock, since emitters read the clock while a test may replace
  // it.
  std::mutex mutex;
  // The kind is part of the key, so a create and a delete of the same path do not suppress each
  // other.
  std::map<std::pair<std::string, int>, Clock::time_point> last;
  EmissionClock clock;  // empty: Clock::now
};

EmitGuard& guard() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive at once.
  static EmitGuard g;
  return g;
}

}  // namespace

std::string_view kind_json(WorkspaceFileChangeKind kind) {
  switch (kind) {
    case WorkspaceFileChangeKind::Create: return "create";
    case WorkspaceFileChangeKind::Edit: return "edit";
    case WorkspaceFileChangeKind::Delete: return "delete";
    case WorkspaceFileChangeKind::Rename: return "rename";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "edit";
}

std::string_view kind_log(WorkspaceFileChangeKind kind) {
  switch (kind) {
    case WorkspaceFileChangeKind::Create: return "Create";
    case WorkspaceFileChangeKind::Edit: return "Edit";
    case WorkspaceFileChangeKind::Delete: return "Delete";
    case WorkspaceFileChangeKind::Rename: return "Rename";
  }
  return "Edit";
}

nlohmann::ordered_json to_json(const WorkspaceFileChangedPayload& p) {
  // A default-constructed JSON value is null, so an absent optional keeps its key.
  auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(); };
  nlohmann::ordered_json j;
  j["workspace_scope"] = opt(p.workspace_scope);
  j["workspace_root"] = p.workspace_root;
  j["relative_path"] = p.relative_path;
  j["absolute_path"] = p.absolute_path;
  j["kind"] = std::string(kind_json(p.kind));
  j["is_directory"] = p.is_directory;
  j["old_relative_path"] = opt(p.old_relative_path);
  j["old_absolute_path"] = opt(p.old_absolute_path);
  return j;
}

Result<WorkspaceFileChangedPayload> payload_from_json(const nlohmann::json& value) {
  return codec::decode<WorkspaceFileChangedPayload>(codec::from_json(value));
}

bool emit_workspace_file_changed_inner(app::AppHandle& handle, const WorkspaceFileChangedPayload& payload) {
  {
    EmitGuard& g = guard();
    // The lock ends with this block. Holding it during the emission would deadlock if code run by
    // the event emitted another change on the same thread.
    std::lock_guard lock(g.mutex);
    const auto now = g.clock ? g.clock() : Clock::now();
    // Expired pairs are erased on every call, so the table holds only recent paths and does not
    // grow for good.
    for (auto it = g.last.begin(); it != g.last.end();) {
      // If the clock reads earlier than the stored instant, the age counts as zero and the pair
      // stays.
      auto age = now > it->second ? now - it->second : Clock::duration::zero();
      if (age >= kRepeatWindow) it = g.last.erase(it);
      else ++it;
    }
    auto key = std::make_pair(payload.absolute_path, static_cast<int>(payload.kind));
    // The instant is stored even for a repeat, which extends the window. Attempts at 0, 200 and
    // 400 ms emit only the first, since the last is 200 ms after the dropped one; attempts at 0
    // and 300 ms both emit.
    auto [it, inserted] = g.last.insert_or_assign(key, now);
    if (!inserted) return false;
  }
  try {
    app::emit_event(handle, WorkspaceFileChanged{payload});
  } catch (const std::exception& e) {
    // A failed emission does not reach the caller as an exception. Its pair stays in the table, so
    // a retry within the window is dropped.
    std::fprintf(stderr, "[SPEC_249] failed to emit workspace_file_changed: %s\n", e.what());
  }
  return true;
}

// Clears only the table; an installed test clock stays in place.
void reset_emission_guard_for_tests() {
  std::lock_guard lock(guard().mutex);
  guard().last.clear();
}

void set_emission_clock_for_tests(EmissionClock clock) {
  std::lock_guard lock(guard().mutex);
  guard().clock = std::move(clock);
}

void emit_tool_file_changes(app::AppHandle& handle, std::string_view plugin_id, std::string_view tool,
                            const ToolFileChanges& changes) {
  for (const auto& p : changes.created) {
    spdlog::info("[SPEC_506-F] create event: path={} is_directory={}", p.absolute_path, p.is_directory);
    emit_workspace_file_changed_inner(handle, p);
  }
  const auto emit_change = [&](const WorkspaceFileChangedPayload& p) {
    spdlog::info("[SPEC_282] workspace_file_changed emitted: kind={} path={} is_directory={}", kind_log(p.kind),
                 p.absolute_path, p.is_directory);
    emit_workspace_file_changed_inner(handle, p);
  };
  if (changes.changed) emit_change(*changes.changed);
  for (const auto& p : changes.edited) emit_change(p);
  // Created entries do not count here: a call that was expected to change a file and reports only
  // creations still logs the warning.
  if (!changes.changed && changes.edited.empty() && changes.change_expected) {
    spdlog::warn("[SPEC_282] no workspace_file_changed payload derived for {} tool: {}", plugin_id, tool);
  }
}

}  // namespace quillmere::workspace_v1

namespace quillmere::codec {

namespace {
// The spelling must match exactly, so the log form "Create" is refused. On failure out keeps its
// former value.
Status kind_from_text(const std::string& s, workspace_v1::WorkspaceFileChangeKind& out) {
  using K = workspace_v1::WorkspaceFileChangeKind;
  if (s == "create") out = K::Create;
  else if (s == "edit") out = K::Edit;
  else if (s == "delete") out = K::Delete;
  else if (s == "rename") out = K::Rename;
  else return fail(fmt::format("unknown variant `{}`, expected one of `create`, `edit`, `delete`, `rename`", s));
  return {};
}
}  // namespace

Status Codec<workspace_v1::WorkspaceFileChangeKind>::read(TextReader& r, workspace_v1::WorkspaceFileChangeKind& out) {
  std::string s;
  if (auto st = r.read_string(s, "variant identifier"); !st) return st;
  // The wrong word is reported through the reader here, while from_value has no reader and returns
  // the plain message.
  if (auto st = kind_from_text(s, out); !st) return r.fail(st.error());
  return {};
}

Status Codec<workspace_v1::WorkspaceFileChangeKind>::from_value(const Value& v, workspace_v1::WorkspaceFileChangeKind& out,
                                                                 const ValueSource&) {
  // The type is checked first because as_string below is meant for string values only.
  if (!v.is_string()) return fail(invalid_type(describe(v), "variant identifier"));
  return kind_from_text(v.as_string(), out);
}

}  // namespace quillmere::codec
