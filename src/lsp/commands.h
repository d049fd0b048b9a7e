// The editor window's sixteen language-server commands: document synchronisation, diagnostics,
// definition, references, code actions, rename, hover, completion, the server status and install,
// and the record of the workspace root each window uses. Each is a thin front on the process's
// registry (registry.h); rename and code actions then write the returned edit (edits.h), only
// inside the calling window's registered root, and a code action only when a server offered it
// in this session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/command_table.h"
#include "app/managed_state.h"
#include "base/result.h"
#include "lsp/registry.h"

namespace quillmere::lsp {

void register_state(app::ManagedState& state);
void register_commands(app::CommandTable& table);

// The UTF-16 character of the first `symbol` on 1-based `line` (0 also means the first), 0 when
// the line lacks it; "Line {line} is out of range (file has {count} lines)." past the end.
Result<std::uint32_t> resolve_symbol_column(std::string_view text, std::uint32_t line, std::string_view symbol);

// The command bodies, given the registry (tests call them directly as the glue does).
Result<nlohmann::ordered_json> goto_definition(LspRegistry& registry, const std::string& root, const std::string& rel,
                                               std::uint32_t line, const std::string& symbol,
                                               const std::optional<std::string>& content,
                                               const std::optional<std::uint32_t>& column);
Result<nlohmann::ordered_json> find_references(LspRegistry& registry, const std::string& root, const std::string& rel,
                                               std::uint32_t line, const std::string& symbol);
Result<nlohmann::json> get_code_actions(LspRegistry& registry, const std::string& root, const std::string& rel,
                                        std::uint32_t line, const std::string& symbol);
Result<nlohmann::json> apply_code_action(LspRegistry& registry, const std::string& window_label,
                                         const nlohmann::json& action);
Result<nlohmann::json> rename_symbol(LspRegistry& registry, const std::string& window_label, const std::string& root,
                                     const std::string& rel, std::uint32_t line, const std::string& symbol,
                                     const std::string& new_name);
Result<nlohmann::json> hover(LspRegistry& registry, const std::string& root, const std::string& rel,
                             std::uint32_t line, std::uint32_t column, const std::string& content);
Result<nlohmann::ordered_json> completion(LspRegistry& registry, const std::string& root, const std::string& rel,
                                          std::uint32_t line, std::uint32_t column, const std::string& content);
Status register_window_usage(LspRegistry& registry, const std::string& label, const std::string& root);

// Exit step: every server shut down in turn.
void shutdown_all_at_exit();
// A destroyed window's servers, released when no other window uses its root.
void release_window(const std::string& label);

}  // namespace quillmere::lsp
