/*
 * Supplies the language tables, reads a server's capability object and turns result records into
 * JSON. A path goes through extension_of() to language_from_extension(), whose answer is a key
 * that also appears in the default server table. Parsed capabilities keep the raw JSON values, and
 * supported() decides later what they mean.
 */
#include "lsp/types.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include <cctype>

namespace quillmere::lsp {

using json = nlohmann::json;

std::vector<LspServerConfig> default_server_configs() {
  return {
      {"rust", "rust-analyzer", {}},
      {"python", "pyright-langserver", {"--stdio"}},
      {"typescript", "typescript-language-server", {"--stdio"}},
      {"javascript", "typescript-language-server", {"--stdio"}},
      {"go", "gopls", {}},
      {"c", "clangd", {}},
      {"cpp", "clangd", {}},
  };
}

std::optional<std::string> language_from_extension(std::string_view ext) {
  // Every known extension is ASCII, so a byte-wise lower-casing decides the same as a Unicode one.
  std::string lower;
  lower.reserve(ext.size());
  // Bytes from 0x80 up are copied untouched, which keeps tolower() on ASCII input.
  for (unsigned char c : ext) lower.push_back(c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c));
  static const std::array<std::pair<std::string_view, std::string_view>, 14> kTable{{
      {"rs", "rust"},
      {"py", "python"},
      {"ts", "typescript"},
      {"tsx", "typescript"},
      {"js", "javascript"},
      {"jsx", "javascript"},
      {"go", "go"},
      {"c", "c"},
      {"h", "c"},
      {"cpp", "cpp"},
      {"cc", "cpp"},
      {"cxx", "cpp"},
      {"hpp", "cpp"},
      {"hxx", "cpp"},
  }};
  // The comparison is exact after lowering: "src/App.TSX" yields "TSX", then "tsx", then
  // "typescript". An unlisted extension falls through to none.
  for (const auto& [e, language] : kTable) {
    if (lower == e) return std::string(language);
  }
  return std::nullopt;
}

std::string extension_of(std::string_view path) {
  // A dot in a folder name counts too: "v1.2/notes" gives "2/notes", which matches no entry.
  auto dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

std::optional<std::string> language_from_path(std::string_view path) { return language_from_extension(extension_of(path)); }

Result<ServerCapabilities> ServerCapabilities::parse(const json& capabilities) {
  if (!capabilities.is_object())
    return fail(fmt::format("invalid type: {}, expected struct ServerCapabilities", capabilities.type_name()));
  ServerCapabilities caps;
  // Values are copied unexamined, since a server may send either a boolean or an options object
  // for a capability.
  auto take = [&](const char* key, std::optional<json>& member) {
    auto it = capabilities.find(key);
    if (it != capabilities.end() && !it->is_null()) member = *it;
  };
  take("hoverProvider", caps.hover);
  take("completionProvider", caps.completion);
  take("definitionProvider", caps.definition);
  take("referencesProvider", caps.references);
  take("renameProvider", caps.rename);
  take("codeActionProvider", caps.code_action);
  return caps;
}

bool ServerCapabilities::supported(const std::optional<json>& value) {
  if (!value) return false;
  // An empty options object counts as supported, because only a boolean false is turned away here.
  return !(value->is_boolean() && !value->get<bool>());
}

nlohmann::ordered_json to_json(const LspDiagnostic& d) {
  return {{"file_path", d.file_path}, {"start_line", d.start_line}, {"start_column", d.start_column},
          {"end_line", d.end_line},   {"end_column", d.end_column}, {"severity", d.severity},
          {"message", d.message},     {"source", d.source}};
}

nlohmann::ordered_json to_json(const LspCompletionItem& c) {
  nlohmann::ordered_json o = {{"label", c.label}, {"kind_id", c.kind_id}};
  // ordered_json keeps insertion order, so the optional members are added last to match the order
  // of the struct.
  if (c.detail) o["detail"] = *c.detail;
  if (c.insert_text) o["insert_text"] = *c.insert_text;
  return o;
}

nlohmann::ordered_json to_json(const LspHover& h) { return {{"contents", h.contents}}; }

nlohmann::ordered_json to_json(const LspLocation& l) {
  return {{"file_path", l.file_path}, {"line", l.line}, {"column", l.column}};
}

}  // namespace quillmere::lsp
