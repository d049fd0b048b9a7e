/*
 * Turns typed tool errors into JSON or readable text, and plain error texts into typed errors.
 * Both output forms are built from one intermediate shape of name and ordered fields, so they
 * agree on names and order. map_err sits at the end of a tool call and makes sure a failure leaves
 * in typed form exactly once.
 */
#include "editor_plugin/tool_errors.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace quillmere::editor_plugin {

namespace te = tool_error;

namespace {

constexpr std::string_view kSandboxPrefix = "Access denied by sandbox:";

// The kind's name and its fields, in order; a null value stands for an absent optional.
struct Shape {
  std::string_view type;
  // The values are copies, so a Shape stays valid after the error it was made from is gone.
  std::vector<std::pair<std::string_view, const std::optional<std::string>>> fields;
};

Shape shape(const ToolError& error) {
  // The last branch takes whatever is not named before it: a new error kind without its own branch
  // would be reported as "Other", or fail to compile if it has no message.
  return std::visit(
      [](const auto& e) -> Shape {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, te::NotFound>) return {"NotFound", {{"path", e.path}, {"message", e.message}}};
        else if constexpr (std::is_same_v<E, te::PermissionDenied>)
          return {"PermissionDenied", {{"path", e.path}, {"reason", e.reason}}};
        else if constexpr (std::is_same_v<E, te::InvalidInput>)
          return {"InvalidInput", {{"param", e.param}, {"message", e.message}}};
        else if constexpr (std::is_same_v<E, te::IoError>) return {"IoError", {{"path", e.path}, {"message", e.message}}};
        else if constexpr (std::is_same_v<E, te::SandboxDenied>)
          return {"SandboxDenied", {{"path", e.path}, {"reason", e.reason}}};
        else if constexpr (std::is_same_v<E, te::LspUnavailable>) return {"LspUnavailable", {{"message", e.message}}};
        else if constexpr (std::is_same_v<E, te::GitError>)
          return {"GitError", {{"command", e.command}, {"message", e.message}}};
        else return {"Other", {{"message", e.message}}};
      },
      error);
}

}  // namespace

std::string_view error_type_name(const ToolError& error) { return shape(error).type; }

nlohmann::ordered_json to_json(const ToolError& error) {
  const Shape s = shape(error);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["error_type"] = s.type;
  // An absent optional is written as null, so the keys of a kind are always present.
  for (const auto& [key, value] : s.fields) {
    if (value) out[std::string(key)] = *value;
    else out[std::string(key)] = nullptr;
  }
  return out;
}

std::string to_text(const ToolError& error) {
  try {
    // Strict handling throws on bytes that are not UTF-8, which leads to the fixed form below.
    return to_json(error).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fmt::format("{{ \"error_type\": \"Other\", \"message\": \"{}\" }}", e.what());
  }
}

std::string describe(const ToolError& error) {
  const Shape s = shape(error);
  std::string out(s.type);
  out += " {";
  bool first = true;
  for (const auto& [key, value] : s.fields) {
    out += first ? " " : ", ";
    first = false;
    // For example, Other with the message x gives: Other { message: "x" }. An absent value is
    // None, without quotes.
    out += fmt::format("{}: {}", key, value ? fmt::format("\"{}\"", *value) : std::string("None"));
  }
  out += " }";
  return out;
}

ToolError classify_error(std::string_view text) {
  // "Access denied by sandbox: outside root" gives the reason "outside root" and an empty path, as
  // the text does not mark one.
  if (text.starts_with(kSandboxPrefix)) {
    return te::SandboxDenied{"", std::string(utils::trim_whitespace(text.substr(kSandboxPrefix.size())))};
  }
  return te::Other{std::string(text)};
}

Result<codec::Value> map_err(Result<codec::Value> result) {
  if (result) return result;
  const std::string& text = result.error();
  // A text that is already a JSON object passes unchanged, so it is not wrapped twice. The brace
  // test keeps out other valid JSON, such as a bare 42.
  if (text.starts_with('{') && nlohmann::json::accept(text)) return result;
  return fail(classify_error(text));
}

}  // namespace quillmere::editor_plugin
