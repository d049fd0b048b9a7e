/*
 * Takes one tool call from plugin look-up to finished result: it settles whether the tool takes a
 * root, merges the bound root into the parameters, then offers the call to the intercept and, if
 * that declines, to the plugin. The session provider and the intercept sit in one static guarded
 * by a mutex; both are copied out under the lock and called after it is released. A refused root
 * ends the call before the intercept or the plugin sees it. Change events follow only a successful
 * call whose category is not Read.
 */
#include "plugins/dispatcher.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "plugins/registry.h"
#include "utils/log.h"
#include "utils/text.h"
#include "workspace_v1/file_events.h"

namespace quillmere::plugins {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::plugins";

// Both callbacks are empty until their setters run: an empty provider gives default bindings, an
// empty intercept sends the call straight to the plugin.
struct Bindings {
  std::mutex mutex;
  std::function<SessionBindings()> provider;
  ToolIntercept intercept;
};

// A function-local static is built on first use, and that construction is thread-safe, so a setter
// may run at any point of the start-up.
Bindings& bindings() {
  static Bindings b;
  return b;
}

// A typed tool error's text: "error_type" first, then the kind's fields in their own order
// (here "param" before "message"), not in the sorted order a Value keeps.
std::string tool_error_text(const codec::Value& error) {
  // A plain json object would sort the keys and put "message" before "param"; ordered_json keeps
  // the order of insertion.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* key : {"error_type", "param", "message"}) {
    // A key that is absent or not a string is left out, so an error without "param" gives a text
    // of two keys.
    if (const codec::Value* v = error.find(key); v && v->is_string()) out[key] = v->as_string();
  }
  // The message can quote text the caller sent. The replace handler turns invalid UTF-8 into the
  // replacement character, where the default handler would throw.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void set_session_bindings(std::function<SessionBindings()> provider) {
  std::lock_guard lock(bindings().mutex);
  bindings().provider = std::move(provider);
}

void set_tool_intercept(ToolIntercept intercept) {
  std::lock_guard lock(bindings().mutex);
  bindings().intercept = std::move(intercept);
}

SessionBindings session_bindings() {
  std::function<SessionBindings()> provider;
  {
    // The provider is copied here and called after the lock is gone: the mutex is not recursive,
    // so a provider that called a setter under it would deadlock.
    std::lock_guard lock(bindings().mutex);
    provider = bindings().provider;
  }
  SessionBindings b = provider ? provider() : SessionBindings{};
  // Plugins dereference the registry without a check, so it is filled in here. With no provider
  // each call gets a new, empty registry, shared with no other call.
  if (!b.executors) b.executors = std::make_shared<executor::ExecutorRegistry>();
  return b;
}

std::expected<codec::Value, codec::Value> inject_bound_workspace_root(bool takes_workspace_root,
                                                                      const std::optional<std::string>& bound_root,
                                                                      const codec::Value& parameters,
                                                                      std::string_view tool_name) {
  if (!takes_workspace_root) return parameters;
  std::optional<std::string> sent;
  // A root that is missing, not a string or blank counts as not sent, so a bound root later
  // overwrites it: 42 or "  " is replaced.
  if (const codec::Value* r = parameters.find("workspace_root"); r && r->is_string()) {
    std::string t(utils::trim_whitespace(r->as_string()));
    if (!t.empty()) sent = std::move(t);
  }
  if (sent) {
    // With no bound root there is nothing to compare with, and the sent one passes. The comparison
    // is of plain text: for a bound "/w/a", " /w/a " passes after trimming but "/w/a/" is refused.
    // Trimming serves the comparison only; the parameters go on as sent.
    if (!bound_root || *sent == *bound_root) return parameters;
    utils::log_warn(kTarget, "[SPEC_558-C] workspace_root mismatch refused: tool={} sent≠bound", tool_name);
    codec::Value error = codec::Value::object();
    error.set("error_type", "InvalidInput");
    error.set("param", "workspace_root");
    error.set("message", fmt::format("workspace_root '{}' is not this chat's bound workspace root ('{}') — omit the "
                                     "param and let the bind provide it, or re-bind the chat if the workspace "
                                     "genuinely moved.",
                                     *sent, *bound_root));
    return std::unexpected(std::move(error));
  }
  // Nothing sent and nothing bound: the tool itself has to deal with the missing root.
  if (!bound_root) return parameters;
  // A parameter value that is neither an object nor null keeps its form: there is no key to set.
  if (!parameters.is_object() && !parameters.is_null()) return parameters;
  // Works on a copy, so the caller's parameters stay as they were; null parameters become an
  // object holding just the root.
  codec::Value out = parameters.is_object() ? parameters : codec::Value::object();
  out.set("workspace_root", *bound_root);
  utils::log_info(kTarget, "[568D2] workspace_root injected: tool={} root={}", tool_name, *bound_root);
  return out;
}

ToolResult dispatch_tool_call(app::AppHandle* app, const ToolCall& call, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  ToolResult out;
  out.call_id = call.id;
  out.plugin_id = call.plugin_id;
  out.tool_name = call.tool_name;
  // Read at each exit. On success it is read before the change events, so their cost is not in
  // duration_ms, while the look-up and the root check are.
  auto elapsed = [&] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };

  // The dispatcher knows no plugin by name: it looks the id (or alias) up and asks the plugin.
  std::shared_ptr<const Plugin> plugin = plugin_registry().find(call.plugin_id);
  // Stays false for an unknown plugin or tool, whose parameters then pass untouched.
  bool takes_root = false;
  if (plugin && plugin->takes_workspace_root) {
    takes_root = plugin->takes_workspace_root(call.tool_name);
  } else if (plugin && plugin->describe) {
    // Binding the loop to the tools member keeps the whole temporary description alive until the
    // loop ends.
    for (const ToolInfo& t : plugin->describe().tools) {
      if (t.name == call.tool_name) takes_root = t.takes_workspace_root;
    }
  }
  SessionBindings env = session_bindings();
  std::optional<std::string> bound;
  // A call lacking either id has no bound root, even when the agent has one in another session.
  if (call.agent_id && call.session_id && env.bound_root) bound = env.bound_root(*call.agent_id, *call.session_id);

  auto params = inject_bound_workspace_root(takes_root, bound, call.parameters, call.tool_name);
  if (!params) {
    // The tool never ran, so the call counts as a read. The error is given twice, as ordered text
    // and as an object under "error", and success keeps its default of false.
    out.category = ToolCategory::Read;
    out.error = tool_error_text(params.error());
    codec::Value result = codec::Value::object();
    result.set("error", params.error());
    out.result = std::move(result);
    out.duration_ms = elapsed();
    return out;
  }
  // This only warns; the call still goes on to the tool.
  if (takes_root && !bound && !call.parameters.find("workspace_root")) {
    utils::log_warn(kTarget,
                    "[568D2] workspace_root NOT injected (no session-root entry): tool={} agent={} session={} — the "
                    "tool's typed missing-root error will fire; check the bind write",
                    call.tool_name, call.agent_id.value_or("?"), call.session_id.value_or("?"));
  }

  // The call as routed: its own fields, with the parameters just made (not a copy of the old).
  ToolCall routed{.id = call.id,
                  .plugin_id = call.plugin_id,
                  .tool_name = call.tool_name,
                  .parameters = std::move(*params),
                  .agent_id = call.agent_id,
                  .workspace_scope = call.workspace_scope,
                  .session_id = call.session_id,
                  .approval = call.approval};
  ToolIntercept intercept;
  {
    std::lock_guard lock(bindings().mutex);
    // Copied for the same reason as the provider: a tool may block for long, and holding the lock
    // would stall every other dispatch.
    intercept = bindings().intercept;
  }
  // The answer that stands when neither the intercept nor a plugin's execute takes the call.
  Outcome outcome{ToolCategory::Read, fail(fmt::format("Unknown plugin: {}", call.plugin_id))};
  // The request refers to routed, a local, so whoever serves it must not keep that reference after
  // returning.
  const ToolRequest request{routed, app, env.executors, std::move(stop)};
  // The intercept is asked even when no plugin was found, so it can serve ids the registry does
  // not hold.
  std::optional<Outcome> served = intercept ? intercept(request) : std::nullopt;
  if (served) outcome = std::move(*served);
  else if (plugin && plugin->execute) outcome = plugin->execute(request);

  out.category = outcome.first;
  out.duration_ms = elapsed();
  // A failed call ends here without change events, even if its category is Write.
  if (!outcome.second) {
    out.success = false;
    out.error = std::move(outcome.second.error());
    return out;
  }
  out.success = true;
  out.result = std::move(*outcome.second);
  // A call that may have changed files: the plugin says which, the workspace module tells the page.
  if (out.category != ToolCategory::Read && app && plugin && plugin->files_changed) {
    // Taken from routed, not from call, so the plugin sees the injected root when it works out the
    // changed paths.
    const nlohmann::json plain_params = codec::to_plain_json(routed.parameters);
    const nlohmann::json plain_result = codec::to_plain_json(out.result);
    auto changes = plugin->files_changed(ChangeQuery{call.tool_name, plain_params, plain_result, call.workspace_scope});
    workspace_v1::emit_tool_file_changes(*app, call.plugin_id, call.tool_name, changes);
  }
  return out;
}

}  // namespace quillmere::plugins
