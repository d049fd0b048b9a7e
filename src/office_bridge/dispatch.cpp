#include "office_bridge/dispatch.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/log.h"
#include "codec/nlohmann_bridge.h"
#include "editor_plugin/args.h"
#include "editor_plugin/paths.h"
#include "editor_plugin/tool_errors.h"
#include "i18n/messages.h"
#include "office_bridge/activate.h"
#include "office_bridge/operations.h"
#include "office_bridge/provision.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"

namespace quillmere::office_bridge {

using nlohmann::json;
using plugins::ToolCategory;
namespace fs = std::filesystem;

namespace {

std::atomic<long long> g_save_wait_ms{120'000};
std::atomic<long long> g_identity_wait_ms{8'000};

constexpr std::string_view kIdentityNote =
    "the document is opening \u2014 its connector takes a few seconds to report its identity; its doc_id will appear "
    "in your context's open-documents list on the next turn. Do NOT probe: your write tools route to the document you "
    "just created even without an id; call them and check the routed_to field in the result.";

std::optional<std::string> str_param(const json& params, const char* key) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find(key);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

json new_doc_identity_result(json base, const std::set<std::string>& known) {
  if (auto got = wait_for_new_doc(known, std::chrono::milliseconds(g_identity_wait_ms.load()))) {
    base["doc_id"] = got->first;
    if (got->second) base["title"] = *got->second;
  } else {
    base["note"] = std::string(kIdentityNote);
  }
  return base;
}

Result<json> call_result(std::variant<json, CallError> r) {
  if (auto* e = std::get_if<CallError>(&r)) return fail(e->text());
  return std::get<json>(std::move(r));
}

json save_wait(PendingSave waiter, const json& dialog_result) {
  if (auto path = waiter.wait(std::chrono::milliseconds(g_save_wait_ms.load()))) {
    bool opened = true;
    if (dialog_result.is_object() && dialog_result.contains("dialog_opened") && dialog_result["dialog_opened"].is_boolean()) {
      opened = dialog_result["dialog_opened"].get<bool>();
    }
    return json{{"dialog_opened", opened}, {"note", "the document is saved WITH the content you inserted \u2014 the task is complete"},
                {"path", *path}, {"saved", true}};
  }
  return json{{"dialog_opened", true},
              {"reason", "the save was not confirmed within 120 s \u2014 the dialog may have been cancelled; ask the user"},
              {"saved", false}};
}

// The dialog, with the document's save waited for. The waiter is armed before the dialog opens:
// a user who saves at once (before the connector's answer arrives) is not missed.
Result<json> dialog_then_save_wait(const json& params, const std::optional<std::string>& route,
                                   const std::optional<std::string>& watched) {
  std::optional<PendingSave> waiter;
  if (watched) waiter = register_pending_save(*watched);
  auto dialog = call_result(state().call("open_save_as_dialog", params, route, std::chrono::milliseconds(5000)));
  if (!dialog) return dialog;
  if (!waiter) {
    return json{{"dialog_opened", true}, {"reason", "no connected document to watch \u2014 ask the user what they saved"},
                {"saved", false}};
  }
  return save_wait(std::move(*waiter), *dialog);
}

Result<json> save_as_flow(const json& params, const std::optional<std::string>& doc_id) {
  return dialog_then_save_wait(params, doc_id, doc_id ? doc_id : default_doc_id());
}

Result<json> save_flow(const json& params, const std::optional<std::string>& doc_id) {
  const bool known = doc_id ? doc_path_for(*doc_id).has_value() : any_doc_path_known();
  if (known) {
    return call_result(state().call("save_document", params, doc_id, std::chrono::milliseconds(op_def("save_document")->timeout_ms)));
  }
  const auto target = doc_id ? doc_id : default_doc_id();
  if (!target) {
    return fail(
        "no connected OnlyOffice document to save \u2014 open or create a document first (onlyoffice_open_document / "
        "onlyoffice_new_document)");
  }
  return dialog_then_save_wait(params, target, target);
}

std::string joined_types(const OpDef& def) {
  std::string out;
  for (std::size_t i = 0; i < def.editor_types.size(); ++i) out += (i ? "/" : "") + std::string(def.editor_types[i]);
  return out;
}

std::optional<std::string> batch_error(const json& params) {
  if (!params.is_object() || !params.contains("ops")) return "ops must be a non-empty array of sub-ops (each with an `op` key)";
  const auto& ops = params["ops"];
  if (!ops.is_array()) return "ops must be a non-empty ARRAY of sub-op objects";
  if (ops.empty()) return "ops must be a non-empty array of sub-ops";
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const auto& op = ops[i];
    if (op.is_object() && (op.contains("op") || op.contains("type"))) continue;
    std::string keys;
    if (!op.is_object()) {
      keys = "not an object";
    } else {
      for (auto it = op.begin(); it != op.end(); ++it) keys += (keys.empty() ? "" : ", ") + it.key();
    }
    return fmt::format("each sub-op needs an `op` key (or `type`) naming the sub-op \u2014 sub-op {} has keys: [{}]", i, keys);
  }
  return std::nullopt;
}

struct Later {
  std::mutex mu;
  std::vector<std::jthread> threads;
};
Later& later() {
  static auto* l = new Later();
  return *l;
}

// The focus after a launch-side tool: 2 s later, on a thread that exit stops.
void focus_later() {
  std::lock_guard lock(later().mu);
  std::erase_if(later().threads, [](std::jthread& t) { return !t.joinable(); });
  later().threads.emplace_back([](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock l(m);
    if (cv.wait_for(l, stop, std::chrono::milliseconds(2000), [] { return false; })) return;
    if (stop.stop_requested()) return;
    auto st = focus_doc_blocking(std::nullopt);
    app::log_info(app::kEngineTarget, "[OnlyOffice] focus after launch: {}", st ? "done" : st.error().text);
  });
}

}  // namespace

void stop_background_work() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(later().mu);
    threads.swap(later().threads);
  }
  threads.clear();  // each one is asked to stop and joined
}

void set_save_wait(std::chrono::milliseconds wait) { g_save_wait_ms.store(wait.count()); }
void set_identity_wait(std::chrono::milliseconds wait) { g_identity_wait_ms.store(wait.count()); }

Result<LaunchSpec> ensure_launchable() {
  const auto report = provision();
  if (report.state == "not-detected") {
    return fail(i18n::try_translate(i18n::current_locale(), "errors.workspace.onlyoffice_not_installed")
                    .value_or("errors.workspace.onlyoffice_not_installed"));
  }
  if (report.state == "unsupported-channel") return fail(report.detail);
  if (report.state == "error") return fail(fmt::format("provisioning failed: {}", report.detail));
  const auto d = detect();
  if (auto* s = std::get_if<Supported>(&d)) return s->launcher;
  return fail(fmt::format("OnlyOffice cannot be launched from this channel: {}", debug_form(d)));
}

Result<json> open_app_tool() {
  auto launcher = ensure_launchable();
  if (!launcher) return fail(launcher.error());
  auto pid = launch(*launcher, std::nullopt);
  if (!pid) return fail(pid.error());
  app::log_info(app::kEngineTarget, "[OnlyOffice] tool open_app \u2014 pid {}", *pid);
  return json{{"pid", *pid}};
}

Result<json> open_document_tool(const json& params, const std::optional<editor_plugin::SandboxContext>& sandbox) {
  const std::string path = trimmed(str_param(params, "path").value_or(""));
  if (path.empty()) return fail("Missing required parameter: path");
  auto root = editor_plugin::get_workspace_root_typed(codec::from_json(params));
  if (!root) {
    // The editor tools' own words asking for the root, as the agent reads them there.
    if (auto* invalid = std::get_if<editor_plugin::tool_error::InvalidInput>(&root.error())) return fail(invalid->message);
    return fail(editor_plugin::to_text(root.error()));
  }
  auto target = editor_plugin::resolve_workspace_path(*root, path);
  if (!target) return fail(target.error());
  if (sandbox) {
    auto st = editor_plugin::sandbox::stat(*sandbox, *target);
    if (!st) return fail(fmt::format("Cannot open '{}': {}", path, st.error()));
    if (!st->exists) return fail(i18n::translate_message("errors.mission.not_found", {{"doc", path}}));
    if (st->is_dir) return fail(fmt::format("'{}' is a directory \u2014 only a document file can be opened.", path));
    if (!st->is_file) return fail(fmt::format("'{}' is not a regular document file.", path));
  }
  auto launcher = ensure_launchable();
  if (!launcher) return fail(launcher.error());
  const std::string text = target->string();
  record_pending_open(text);
  const auto known = known_doc_ids();
  auto pid = launch(*launcher, text);
  if (!pid) return fail(pid.error());
  app::log_info(app::kEngineTarget, "[OnlyOffice] tool open_document ({}) \u2014 pid {}", text, *pid);
  note_launch_tool_ran();
  return new_doc_identity_result(json{{"path", text}, {"pid", *pid}}, known);
}

Result<json> new_document_tool(const json& params) {
  const std::string kind = str_param(params, "kind").value_or("");
  if (kind != "document" && kind != "sheet" && kind != "presentation") {
    return fail(fmt::format("Invalid kind '{}': expected \"document\", \"sheet\" or \"presentation\".", kind));
  }
  auto launcher = ensure_launchable();
  if (!launcher) return fail(launcher.error());
  const auto known = known_doc_ids();
  auto pid = launch_new(*launcher, kind);
  if (!pid) return fail(pid.error());
  app::log_info(app::kEngineTarget, "[OnlyOffice] tool new_document ({}) \u2014 pid {}", kind, *pid);
  note_launch_tool_ran();
  return new_doc_identity_result(json{{"kind", kind}, {"pid", *pid}}, known);
}

std::pair<ToolCategory, Result<json>> execute_tool(std::string_view tool_name, const json& params,
                                                   const std::optional<editor_plugin::SandboxContext>& sandbox) {
  if (tool_name == "onlyoffice_open_document") return {ToolCategory::Execute, open_document_tool(params, sandbox)};
  if (tool_name == "onlyoffice_new_document") return {ToolCategory::Execute, new_document_tool(params)};
  if (tool_name == "onlyoffice_open_app") return {ToolCategory::Execute, open_app_tool()};
  const std::optional<std::string> doc_id = str_param(params, "doc_id");
  if (tool_name == "onlyoffice_open_save_as_dialog") return {ToolCategory::Write, save_as_flow(params, doc_id)};
  if (tool_name == "onlyoffice_save_document") return {ToolCategory::Write, save_flow(params, doc_id)};
  const OpDef* def = tool_name.starts_with(kToolPrefix) ? op_def(tool_name.substr(kToolPrefix.size())) : nullptr;
  if (!def) return {ToolCategory::Read, fail(fmt::format("unknown onlyoffice tool: {}", tool_name))};
  const auto checked = doc_id ? doc_id : default_doc_id();
  if (checked) {
    if (auto type = editor_type_for(*checked);
        type && std::find(def->editor_types.begin(), def->editor_types.end(), *type) == def->editor_types.end()) {
      return {def->category,
              fail(fmt::format("this op targets a {} document \u2014 the targeted document is a {}", joined_types(*def), *type))};
    }
  }
  if (def->name.ends_with("_apply_batch")) {
    if (auto err = batch_error(params)) return {def->category, fail(*err)};
  }
  const bool dry_run = params.is_object() && params.contains("dry_run") && params["dry_run"] == json(true);
  const ToolCategory reported = dry_run && def->category == ToolCategory::Write ? ToolCategory::Read : def->category;
  auto r = call_result(state().call(std::string(def->name), params, doc_id, std::chrono::milliseconds(def->timeout_ms)));
  if (r && !doc_id && checked && r->is_object()) {
    (*r)["routed_to"] = json{{"doc_id", *checked},
                             {"note", "you did not pass doc_id \u2014 this is the document the call routed to"},
                             {"title", doc_display_title(*checked).value_or("(untitled)")}};
  }
  return {reported, std::move(r)};
}

plugins::Plugin plugin() {
  plugins::Plugin p;
  p.id = std::string(kPluginId);
  p.describe = [] { return plugin_info(); };
  p.takes_workspace_root = [](std::string_view name) { return name == "onlyoffice_open_document"; };
  p.execute = [](const plugins::ToolRequest& req) -> plugins::Outcome {
    std::optional<editor_plugin::SandboxContext> sandbox;
    if (req.call.agent_id && req.call.session_id && req.executors) {
      sandbox.emplace(editor_plugin::SandboxContext{*req.executors, *req.call.agent_id, *req.call.session_id, req.stop});
    }
    const std::string name = req.call.tool_name;
    auto [category, result] = execute_tool(name, codec::to_plain_json(req.call.parameters), sandbox);
    if (result && is_launch_side_tool(name)) {
      // The editors take a moment to map their window; bring the new document forward then.
      focus_later();
    }
    if (!result) return {category, fail(result.error())};
    return {category, codec::from_json(*result)};
  };
  return p;
}

void register_plugins(plugins::PluginRegistry& registry) { registry.add(plugin()); }

}  // namespace quillmere::office_bridge
