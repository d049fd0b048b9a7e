/*
 * Turns a mail tool's parameters into the JSON that describes a message to compose. compose_params
 * copies the header fields, picks the body, lets add_signature extend it and then builds each
 * attachment through compose_attachment. An attachment is first located, as a chat file or a disk
 * path, with checks on where it may come from; both kinds then share the size cap, the read, the
 * scan and the base64 encoding. The context supplies the agent, chat session, account and data
 * directory those steps rely on. One failing attachment fails the whole message.
 */
#include "mail_tools/compose.h"

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "chat_store/session_paths.h"
#include "crypto/base64.h"
#include "desktop_assistant/protected_roots.h"
#include "file_scan/scanner.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "mail_duty/signatures.h"
#include "mail_tools/common.h"
#include "plugins/dispatcher.h"
#include "utils/text.h"

namespace quillmere::mail_tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Anything but a string with a visible character counts as absent, so callers may read the key as
// a string once this returns true.
bool non_blank(const json& p, const char* key) {
  if (!p.is_object() || !p.contains(key) || !p[key].is_string()) return false;
  return p[key].get_ref<const std::string&>().find_first_not_of(" \t\r\n\v\f") != std::string::npos;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Compares whole path components, so /a/bc is not under /a/b, while /a/b is under itself. Links
// are not followed, so both paths should be resolved beforehand.
bool under(const fs::path& p, const fs::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and keeps the rest, so a missing file still
  // gets a comparable path.
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

std::optional<fs::path> home() {
  const char* h = std::getenv("HOME");
  if (!h || !*h) return std::nullopt;
  // Resolved like the paths it is compared with; if HOME went through a link, no resolved file
  // would otherwise appear to lie under it.
  return resolved(h);
}

// The letters and digits of a text, so a signature is recognised in a body whatever its tags,
// spaces and punctuation.
std::u32string fingerprint(std::string_view text) {
  std::u32string out;
  for (char32_t cp : utils::code_points(text))
    if (utils::is_unicode_alnum(cp)) out.push_back(cp);
  return out;
}

// The fingerprint's first 24 bytes of UTF-8, cut before a character that would cross the limit.
std::u32string probe(const std::u32string& print) {
  std::size_t bytes = 0, n = 0;
  for (char32_t cp : print) {
    // The UTF-8 length of the code point. 23 ASCII letters followed by a two-byte letter would
    // make 25 bytes, so the probe keeps the 23.
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (bytes > 24) break;
    ++n;
  }
  return print.substr(0, n);
}

// Appends the account's signature for the calling agent once: not when the body already holds it.
void add_signature(json& compose, const json& params, const ComposeContext& ctx, bool html, bool plain) {
  if (!params.contains("account_id") || !params["account_id"].is_string()) return;
  const std::string& given = params["account_id"].get_ref<const std::string&>();
  if (given.empty()) return;
  // The context's account is preferred to the call's own text, which may be an address, whereas
  // signatures are filed by account id.
  const std::string& account = ctx.account.empty() ? given : ctx.account;
  const auto signature = mail_duty::signatures::resolve(ctx.data, account, ctx.agent);
  if (!signature) return;
  const std::u32string p = probe(fingerprint(*signature));
  // Reads the body as a string without checking, so it may run only for a key whose html or plain
  // flag is set, as the condition below ensures.
  const auto holds = [&](const char* key) {
    return fingerprint(params[key].get_ref<const std::string&>()).find(p) != std::u32string::npos;
  };
  if ((html && holds("body_html")) || (plain && holds("body_plain"))) return;
  // Replaces the body already placed in `compose` with body and signature together. A message with
  // no body at all gets the signature as its HTML body.
  if (html)
    compose["body"] = params["body_html"].get<std::string>() + "<div style=\"margin-top:12px\">" + *signature + "</div>";
  else if (plain)
    compose["plainTextBody"] = fmt::format("{}\n\n--\n{}", params["body_plain"].get<std::string>(), strip_html_to_plain(*signature));
  else
    compose["body"] = *signature;
  compose["signature_appended"] = true;
}

}  // namespace

// Tests run from the file name alone, to known folders and files in the home directory, to telling
// words in names under .config. The path should be resolved already. Without HOME only the first
// test applies.
bool is_secret_store(const fs::path& path) {
  const std::string name = lower(path.filename().string());
  // Mail-client and browser key and password stores, wherever a profile lies.
  for (const char* n : {"logins.json", "key4.db", "key3.db", "cert9.db", "cert8.db", "signons.sqlite", "logins-backup.json"})
    if (name == n) return true;
  const auto h = home();
  if (!h) return false;
  for (const char* rel : {".git-credentials", ".thunderbird", ".mozilla", ".icedove", "snap/thunderbird", "snap/firefox",
                          ".var/app/org.mozilla.Thunderbird", ".var/app/org.mozilla.thunderbird_esr",
                          ".var/app/org.mozilla.firefox", ".config/google-chrome", ".config/chromium",
                          ".config/BraveSoftware", ".config/microsoft-edge", ".config/vivaldi", ".config/opera",
                          ".config/gh/hosts.yml", ".config/git/credentials", ".config/hub", ".pgpass", ".npmrc",
                          ".pypirc", ".config/rclone", ".config/gcloud", ".azure", ".password-store"})
    if (under(path, *h / rel)) return true;
  if (under(path, *h / ".config")) {
    // The words are looked for in the lower-cased file name, anywhere in it:
    // .config/app/MyToken.json matches "token".
    for (const char* word : {"credential", "token", "secret", "password", "passwd", "auth"})
      if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// Names each attachment's source by the same choice compose_attachment makes: a non-blank
// `attachment` wins over `path`. Entries with neither are left out, so the list can be shorter
// than the request.
std::vector<std::string> attachment_sources(const json& params) {
  std::vector<std::string> out;
  if (!params.is_object() || !params.contains("attachments") || !params["attachments"].is_array()) return out;
  for (const auto& a : params["attachments"]) {
    if (non_blank(a, "attachment")) out.push_back("chat: " + a["attachment"].get<std::string>());
    else if (a.is_object() && a.contains("path") && a["path"].is_string()) out.push_back(a["path"].get<std::string>());
  }
  return out;
}

Result<json> compose_attachment(const json& request, const ComposeContext& ctx) {
  fs::path file;
  if (non_blank(request, "attachment")) {
    std::string name = request["attachment"];
    // non_blank has already found a visible character, so neither search can come back
    // empty-handed.
    const auto b = name.find_first_not_of(" \t\r\n\v\f");
    name = name.substr(b, name.find_last_not_of(" \t\r\n\v\f") - b + 1);
    if (!ctx.session || ctx.session->empty())
      return fail(
          "This attachment is a chat file, but the call carries no chat session \xE2\x80\x94 chat attachments resolve "
          "only inside a chat.");
    // A name with a folder in it differs from its own last component: "a/b.txt" gives "b.txt". "."
    // and ".." equal theirs and need their own test.
    if (fs::path(name).filename().string() != name || name == "." || name == "..")
      return fail(fmt::format("Invalid attachment filename: {}", name));
    file = chat_store::session_dir(ctx.data, ctx.agent, *ctx.session) / "attachments" / name;
    std::error_code ec;
    // symlink_status looks at the entry itself, so a link in the attachments folder is refused
    // even when it points to a regular file.
    if (!fs::is_regular_file(fs::symlink_status(file, ec)))
      return fail(fmt::format("Chat attachment not found in this session: {}", name));
  } else {
    if (!request.is_object() || !request.contains("path") || !request["path"].is_string() ||
        request["path"].get_ref<const std::string&>().empty())
      return fail("each attachment needs `path` (a disk file) or `attachment` (a chat file's name)");
    fs::path p = desktop_assistant::expand_tilde(fs::path(request["path"].get<std::string>()));
    if (p.is_relative()) p = ctx.data / p;
    // The access checks and the read use the resolved path, so a link inside an allowed folder is
    // judged by its target. The messages show the path as it was asked for.
    const fs::path real = resolved(p);
    bool allowed = desktop_assistant::path_is_agent_files_writable(real, ctx.agent);
    // The chat's whitelist is consulted only for paths outside the agent's own Files, and cannot
    // open a denied one.
    if (!allowed && ctx.session && !desktop_assistant::path_is_denied(real)) {
      const auto bindings = plugins::session_bindings();
      if (bindings.whitelist)
        if (auto wl = bindings.whitelist(ctx.agent, *ctx.session))
          allowed = wl->allows(real, security::AccessMode::Read);
    }
    // The secret-store test comes last and overrides both permissions.
    if (!allowed || is_secret_store(real))
      return fail(fmt::format(
          "Protected location \xE2\x80\x94 not readable: {} (attach only your own Files, a folder granted to this chat, "
          "or a chat attachment)",
          p.string()));
    std::error_code ec;
    if (!fs::is_regular_file(real, ec)) return fail(fmt::format("Attachment file not found: {}", p.string()));
    file = real;
  }
  std::error_code ec;
  // Asked before reading, so an oversized file is not loaded into memory. A failure here is passed
  // over because the read reports its own error and the cap is tested again.
  const auto size = fs::file_size(file, ec);
  if (!ec && size > kSendAttachmentCap)
    return fail(fmt::format("attachment too large: {} is {} bytes and the cap for sending is {} \xE2\x80\x94 tell the user",
                            file.string(), size, kSendAttachmentCap));
  auto bytes = fsio::read_file(file);
  if (!bytes) return fail(fmt::format("cannot read {}: {}", file.string(), bytes.error()));
  // The file may have grown since its size was taken, or the size may have been unavailable, so
  // the bytes in hand are what count.
  if (bytes->size() > kSendAttachmentCap)
    return fail(fmt::format("attachment too large: {} is {} bytes and the cap for sending is {} \xE2\x80\x94 tell the user",
                            file.string(), bytes->size(), kSendAttachmentCap));
  std::string name;
  // The cleaned name is both what the scanner sees and what is sent, so a name chosen by the
  // caller is scanned along with the content.
  if (request.is_object() && request.contains("name") && request["name"].is_string()) name = sanitize(request["name"].get<std::string>());
  else name = sanitize(file.filename().string());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  const auto report = file_scan::scan_bytes(name, std::span<const std::uint8_t>(data, bytes->size()));
  if (report.verdict == file_scan::ScanVerdict::kDangerous) {
    std::string reasons;
    for (const auto& r : report.reasons) reasons += (reasons.empty() ? "" : "; ") + r;
    return fail(fmt::format(
        "send refused \xE2\x80\x94 {} scans as DANGEROUS: {}. A disguised executable never leaves this instance; tell the user.",
        name, reasons));
  }
  json out{{"content_base64", crypto::base64_encode(*bytes)}, {"name", name}, {"size", bytes->size()}};
  // A suspicious file is still attached, with the report beside it. The report goes through its
  // text form to become this file's JSON type.
  if (report.verdict == file_scan::ScanVerdict::kSuspicious) out["scan"] = json::parse(file_scan::to_json(report).dump());
  return out;
}

Result<json> compose_params(const json& params, const ComposeContext& ctx) {
  json compose = json::object();
  if (!params.is_object()) return compose;
  // Null fields are dropped; others are copied as given, whatever their type.
  for (const char* k : {"to", "cc", "bcc", "subject", "identity_id"})
    if (params.contains(k) && !params[k].is_null()) compose[k] = params[k];
  const bool html = non_blank(params, "body_html");
  const bool plain = non_blank(params, "body_plain");
  // HTML wins when both bodies are given, and the plain one is then not copied.
  if (html) compose["body"] = params["body_html"];
  else if (plain) compose["plainTextBody"] = params["body_plain"];
  // Must follow the choice of body, which would otherwise overwrite the signed one.
  add_signature(compose, params, ctx, html, plain);
  if (params.contains("attachments") && params["attachments"].is_array() && !params["attachments"].empty()) {
    json list = json::array();
    for (const auto& a : params["attachments"]) {
      auto one = compose_attachment(a, ctx);
      if (!one) return fail(one.error());
      list.push_back(std::move(*one));
    }
    compose["attachments"] = std::move(list);
  }
  return compose;
}

}  // namespace quillmere::mail_tools
