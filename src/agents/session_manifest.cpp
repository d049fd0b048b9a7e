#include "agents/session_manifest.h"

#include <array>

#include "crypto/encrypted_file.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::agents {
namespace {

bool take_string(const nlohmann::ordered_json& doc, const char* key, std::string& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// False when the key holds a value of the wrong type; null and a missing key leave `out` empty.
bool take_optional_string(const nlohmann::ordered_json& doc, const char* key, std::optional<std::string>& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

constexpr std::array<std::string_view, 6> kPillSchemes = {"qmworkspace://", "qmfile://",    "qmfolder://",
                                                          "qmapp://",       "qmcontact://", "qmmail://"};

std::string strip_pill_tokens(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      const std::size_t label_end = text.find(']', i + 1);
      if (label_end != std::string_view::npos && label_end + 1 < text.size() && text[label_end + 1] == '[') {
        const std::size_t link_end = text.find(']', label_end + 2);
        if (link_end != std::string_view::npos) {
          const std::string_view link = text.substr(label_end + 2, link_end - label_end - 2);
          bool pill = false;
          for (std::string_view s : kPillSchemes) pill = pill || link.starts_with(s);
          if (pill) {
            i = link_end + 1;
            if (i < text.size() && text[i] == ' ') ++i;
            continue;
          }
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string clean_session_label(std::string_view label) {
  const std::string stripped = strip_pill_tokens(label);
  std::string collapsed;
  bool in_space = false;
  for (char c : stripped) {
    if (is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !collapsed.empty()) collapsed.push_back(' ');
    in_space = false;
    collapsed.push_back(c);
  }
  const std::string out(utils::trim_whitespace(collapsed));
  return out.empty() ? std::string("Untitled chat") : out;
}

std::optional<SessionManifestView> read_session_manifest(const std::filesystem::path& manifest_path) {
  auto bytes = crypto::read_encrypted_file(manifest_path);
  if (!bytes || !utils::is_valid_utf8(*bytes)) return std::nullopt;
  auto doc = nlohmann::ordered_json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  SessionManifestView m;
  if (!take_string(doc, "session_id", m.session_id) || !take_string(doc, "agentname", m.agentname) ||
      !take_string(doc, "label", m.label) || !take_string(doc, "created_at", m.created_at) ||
      !take_string(doc, "updated_at", m.updated_at)) {
    return std::nullopt;
  }
  if (!take_optional_string(doc, "workspace_scope", m.workspace_scope) ||
      !take_optional_string(doc, "workspace_id", m.workspace_id) ||
      !take_optional_string(doc, "last_workspace_id", m.last_workspace_id) ||
      !take_optional_string(doc, "ephemeral_folder_path", m.ephemeral_folder_path)) {
    return std::nullopt;
  }
  if (const auto it = doc.find("message_count"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return std::nullopt;
    m.message_count = it->get<std::uint64_t>();
  }
  if (const auto it = doc.find("archived"); it != doc.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::nullopt;
    m.archived = it->get<bool>();
  }
  if (const auto it = doc.find("agent_members"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& e : *it) {
      if (!e.is_string()) return std::nullopt;
      m.agent_members.push_back(e.get<std::string>());
    }
  }
  m.document = std::move(doc);
  return m;
}

}  // namespace quillmere::agents
