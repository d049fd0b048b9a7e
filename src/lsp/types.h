// The fixed vocabulary of the language-server client: the table of languages with the server that
// serves each, the file extension to language mapping, the part of a server's capabilities the
// client checks before it sends a request, and the records handed to the editor window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::lsp {

struct LspServerConfig {
  std::string language;  // the table's key, compared exactly
  std::string command;
  std::vector<std::string> args;
};

// rust, python, typescript, javascript, go, c, cpp, in this order. rust and python are served by
// the provisioner (provisioner.h), never by their row's command.
std::vector<LspServerConfig> default_server_configs();

// The language of a file extension given without its dot (case-insensitive), or none.
std::optional<std::string> language_from_extension(std::string_view ext);

// The language of a file path by the text after its last '.' (the whole path without one).
std::optional<std::string> language_from_path(std::string_view path);
// The text after the last '.' of the path, or the whole path.
std::string extension_of(std::string_view path);

struct ServerCapabilities {
  std::optional<nlohmann::json> hover;
  std::optional<nlohmann::json> completion;
  std::optional<nlohmann::json> definition;
  std::optional<nlohmann::json> references;
  std::optional<nlohmann::json> rename;
  std::optional<nlohmann::json> code_action;

  // Reads the six members of a server's `capabilities` object (null and missing leave a member
  // absent). A value that is no object fails naming "struct ServerCapabilities".
  static Result<ServerCapabilities> parse(const nlohmann::json& capabilities);
  // Absent and the boolean false are "not supported"; every other value is.
  static bool supported(const std::optional<nlohmann::json>& value);

  bool hover_supported() const { return supported(hover); }
  bool completion_supported() const { return supported(completion); }
  bool definition_supported() const { return supported(definition); }
  bool references_supported() const { return supported(references); }
  bool rename_supported() const { return supported(rename); }
  bool code_action_supported() const { return supported(code_action); }
};

struct LspDiagnostic {
  std::string file_path;
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  std::string severity;  // "error", "warning", "info" or "hint"
  std::string message;
  std::string source;
};

struct LspCompletionItem {
  std::string label;
  std::uint32_t kind_id = 0;
  std::optional<std::string> detail;
  std::optional<std::string> insert_text;
};

struct LspHover {
  std::string contents;
};

struct LspLocation {
  std::string file_path;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The records as the editor window receives them: keys in the order above; absent optional
// members are left out.
nlohmann::ordered_json to_json(const LspDiagnostic& d);
nlohmann::ordered_json to_json(const LspCompletionItem& c);
nlohmann::ordered_json to_json(const LspHover& h);
nlohmann::ordered_json to_json(const LspLocation& l);
template <class T>
nlohmann::ordered_json to_json(const std::vector<T>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : list) out.push_back(to_json(item));
  return out;
}

}  // namespace quillmere::lsp
