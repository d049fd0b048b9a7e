#include "office_bridge/send_to_chat.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/log.h"
#include "office_bridge/bridge_server.h"
#include "office_bridge/session.h"

namespace quillmere::office_bridge {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Unicode scalar values in UTF-8 text (the body was checked to be UTF-8).
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::optional<std::string> field_str(const json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string require_string(const json& body, const char* name, std::vector<std::string>& errors) {
  if (auto v = field_str(body, name)) return *v;
  errors.push_back(fmt::format("field '{}' must be a string (may be empty)", name));
  return {};
}

std::string require_non_empty(const json& body, const char* name, std::vector<std::string>& errors) {
  if (auto v = field_str(body, name); v && !v->empty()) return *v;
  errors.push_back(fmt::format("field '{}' must be a non-empty string", name));
  return {};
}

std::string opt_string_capped(const json& body, const char* name, std::size_t cap, std::vector<std::string>& errors) {
  auto it = body.find(name);
  if (it == body.end() || it->is_null()) return {};
  if (!it->is_string()) {
    errors.push_back(fmt::format("field '{}' must be a string", name));
    return {};
  }
  std::string v = it->get<std::string>();
  if (char_count(v) > cap) {
    errors.push_back(fmt::format("field '{}' over the {}-char cap", name, cap));
    return {};
  }
  return v;
}

// Unicode white space in UTF-8: ASCII blanks, U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. Returns the byte length of the space at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d == 0x85 || d == 0xA0) return 2;
  }
  if (c == 0xE1 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x9A &&
      static_cast<unsigned char>(s[i + 2]) == 0x80)
    return 3;
  if (c == 0xE2 && i + 2 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]), e = static_cast<unsigned char>(s[i + 2]);
    if (d == 0x80 && ((e >= 0x80 && e <= 0x8A) || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;
    if (d == 0x81 && e == 0x9F) return 3;
  }
  if (c == 0xE3 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      static_cast<unsigned char>(s[i + 2]) == 0x80)
    return 3;
  return 0;
}

std::string clean(std::string_view text, std::string_view blanked) {
  std::string replaced(text);
  for (auto& c : replaced) {
    if (c == '\t' || c == '\n' || c == '\r' || blanked.find(c) != std::string_view::npos) c = ' ';
  }
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < replaced.size();) {
    if (const auto n = space_at(replaced, i)) {
      pending_space = !out.empty();
      i += n;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += replaced[i++];
  }
  return out;
}

std::vector<unsigned long long> indexes_in(std::string_view location) {
  std::vector<unsigned long long> out;
  std::size_t start = 0;
  while (start <= location.size()) {
    const auto comma = location.find(',', start);
    std::string_view piece = location.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.front()))) piece.remove_prefix(1);
    while (!piece.empty() && std::isspace(static_cast<unsigned char>(piece.back()))) piece.remove_suffix(1);
    bool digits = !piece.empty() && piece.size() < 20;
    for (char c : piece) digits = digits && c >= '0' && c <= '9';
    if (digits) out.push_back(std::stoull(std::string(piece)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string joined(const std::vector<unsigned long long>& v, unsigned long long add) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i] + add);
  return out;
}

}  // namespace

std::string neutralize_pill_text(std::string_view text) { return clean(text, "\"#()[]"); }

std::string clip_label(std::string_view text) {
  const std::string c = clean(text, "\"()[]");
  std::size_t chars = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if ((static_cast<unsigned char>(c[i]) & 0xC0) != 0x80) {
      if (chars == 40) return c.substr(0, i) + "\u2026";
      ++chars;
    }
  }
  return c;
}

std::variant<SendToChatFields, std::vector<std::string>> validate_send(const json& body) {
  if (!body.is_object()) return std::vector<std::string>{"body is not a JSON object"};
  std::vector<std::string> errors;
  SendToChatFields f;
  const auto schema = body.find("schema");
  if (schema == body.end() || !schema->is_number_integer() || (schema->get<long long>() != 1 && schema->get<long long>() != 2)) {
    errors.push_back("schema must be 1 or 2");
  }
  f.ts = require_non_empty(body, "ts", errors);
  f.doc_title = require_non_empty(body, "doc_title", errors);
  f.doc_id = require_string(body, "doc_id", errors);
  f.doc_url = require_string(body, "doc_url", errors);
  f.ref = field_str(body, "ref").value_or("");
  if (char_count(f.ref) > 256) errors.push_back("ref over the 256-char cap");
  f.object_type = opt_string_capped(body, "object_type", 16, errors);
  f.excerpt = opt_string_capped(body, "excerpt", 4096, errors);
  f.location = opt_string_capped(body, "location", 256, errors);
  f.sheet = opt_string_capped(body, "sheet", 128, errors);
  static const std::vector<std::string> kTypes{"text", "cells", "slide", "image", "shape",
                                               "table", "chart", "oleObject", "drawing"};
  if (!f.object_type.empty() && std::find(kTypes.begin(), kTypes.end(), f.object_type) == kTypes.end()) {
    errors.push_back(fmt::format("object_type must be one of {}", fmt::join(kTypes, "|")));
  }
  if (auto g = body.find("geometry"); g != body.end() && !g->is_null()) {
    bool good = g->is_array() && (g->empty() || g->size() == 4);
    if (good) {
      for (const auto& v : *g) good = good && v.is_number();
    }
    if (!good) {
      errors.push_back("geometry must be an array of 4 numbers");
    } else if (g->size() == 4) {
      std::vector<double> nums;
      for (const auto& v : *g) nums.push_back(v.get<double>());
      f.geometry = std::move(nums);
    }
  }
  if (!errors.empty()) return errors;
  return f;
}

std::string build_file_tag(const SendToChatFields& f) {
  const std::string label = neutralize_pill_text(f.doc_title);
  const std::string ref = neutralize_pill_text(f.ref);
  const std::string loc = neutralize_pill_text(f.location);
  const std::string url = "qmfile://office/" + label;
  const std::string plain = fmt::format("[@{}]({})", label, url);
  const std::string& type = f.object_type;
  if (type.empty()) return f.ref.empty() ? plain : fmt::format("[@{}]({}#{})", label, url, ref);
  if (type == "text") {
    const std::string excerpt = clip_label(f.excerpt);
    if (excerpt.empty()) return plain;
    const auto idx = indexes_in(f.location);
    const bool slide_doc = f.editor_type == "slide";
    const bool page_doc = f.editor_type == "word" || f.editor_type == "pdf";
    if (idx.empty() || (!slide_doc && !page_doc)) return fmt::format("[@{}: \"{}\"]({})", label, excerpt, url);
    if (slide_doc) {
      return fmt::format("[@{}: \"{}\" \u00b7 {} {}]({}#slide={})", label, excerpt, idx.size() > 1 ? "slides" : "slide",
                         joined(idx, 1), url, joined(idx, 0));
    }
    std::string range = "L" + std::to_string(idx.front());
    if (idx.size() > 1 && idx.front() < idx.back()) range += "-" + std::to_string(idx.back());
    return fmt::format("[@{}: \"{}\" \u00b7 \u00b6{}]({}#{})", label, excerpt, joined(idx, 1), url, range);
  }
  if (type == "cells") {
    const std::string cell = loc.empty() ? ref : loc;
    if (cell.empty()) return plain;
    return fmt::format("[@{}: {}]({}#{})", label, cell, url, cell);
  }
  if (type == "slide") {
    const auto idx = indexes_in(f.location);
    if (idx.empty()) return plain;
    const std::string numbers = joined(idx, 1);
    return fmt::format("[@{}: {} {}]({}#slide={})", label, idx.size() > 1 ? "slides" : "slide", numbers, url, loc);
  }
  const std::string clipped = clip_label(f.location);
  if (clipped.empty()) return fmt::format("[@{}: {}]({})", label, type, url);
  return fmt::format("[@{}: {} \"{}\"]({})", label, type, clipped, url);
}

ordered_json build_payload(const SendToChatFields& f) {
  ordered_json p;
  p["windowLabel"] = "onlyoffice";
  p["fileTag"] = build_file_tag(f);
  p["joinMode"] = "inline";
  if (!f.doc_id.empty()) p["ooDocId"] = f.doc_id;
  p["ts"] = f.ts;
  if (!f.object_type.empty()) p["objectType"] = f.object_type;
  if (!f.excerpt.empty()) p["excerpt"] = f.excerpt;
  if (!f.location.empty()) p["location"] = f.location;
  if (!f.sheet.empty()) p["sheet"] = f.sheet;
  if (f.geometry) p["geometry"] = *f.geometry;
  return p;
}

std::optional<ordered_json> resolve_copy_path(const std::string& doc_id, bool relative) {
  for (const auto& d : docs_light_snapshot()) {
    if (d.doc_id != doc_id) continue;
    if (!d.path) return std::nullopt;
    ordered_json p;
    p["docId"] = d.doc_id;
    p["docTitle"] = d.title;
    if (relative) {
      if (!d.relative_path) return std::nullopt;
      p["path"] = *d.relative_path;
    } else {
      p["path"] = *d.path;
      if (d.relative_path) p["relativePath"] = *d.relative_path;
    }
    return p;
  }
  return std::nullopt;
}

void force_focus_hub(const app::AppHandlePtr& app) {
  if (!app || !app->show_and_focus("main")) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] hub raise: no 'main' webview window");
  }
}

void handle_send_to_chat(HttpExchange& exchange, const app::AppHandlePtr& app) {
  if (auto len = exchange.declared_length(); len && *len > kSendToChatCap) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] send-to-chat body too large: {} B \u2192 413", *len);
  }
  auto body = read_json_body(exchange, kSendToChatCap, "payload too large");
  if (!body) return;
  auto checked = validate_send(*body);
  if (auto* errors = std::get_if<std::vector<std::string>>(&checked)) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] send-to-chat rejected: [{}]",
                  fmt::format("\"{}\"", fmt::join(*errors, "\", \"")));
    respond_json(exchange, 400, json{{"errors", *errors}});
    return;
  }
  auto fields = std::get<SendToChatFields>(std::move(checked));
  force_focus_hub(app);
  if (auto title = doc_display_title(fields.doc_id)) fields.doc_title = *title;
  fields.editor_type = doc_editor_type(fields.doc_id).value_or("");
  const auto payload = build_payload(fields);
  if (app) {
    app->emit("composer:insert-ref", json::parse(payload.dump()));
    app::log_info(app::kEngineTarget, "[OnlyOffice bridge] send-to-chat \u2192 hub: {}", payload["fileTag"].get<std::string>());
  }
  respond_json(exchange, 200, json::object());
}

void handle_copy_path(HttpExchange& exchange, const app::AppHandlePtr& app) {
  auto body = read_json_body(exchange, kCopyPathCap, "payload too large");
  if (!body) return;
  std::string doc_id;
  bool relative = false;
  if (body->is_object()) {
    if (auto it = body->find("doc_id"); it != body->end() && it->is_string()) doc_id = it->get<std::string>();
    if (auto it = body->find("relative"); it != body->end() && it->is_boolean()) relative = it->get<bool>();
  }
  if (doc_id.empty()) return respond_error(exchange, 400, "doc_id is required");
  auto payload = resolve_copy_path(doc_id, relative);
  if (!payload) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] copy-path: no resolvable path for {} \u2192 404", doc_id);
    return respond_error(exchange, 404, "no saved path for this document");
  }
  if (app) app->emit("onlyoffice:copy-path", json::parse(payload->dump()));
  app::log_info(app::kEngineTarget, "[OnlyOffice bridge] copy-path \u2192 hub: {} ({})",
                (*payload)["docTitle"].get<std::string>(), relative ? "relative" : "absolute");
  respond_json(exchange, 200, json::object());
}

}  // namespace quillmere::office_bridge
