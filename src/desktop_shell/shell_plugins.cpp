/*
 * Serves the plugin commands that pages call over IPC and turns each outcome into one answer. A
 * call's name is parsed, then checked against the calling window's access, and only then does its
 * command run. Dialog commands take the responder with them and answer from a callback once the
 * dialog reports back, while every other command returns a Result that is answered before `handle`
 * returns. The event and window dependencies are used without a null check, so they must be set,
 * whereas a null dialog or autostart dependency makes its commands answer as not available.
 */
#include "desktop_shell/shell_plugins.h"

#include "app/picked_paths.h"

#include "desktop_shell/app_paths.h"
#include "desktop_shell/path_commands.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

// The leading `false` marks the answer as failed; the success answers below pass `true` with their
// value.
app::CommandAnswer error_answer(std::string text) { return {false, json(std::move(text))}; }

// Rebuilds the full name for error texts: plugin "dialog" with command "open" gives
// "plugin:dialog|open".
std::string key_of(const PluginCommand& cmd) { return "plugin:" + cmd.plugin + "|" + cmd.command; }

// A string field, or the error naming it.
Result<std::string> string_field(const json& obj, const char* key, const PluginCommand& cmd, bool required) {
  // Arguments that are no object, a missing key and an explicit null all count as absent. An
  // optional field then reads as "", so callers cannot tell absent from empty, and a required
  // field may still hold "".
  if (!obj.is_object() || !obj.contains(key) || obj[key].is_null()) {
    if (required) return fail("invalid args `" + std::string(key) + "` for command `" + key_of(cmd) + "`: missing");
    return std::string();
  }
  if (!obj[key].is_string()) {
    return fail("invalid args `" + std::string(key) + "` for command `" + key_of(cmd) + "`: expected a string");
  }
  return obj[key].get<std::string>();
}

// Expects `options` to be an object already, which handle_dialog ensures. Absent or null filters
// give an empty list; a single malformed entry rejects the whole list rather than being skipped.
Result<std::vector<FileFilter>> filters_of(const json& options, const PluginCommand& cmd) {
  std::vector<FileFilter> filters;
  if (!options.contains("filters") || options["filters"].is_null()) return filters;
  const json& list = options["filters"];
  auto bad = [&] { return fail("invalid args `filters` for command `" + key_of(cmd) + "`"); };
  if (!list.is_array()) return bad();
  for (const auto& f : list) {
    // The object test must come first because `value` throws on other JSON types. A missing key
    // falls back to null, which then fails the type test like a wrongly typed one.
    if (!f.is_object() || !f.value("name", json()).is_string() || !f.value("extensions", json()).is_array()) return bad();
    FileFilter filter;
    filter.name = f["name"].get<std::string>();
    for (const auto& ext : f["extensions"]) {
      if (!ext.is_string()) return bad();
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

void ShellPlugins::handle(std::string_view name, const json& args, std::string_view caller_label,
                          app::Responder respond) {
  auto cmd = parse_plugin_command(name);
  if (!cmd) {
    respond(error_answer("Command " + std::string(name) + " not found"));
    return;
  }
  // Must stay ahead of both branches below, since neither handle_dialog nor handle_sync checks
  // access itself.
  if (auto access = check_plugin_access(name, caller_label); !access) {
    respond(error_answer(access.error()));
    return;
  }
  if (cmd->plugin == "dialog") {
    handle_dialog(*cmd, args, std::move(respond));
    return;
  }
  auto result = handle_sync(*cmd, args, caller_label);
  if (result) {
    respond({true, std::move(*result)});
  } else {
    respond(error_answer(result.error()));
  }
}

// A command that no branch recognises falls through the chain to the last line, so a new command
// needs a return of its own inside its plugin's branch.
Result<json> ShellPlugins::handle_sync(const PluginCommand& cmd, const json& args, std::string_view caller_label) {
  const std::string key = key_of(cmd);
  if (cmd.plugin == "app") {
    if (cmd.command == "name") return json(kProductName);
    if (cmd.command == "version") return json(kVersion);
    if (cmd.command == "toolkit_version") return json(kVersion);
    if (cmd.command == "identifier") return json(kIdentifier);
    if (cmd.command == "supports_multiple_windows") return json(true);
    // The program runs from a build or an unpacked folder; no package kind is known to it.
    if (cmd.command == "bundle_type") return json(nullptr);
  } else if (cmd.plugin == "event") {
    if (cmd.command == "emit" || cmd.command == "emit_to") {
      auto event = string_field(args, "event", cmd, true);
      if (!event) return fail(event.error());
      // string_field accepts a present but empty string, so the empty name is refused here.
      if (event->empty()) return fail("invalid args `event` for command `" + key + "`: empty event name");
      // An event sent without a payload is delivered with null.
      json payload = args.is_object() ? args.value("payload", json()) : json();
      if (cmd.command == "emit") {
        deps_.events->emit(*event, payload);
        return json(nullptr);
      }
      auto target = string_field(args, "target", cmd, true);
      if (!target) return fail(target.error());
      deps_.windows->emit_to(*target, *event, payload);
      return json(nullptr);
    }
  } else if (cmd.plugin == "window") {
    auto label = string_field(args, "label", cmd, false);
    if (!label) return fail(label.error());
    // With no label, or an empty one, a window acts on itself: a call from "main" without `label`
    // targets "main".
    std::string target = label->empty() ? std::string(caller_label) : *label;
    return deps_.windows->window_command(target, cmd.command, args);
  } else if (cmd.plugin == "path") {
    return path_command(cmd.command, args);
  } else if (cmd.plugin == "webview" && cmd.command == "create_webview_window") {
    auto config = window_config_from_args(args);
    if (!config) return fail(config.error());
    if (auto created = deps_.windows->create_window(*config); !created) return fail(created.error());
    return json(nullptr);
  } else if (cmd.plugin == "autostart" && deps_.autostart != nullptr) {
    if (cmd.command == "enable") {
      if (auto s = deps_.autostart->enable(); !s) return fail(s.error());
      return json(nullptr);
    }
    if (cmd.command == "disable") {
      if (auto s = deps_.autostart->disable(); !s) return fail(s.error());
      return json(nullptr);
    }
    if (cmd.command == "is_enabled") {
      auto on = deps_.autostart->is_enabled();
      if (!on) return fail(on.error());
      return json(*on);
    }
  }
  return fail("Command " + key + " is not available in this build");
}

// Each path must either respond and return or pass the responder to one dialog callback; a path
// that did neither would leave the page's call unanswered.
void ShellPlugins::handle_dialog(const PluginCommand& cmd, const json& args, app::Responder respond) {
  const std::string key = key_of(cmd);
  if (deps_.dialogs == nullptr) {
    respond(error_answer("Command " + key + " is not available in this build"));
    return;
  }
  if (cmd.command == "message") {
    auto message = string_field(args, "message", cmd, true);
    auto title = string_field(args, "title", cmd, false);
    auto kind = string_field(args, "kind", cmd, false);
    auto buttons = string_field(args, "buttons", cmd, false);
    // All four results are checked before any is dereferenced below; when several are bad, the
    // first in this order is reported.
    for (const auto* r : {&message, &title, &kind, &buttons}) {
      if (!*r) {
        respond(error_answer(r->error()));
        return;
      }
    }
    MessageDialogOptions options;
    options.message = *message;
    options.title = *title;
    // An empty kind or "info" leaves the default of MessageDialogOptions; an unknown word is an
    // error. The buttons below follow the same pattern, with "Ok" as the default's name.
    if (*kind == "warning") options.kind = MessageKind::Warning;
    else if (*kind == "error") options.kind = MessageKind::Error;
    else if (!kind->empty() && *kind != "info") {
      respond(error_answer("invalid args `kind` for command `" + key + "`: expected info, warning or error"));
      return;
    }
    if (*buttons == "OkCancel") options.buttons = MessageButtons::OkCancel;
    else if (*buttons == "YesNo") options.buttons = MessageButtons::YesNo;
    else if (!buttons->empty() && *buttons != "Ok") {
      respond(error_answer("invalid args `buttons` for command `" + key + "`: expected Ok, OkCancel or YesNo"));
      return;
    }
    // The responder is captured by copy because the callback may run after this function has
    // returned.
    deps_.dialogs->message(options, [respond](bool yes) { respond({true, json(yes)}); });
    return;
  }
  if (cmd.command != "open" && cmd.command != "save") {
    respond(error_answer("Command " + key + " is not available in this build"));
    return;
  }
  // Missing and null options both become an empty object, so a dialog can be opened with no
  // options at all; any other non-object is refused.
  json options = args.is_object() && args.contains("options") ? args["options"] : json::object();
  if (options.is_null()) options = json::object();
  if (!options.is_object()) {
    respond(error_answer("invalid args `options` for command `" + key + "`: expected an object"));
    return;
  }
  auto title = string_field(options, "title", cmd, false);
  auto default_path = string_field(options, "defaultPath", cmd, false);
  auto filters = filters_of(options, cmd);
  if (!title || !default_path || !filters) {
    respond(error_answer(!title ? title.error() : !default_path ? default_path.error() : filters.error()));
    return;
  }
  // An empty defaultPath is passed on as no starting path, the same as an absent one.
  std::optional<std::string> start = default_path->empty() ? std::nullopt : std::optional(*default_path);
  if (cmd.command == "save") {
    SaveDialogOptions save{*title, start, std::move(*filters)};
    deps_.dialogs->save(save, [respond](std::optional<std::string> path) {
      // A dialog closed without a choice is a successful call whose answer is null, not an error.
      respond({true, path ? json(*path) : json(nullptr)});
    });
    return;
  }
  // Lenient, unlike the string fields: a flag that is missing or not a boolean counts as false, so
  // "multiple": "true" still selects a single path.
  auto flag = [&options](const char* name) {
    return options.contains(name) && options[name].is_boolean() && options[name].get<bool>();
  };
  OpenDialogOptions open{*title, start, std::move(*filters), flag("directory"), flag("multiple")};
  // Copied out because `open` is a local that may be gone when the callback runs.
  bool multiple = open.multiple;
  deps_.dialogs->open(open, [respond, multiple](std::optional<std::vector<std::string>> paths) {
    // Recorded before the answer goes out, so the record exists by the time the page learns the
    // path.
    if (paths)
      for (const auto& p : *paths) app::record_picked_path(p);
    // An empty list is answered like a cancelled dialog, which also keeps `front()` below valid.
    // One chosen file "/a" is answered as ["/a"] when `multiple` is set and as "/a" otherwise.
    if (!paths || paths->empty()) {
      respond({true, json(nullptr)});
    } else if (multiple) {
      respond({true, json(*paths)});
    } else {
      respond({true, json(paths->front())});
    }
  });
}

}  // namespace quillmere::desktop_shell
