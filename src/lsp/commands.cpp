/*
 * Connects the page's language-server commands to the shared LspRegistry. A lookup by symbol
 * resolves the relative path, reads the file, turns the 1-based line and symbol name into a
 * 0-based line and UTF-16 column, and hands path, text and position to the registry; hover and
 * completion use the page's own text and position instead. Errors travel back as failed Results,
 * and in nearly all commands exceptions are turned into the same form. Rename and code actions
 * depend on a window root registered earlier, because the edit is checked against it before the
 * files it names are read or written.
 */
#include "lsp/commands.h"

#include <fmt/format.h>

#include "codec/nlohmann_bridge.h"
#include "editor_plugin/paths.h"
#include "fsio/file_io.h"
#include "lsp/edits.h"
#include "lsp/text_positions.h"
#include "utils/utf8.h"

namespace quillmere::lsp {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// A command's body run so that a fault inside it becomes "{command} join failed: {why}".
template <class Fn>
auto guarded(std::string_view command, Fn&& fn) -> decltype(fn()) {
  // The return type is whatever fn returns, so fn must return a Result or Status for the catch
  // branch to convert fail() into it. nlohmann::json throws on a value of an unexpected type, for
  // instance a file operation in an edit whose "uri" is a number, and that ends here as an
  // ordinary error. Exceptions not derived from std::exception pass through.
  try {
    return fn();
  } catch (const std::exception& e) {
    return fail(fmt::format("{} join failed: {}", command, e.what()));
  }
}

// The commands that take a workspace root and a relative path all resolve it here first, so a
// refused path fails before a file is read or the registry is asked.
Result<std::string> resolve_provider_file(const std::string& root, const std::string& rel) {
  auto path = editor_plugin::resolve_workspace_path(root, rel);
  if (!path) return fail(path.error());
  return path->string();
}

// A position ready for the registry: line is 0-based, character counts UTF-16 units, and text is
// the very content the column was measured in, so text and position stay in step.
struct SymbolPosition {
  std::string path;
  std::string text;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
};

// Takes the 1-based line of the page and returns it 0-based: 12 becomes 11, and 0 and 1 both
// become 0, matching the clamp in resolve_symbol_column.
Result<SymbolPosition> resolve_file_and_column(const std::string& root, const std::string& rel, std::uint32_t line,
                                               const std::string& symbol) {
  auto path = resolve_provider_file(root, rel);
  if (!path) return fail(path.error());
  auto text = fsio::read_file(*path);
  if (!text) return fail(fmt::format("Failed to read file for LSP: {}", text.error()));
  // Checked before the column is computed, because UTF-16 counting needs decodable text and JSON
  // strings must be UTF-8.
  if (!utils::is_valid_utf8(*text)) return fail("Failed to read file for LSP: stream did not contain valid UTF-8");
  auto character = resolve_symbol_column(*text, line, symbol);
  if (!character) return fail(character.error());
  // The text can be moved out only now: the column was computed from it above and is a plain
  // number that keeps no view into it.
  return SymbolPosition{*path, std::move(*text), line == 0 ? 0 : line - 1, *character};
}

}  // namespace

// Finds the symbol by bytes and then converts to UTF-16 units. In the line "é = foo" the symbol
// "foo" starts at byte 5, since é takes two bytes, but the result is 4.
Result<std::uint32_t> resolve_symbol_column(std::string_view text, std::uint32_t line, std::string_view symbol) {
  const std::uint32_t wanted = line == 0 ? 0 : line - 1;
  auto lines = split_lines(text);
  if (wanted >= lines.size())
    return fail(fmt::format("Line {} is out of range (file has {} lines).", line, lines.size()));
  // Comes after the range check, so a line past the end is an error even without a symbol.
  if (symbol.empty()) return 0u;
  auto at = lines[wanted].find(symbol);
  if (at == std::string_view::npos) return 0u;
  return utf16_length(lines[wanted], at);
}

Result<ojson> goto_definition(LspRegistry& registry, const std::string& root, const std::string& rel,
                              std::uint32_t line, const std::string& symbol, const std::optional<std::string>& content,
                              const std::optional<std::uint32_t>& column) {
  // With both content and column the position is already exact: the line goes to the registry
  // unchanged and so must be 0-based, and symbol is ignored. If either is missing, the file on
  // disk is read and line is taken as 1-based. The twelfth line is therefore 11 in the first form
  // and 12 in the second.
  if (content && column) {
    auto path = resolve_provider_file(root, rel);
    if (!path) return fail(path.error());
    auto found = registry.request_locations(*path, *content, line, *column, root, false);
    if (!found) return fail(found.error());
    return to_json(*found);
  }
  auto pos = resolve_file_and_column(root, rel, line, symbol);
  if (!pos) return fail(pos.error());
  auto found = registry.request_locations(pos->path, pos->text, pos->line, pos->character, root, false);
  if (!found) return fail(found.error());
  return to_json(*found);
}

// Takes the same route as the symbol form of goto_definition; only the last argument of
// request_locations, true here, selects references.
Result<ojson> find_references(LspRegistry& registry, const std::string& root, const std::string& rel,
                              std::uint32_t line, const std::string& symbol) {
  auto pos = resolve_file_and_column(root, rel, line, symbol);
  if (!pos) return fail(pos.error());
  auto found = registry.request_locations(pos->path, pos->text, pos->line, pos->character, root, true);
  if (!found) return fail(found.error());
  return to_json(*found);
}

// The page passes one of these actions back to apply_code_action, where the registry has to
// recognise it as one that was returned.
Result<json> get_code_actions(LspRegistry& registry, const std::string& root, const std::string& rel,
                              std::uint32_t line, const std::string& symbol) {
  auto pos = resolve_file_and_column(root, rel, line, symbol);
  if (!pos) return fail(pos.error());
  auto actions = registry.request_code_actions(pos->path, pos->text, pos->line, pos->character, root);
  if (!actions) return fail(actions.error());
  return json(*actions);
}

Result<json> apply_code_action(LspRegistry& registry, const std::string& window_label, const json& action) {
  // This test comes before the action's content is looked at, so an action the registry does not
  // recognise gets the same refusal whatever it holds.
  if (!registry.returned_code_action(action))
    return fail("Code action refused: no language server offered it in this session.");
  if (!action.is_object() || !action.contains("edit")) return fail("Code action has no edit to apply.");
  const json& edit = action["edit"];
  if (!edit.is_object() || (!edit.contains("changes") && !edit.contains("documentChanges")))
    return fail("Code action edit has no changes to apply.");
  // The root comes from the registry by window label, not from the caller. A window without one
  // yields "", which inside_root refuses as soon as the edit names a file. An edit with an empty
  // "changes" object names none and succeeds with an empty files_modified.
  auto root = registry.window_root(window_label);
  auto written = apply_workspace_edit(edit, inside_root(root.value_or("")));
  if (!written) return fail(written.error());
  return json{{"applied", true}, {"files_modified", *written}};
}

// Two roots are in play: root locates the file and goes with the request, while the root
// registered for window_label limits where the answer may be written.
Result<json> rename_symbol(LspRegistry& registry, const std::string& window_label, const std::string& root,
                           const std::string& rel, std::uint32_t line, const std::string& symbol,
                           const std::string& new_name) {
  auto pos = resolve_file_and_column(root, rel, line, symbol);
  if (!pos) return fail(pos.error());
  auto answer = registry.request_rename(pos->path, pos->text, pos->line, pos->character, new_name, root);
  if (!answer) return fail(answer.error());
  std::vector<std::string> written;
  // An answer with neither key, such as null, skips the writing, so files_modified comes back
  // empty.
  if (answer->is_object() && (answer->contains("changes") || answer->contains("documentChanges"))) {
    auto window_root = registry.window_root(window_label);
    auto done = apply_workspace_edit(*answer, inside_root(window_root.value_or("")));
    if (!done) return fail(done.error());
    written = std::move(*done);
  }
  return json{{"files_modified", written}, {"new_name", new_name}, {"renamed", true}};
}

// The content is given by the page, so unsaved text can be queried without reading the disk. Line
// and column are passed on unchanged and must be 0-based, unlike the line of the symbol lookups.
Result<json> hover(LspRegistry& registry, const std::string& root, const std::string& rel, std::uint32_t line,
                   std::uint32_t column, const std::string& content) {
  auto path = resolve_provider_file(root, rel);
  if (!path) return fail(path.error());
  auto found = registry.request_hover(*path, content, line, column, root);
  if (!found) return fail(found.error());
  // No hover at this position is a success with a JSON null, distinct from the error returned
  // above.
  if (!*found) return json(nullptr);
  return json(to_json(**found));
}

// Follows the same position rules as hover: the page's own text, with a 0-based line and column.
Result<ojson> completion(LspRegistry& registry, const std::string& root, const std::string& rel, std::uint32_t line,
                         std::uint32_t column, const std::string& content) {
  auto path = resolve_provider_file(root, rel);
  if (!path) return fail(path.error());
  auto found = registry.request_completion(*path, content, line, column, root);
  if (!found) return fail(found.error());
  return to_json(*found);
}

// The root stored here is what window_root later returns to limit rename and code-action writes,
// so a relative one is turned away at the start.
Status register_window_usage(LspRegistry& registry, const std::string& label, const std::string& root) {
  if (!root.starts_with('/'))
    return fail(fmt::format("lsp_register_window_usage: non-absolute workspace root '{}' refused", root));
  registry.register_window_usage(label, root);
  return {};
}

// Manages the same registry that shutdown_all_at_exit and release_window reach through
// process_registry, so all of them act on one set of servers.
void register_state(app::ManagedState& state) { state.manage("language-server registry", process_registry()); }

void shutdown_all_at_exit() { process_registry()->shutdown_all(); }

// Makes the same registry call as the command "lsp_unregister_window_usage".
void release_window(const std::string& label) { process_registry()->unregister_window_reap(label); }

// The entries after each lambda supply its parameters in order, so the two lists must be changed
// together; the strings are the argument names the page sends. Each handler holds the registry by
// shared_ptr for the length of the call. The inner lambdas may capture by reference because
// guarded runs them before it returns.
void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  using app::state;
  using app::webview;
  using S = std::string;
  using U = std::uint32_t;
  using R = std::shared_ptr<LspRegistry>;

  table.add(
      "lsp_did_open",
      [](R r, S path, S content, S language, S root) {
        return guarded("lsp_did_open", [&] { return r->did_open(path, content, language, root); });
      },
      state<LspRegistry>("state"), arg<S>("filePath"), arg<S>("content"), arg<S>("language"), arg<S>("workspaceRoot"));
  table.add(
      "lsp_did_change",
      [](R r, S path, S content, S language, U version, S root) {
        return guarded("lsp_did_change", [&] { return r->did_change(path, content, language, version, root); });
      },
      state<LspRegistry>("state"), arg<S>("filePath"), arg<S>("content"), arg<S>("language"), arg<U>("version"),
      arg<S>("workspaceRoot"));
  table.add(
      "lsp_did_close",
      [](R r, S path, S language, S root) {
        return guarded("lsp_did_close", [&] { return r->did_close(path, language, root); });
      },
      state<LspRegistry>("state"), arg<S>("filePath"), arg<S>("language"), arg<S>("workspaceRoot"));
  table.add(
      "lsp_get_diagnostics",
      [](R r, S language) {
        // The return type is spelled out because to_json alone would make guarded's result a bare
        // value, with no way to carry a failure.
        return guarded("lsp_get_diagnostics", [&]() -> Result<ojson> { return to_json(r->get_diagnostics(language)); });
      },
      state<LspRegistry>("state"), arg<S>("language"));
  table.add(
      "lsp_get_diagnostics_for_file",
      [](R r, S path) {
        return guarded("lsp_get_diagnostics_for_file",
                       [&]() -> Result<ojson> { return to_json(r->get_diagnostics_for_file(path)); });
      },
      state<LspRegistry>("state"), arg<S>("filePath"));
  // content and column are optional here; leaving out either one selects the lookup by symbol
  // name.
  table.add(
      "lsp_goto_definition",
      [](R r, S root, S rel, U line, S symbol, std::optional<S> content, std::optional<U> column) {
        return guarded("lsp_goto_definition",
                       [&] { return goto_definition(*r, root, rel, line, symbol, content, column); });
      },
      state<LspRegistry>("state"), arg<S>("workspaceRoot"), arg<S>("relativePath"), arg<U>("line"),
      arg<S>("symbolName"), opt<S>("content"), opt<U>("column"));
  table.add(
      "lsp_find_references",
      [](R r, S root, S rel, U line, S symbol) {
        return guarded("lsp_find_references", [&] { return find_references(*r, root, rel, line, symbol); });
      },
      state<LspRegistry>("state"), arg<S>("workspaceRoot"), arg<S>("relativePath"), arg<U>("line"),
      arg<S>("symbolName"));
  table.add(
      "lsp_hover",
      [](R r, S root, S rel, U line, U column, S content) {
        return guarded("lsp_hover", [&] { return hover(*r, root, rel, line, column, content); });
      },
      state<LspRegistry>("state"), arg<S>("workspaceRoot"), arg<S>("relativePath"), arg<U>("line"), arg<U>("column"),
      arg<S>("content"));
  table.add(
      "lsp_completion",
      [](R r, S root, S rel, U line, U column, S content) {
        return guarded("lsp_completion", [&] { return completion(*r, root, rel, line, column, content); });
      },
      state<LspRegistry>("state"), arg<S>("workspaceRoot"), arg<S>("relativePath"), arg<U>("line"), arg<U>("column"),
      arg<S>("content"));
  table.add(
      "lsp_get_code_actions",
      [](R r, S root, S rel, U line, S symbol) {
        return guarded("lsp_get_code_actions", [&] { return get_code_actions(*r, root, rel, line, symbol); });
      },
      state<LspRegistry>("state"), arg<S>("workspaceRoot"), arg<S>("relativePath"), arg<U>("line"),
      arg<S>("symbolName"));
  // The label comes from webview(), not from a named argument, so the write limit follows the
  // calling window. The action is converted to plain JSON before the registry compares it.
  table.add(
      "lsp_apply_code_action",
      [](R r, S label, codec::Value action) {
        return guarded("lsp_apply_code_action",
                       [&] { return apply_code_action(*r, label, codec::to_plain_json(action)); });
      },
      state<LspRegistry>("state"), webview(), arg<codec::Value>("codeAction"));
  table.add(
      "lsp_rename_symbol",
      [](R r, S label, S root, S rel, U line, S symbol, S new_name) {
        return guarded("lsp_rename_symbol",
                       [&] { return rename_symbol(*r, label, root, rel, line, symbol, new_name); });
      },
      state<LspRegistry>("state"), webview(), arg<S>("workspaceRoot"), arg<S>("relativePath"), arg<U>("line"),
      arg<S>("symbolName"), arg<S>("newName"));
  // Runs without guarded, so an exception here is not turned into a "join failed" error.
  table.add(
      "lsp_get_server_status", [](R r, S language) { return r->get_server_status(language).to_json(); },
      state<LspRegistry>("state"), arg<S>("language"));
  table.add(
      "lsp_install_server",
      [](R r, S language, std::optional<S> root) {
        return guarded("lsp_install_server", [&] { return r->install_server(language, root); });
      },
      state<LspRegistry>("state"), arg<S>("language"), opt<S>("workspaceRoot"));
  table.add(
      "lsp_register_window_usage",
      [](R r, S label, S root) {
        return guarded("lsp_register_window_usage", [&] { return register_window_usage(*r, label, root); });
      },
      state<LspRegistry>("state"), arg<S>("windowLabel"), arg<S>("workspaceRoot"));
  table.add(
      "lsp_unregister_window_usage",
      [](R r, S label) {
        // Status is named because the bare braces in the return give the compiler nothing to
        // deduce a type from.
        return guarded("lsp_unregister_window_usage", [&]() -> Status {
          r->unregister_window_reap(label);
          return {};
        });
      },
      state<LspRegistry>("state"), arg<S>("windowLabel"));
}

}  // namespace quillmere::lsp
