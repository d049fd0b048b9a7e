/*
 * Hands each call to a thread of one shared group, where the body answers with the dispatcher's
 * result or turns a caught exception into a failed ToolResult; if the group refuses the thread,
 * the caller's own thread sends the failure instead.
 */
#include "plugins/tool_calls.h"

#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/lanes.h"
#include "plugins/dispatcher.h"

namespace quillmere::plugins {

namespace {

app::ThreadGroup& tool_call_threads() {
  // Built on first use, so stopping before any call has run creates the group too.
  static app::ThreadGroup group("tool-calls");
  return group;
}

ToolResult panicked(const ToolCall& call, std::string_view what) {
  return ToolResult{.call_id = call.id, .plugin_id = call.plugin_id, .tool_name = call.tool_name,
                    .category = ToolCategory::Read, .success = false, .result = nullptr,
                    .error = fmt::format("Task panicked: {}", what), .duration_ms = 0};
}

}  // namespace

void run_tool_call(app::Reply reply, app::AppHandlePtr handle, ToolCall call) {
  // What the failure answer names, kept here: the body owns the call once it is handed over.
  const ToolCall identity{.id = call.id, .plugin_id = call.plugin_id, .tool_name = call.tool_name};
  // A reply without a stop source gets an empty token, which never reports a stop request.
  std::stop_token call_stop = reply.stop() ? reply.stop()->token() : std::stop_token{};
  const bool started = tool_call_threads().spawn(
      [reply, handle = std::move(handle), call = std::move(call)](std::stop_token stop) {
        try {
          reply.finish(dispatch_tool_call(handle.get(), call, stop));
        } catch (const std::exception& e) {
          reply.finish(panicked(call, e.what()));
        }
      },
      std::move(call_stop));
  if (!started) reply.finish(panicked(identity, "the program is shutting down"));
}

void stop_tool_calls() { tool_call_threads().stop(); }

}  // namespace quillmere::plugins
