// The user's hand-offs from a document to the chat: the send-to-chat body, checked field by
// field, becomes a reference pill ("[@label](qmfile://office/title#anchor)") the composer inserts;
// copy-path hands a document's saved path to the page.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmere::office_bridge {

struct SendToChatFields {
  std::string doc_id, doc_title, doc_url, ref, ts;
  std::string object_type, excerpt, location, sheet;
  std::string editor_type;
  std::optional<std::vector<double>> geometry;
};

std::variant<SendToChatFields, std::vector<std::string>> validate_send(const nlohmann::json& body);
std::string neutralize_pill_text(std::string_view text);
std::string clip_label(std::string_view text);
std::string build_file_tag(const SendToChatFields& fields);
nlohmann::ordered_json build_payload(const SendToChatFields& fields);
std::optional<nlohmann::ordered_json> resolve_copy_path(const std::string& doc_id, bool relative);

}  // namespace quillmere::office_bridge
