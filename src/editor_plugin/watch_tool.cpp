/*
 * Lets an agent wait on a path and get back a summary of what changed there. The body checks its
 * arguments, resolves the target inside the root, has the sandbox confirm it, and only then starts
 * watching. The call occupies its thread while the watch lasts, and the raw events are folded per
 * folder for the answer.
 */
#include "editor_plugin/watch_tool.h"

#include <chrono>

#include "codec/nlohmann_bridge.h"
#include "path_watch/watch.h"

namespace quillmere::editor_plugin {

namespace {

using codec::Value;

Result<Value> watch_path(const ToolContext& ctx) {
  auto rel = get_str(ctx.params, "relative_path");
  if (!rel) return fail(rel.error());
  const bool recursive = get_opt_bool(ctx.params, "recursive").value_or(true);
  const std::uint64_t asked = get_opt_u64(ctx.params, "duration_ms").value_or(5000);
  // A longer wish is cut down and not refused: with the 60 s limit, 90000 becomes 60000.
  const std::uint64_t window_ms =
      std::min<std::uint64_t>(asked, static_cast<std::uint64_t>(path_watch::kMaxWatchWindow.count()));
  auto target = ctx.resolve(*rel);
  if (!target) return fail(target.error());
  // The executor's answer both proves the grant and tells whether the target is there.
  auto st = sandbox::stat(ctx.fs(), *target);
  if (!st) return fail(st.error());
  if (!st->exists) return fail(tool_error::NotFound{*rel, "Watch target not found"});

  auto events = path_watch::watch_changes({.target = *target,
                                           .recursive = recursive,
                                           .window = std::chrono::milliseconds(window_ms),
                                           .stop = ctx.stop,
                                           .on_ready = {}});
  if (!events) return fail(events.error());
  Value result = Value::object();
  result.set("watched_path", std::move(*rel));
  result.set("dirs", codec::from_json(path_watch::coalesce_events(path_watch::to_json(*events))));
  // Counts the raw events, before they are coalesced into "dirs".
  result.set("total_events", static_cast<std::uint64_t>(events->size()));
  // The window after the cap, so the agent sees when it got less than it asked for.
  result.set("duration_ms", window_ms);
  return result;
}

}  // namespace

void add_watch_tools(ToolTable& table) {
  // needs_session and reads_root keep their default of true; the body relies on both, for ctx.fs()
  // and ctx.resolve.
  table.add(ToolEntry{.info = {"watch_path", "Watch a directory for filesystem changes during a time window",
                               ToolCategory::Read, false, "read_only", true},
                      .category = ToolCategory::Read,
                      .run = &watch_path});
}

}  // namespace quillmere::editor_plugin
