// The editor tools' typed errors. A failure the agent can act on carries its kind and the path or
// parameter it concerns; it travels as the error text of a tool result, that text being the
// error's compact JSON object whose first key "error_type" names the kind, followed by the
// kind's fields in their declared order ({"error_type":"InvalidInput","param":"x","message":"…"}).
//
// Plain error sentences of the tool bodies are turned into typed errors on their way out of the
// plugin (map_err): a text that already is a JSON object passes unchanged, one that begins with
// "Access denied by sandbox:" becomes SandboxDenied, any other becomes Other with the whole text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "codec/value.h"
#include "utils/result.h"

namespace quillmere::editor_plugin {

namespace tool_error {
struct NotFound { std::string path; std::string message; bool operator==(const NotFound&) const = default; };
struct PermissionDenied { std::string path; std::string reason; bool operator==(const PermissionDenied&) const = default; };
struct InvalidInput { std::string param; std::string message; bool operator==(const InvalidInput&) const = default; };
struct IoError { std::optional<std::string> path; std::string message; bool operator==(const IoError&) const = default; };
struct SandboxDenied { std::string path; std::string reason; bool operator==(const SandboxDenied&) const = default; };
struct LspUnavailable { std::string message; bool operator==(const LspUnavailable&) const = default; };
struct GitError { std::string command; std::string message; bool operator==(const GitError&) const = default; };
struct Other { std::string message; bool operator==(const Other&) const = default; };
}  // namespace tool_error

using ToolError = std::variant<tool_error::NotFound, tool_error::PermissionDenied, tool_error::InvalidInput,
                               tool_error::IoError, tool_error::SandboxDenied, tool_error::LspUnavailable,
                               tool_error::GitError, tool_error::Other>;

// "NotFound", "PermissionDenied", ... as written under "error_type".
std::string_view error_type_name(const ToolError& error);

// The JSON object, keys in the declared order; IoError writes "path" as null when it has none.
nlohmann::ordered_json to_json(const ToolError& error);
// The compact JSON text. A field that cannot be written (text that is not UTF-8) gives instead
// the spaced object { "error_type": "Other", "message": "<the writer's error>" }.
std::string to_text(const ToolError& error);
// The debugging form for logs: InvalidInput { param: "x", message: "y" }.
std::string describe(const ToolError& error);

// A failed tool result carrying the error's text (beside quillmere::fail for plain sentences).
using quillmere::fail;
inline std::unexpected<std::string> fail(const ToolError& error) { return quillmere::fail(to_text(error)); }

// The typed error a plain error text stands for (see the top of this file).
ToolError classify_error(std::string_view text);

// A success unchanged; an error text that begins with '{' and parses whole as JSON unchanged;
// any other error text replaced by the text of classify_error's error.
Result<codec::Value> map_err(Result<codec::Value> result);

}  // namespace quillmere::editor_plugin
