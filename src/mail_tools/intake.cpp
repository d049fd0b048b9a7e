/*
 * Brings mail attachments onto disk through the scanner. mail_get_attachment settles grant, size
 * and folders first, then downloads, decodes and scans in memory, and only then writes: a clean
 * file goes to the chosen folder or Received, anything else to Quarantine with a text report
 * beside it. mail_attachment_promote later moves a quarantined file to Received after a fresh
 * scan. Both work without overwriting an existing attachment, and the report's name must be built
 * the same way in both.
 */
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "desktop_assistant/protected_roots.h"
#include "file_scan/scanner.h"
#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "mail_bridge/bridge.h"
#include "mail_tools/compose.h"
#include "mail_tools/intake.h"
#include "mail_tools/tools.h"
#include "plugins/dispatcher.h"
#include "utils/data_dir.h"

namespace quillmere::mail_tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Uses localtime_r, which fills a local tm rather than shared static storage. The format yields 19
// characters and a terminator, well within the buffer.
std::string local_time_text() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
// folder still to be created can be judged. On an error the path is only normalised as text.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// A destination the caller chose: the agent's own Files, or a folder granted (writable) to the
// chat's session; never a secret store.
bool dest_allowed(const fs::path& dir, const std::string& agent, const std::optional<std::string>& session) {
  // The tests below look at the resolved path, so a link inside a granted folder is judged by
  // where it leads. The secret-store test comes first and overrides any grant.
  const fs::path real = resolved(dir);
  if (is_secret_store(real)) return false;
  if (desktop_assistant::path_is_agent_files_writable(real, agent)) return true;
  // Outside the agent's own Files a session is required, and a denied path is refused before the
  // session's grants are asked.
  if (!session || desktop_assistant::path_is_denied(real)) return false;
  const auto bindings = plugins::session_bindings();
  // No whitelist callback, or no whitelist for this session, means refusal.
  if (!bindings.whitelist) return false;
  auto wl = bindings.whitelist(agent, *session);
  return wl && wl->allows(real, security::AccessMode::Write);
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "; ") + s;
  return out;
}

// Goes through text, so the result is this file's json type whichever JSON type the scanner's
// to_json returns.
json report_json(const file_scan::ScanReport& r) { return json::parse(file_scan::to_json(r).dump()); }

}  // namespace

// Anything but clean is quarantined, while promote_refusal blocks only dangerous. A verdict that
// is neither is therefore held back first but can be promoted.
bool lands_in_quarantine(const file_scan::ScanReport& report) { return report.verdict != file_scan::ScanVerdict::kClean; }

std::string sidecar_content(const file_scan::ScanReport& report, std::string_view time_text) {
  std::string verdict(file_scan::to_string(report.verdict));
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (auto& c : verdict) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string out = fmt::format("Quillmere attachment scan \xE2\x80\x94 {}\nFile: {}\nVerdict: {}\n", time_text,
                                report.declared_name, verdict);
  // The reasons section is written even when empty; notes appear only when there are some.
  if (report.reasons.empty()) out += "Reasons: (none)\n";
  else {
    out += "Reasons:\n";
    for (const auto& r : report.reasons) out += "- " + r + "\n";
  }
  if (!report.notes.empty()) {
    out += "Notes:\n";
    for (const auto& n : report.notes) out += "- " + n + "\n";
  }
  return out;
}

std::optional<std::string> promote_refusal(const file_scan::ScanReport& report) {
  if (report.verdict != file_scan::ScanVerdict::kDangerous) return std::nullopt;
  return fmt::format(
      "promotion refused \xE2\x80\x94 the re-scan verdict is DANGEROUS: {}. Only the user can move this file out of the "
      "Quarantine by hand (the file explorer).",
      joined(report.reasons));
}

// Tries the plain name first, then numbered ones: "report.pdf", "report (1).pdf", "report
// (2).pdf". Only the last extension moves behind the number, so "a.tar.gz" becomes "a.tar (1).gz".
// The name must be a bare file name, as the first try uses it unchanged; the caller passes it
// through sanitize.
Result<fs::path> write_new_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  const fs::path want(name);
  const std::string stem = want.stem().string();
  const std::string ext = want.extension().string();
  auto created = fsio::create_new_first_free(
      dir, [&](int n) { return n == 0 ? name : fmt::format("{} ({}){}", stem, n, ext); }, 1000, bytes);
  if (!created) return fail(fmt::format("cannot write {}: {}", (dir / name).string(), created.error()));
  // An outer failure is a write error; an empty inner value means no candidate name was free.
  if (!*created) return fail(fmt::format("cannot write {}: every free name is taken", (dir / name).string()));
  return **created;
}

Result<json> mail_get_attachment(const MailCall& call) {
  auto account = str_param(call.params, "account_id");
  if (!account) return fail(account.error());
  auto g = require_tier(call, *account, Tier::kRead);
  if (!g) return fail(g.error());
  auto id = int_param(call.params, "message_id");
  if (!id) return fail(missing_param("message_id"));
  auto part = str_param(call.params, "part_name");
  if (!part) return fail(part.error());
  std::optional<std::string> content_type;
  if (call.params.contains("content_type") && call.params["content_type"].is_string())
    content_type = call.params["content_type"].get<std::string>();
  // A size that is absent, negative or not an integer is treated as undeclared. This test only
  // spares a needless download; the decoded bytes are measured again later.
  std::optional<std::uint64_t> declared;
  if (call.params.contains("size") && call.params["size"].is_number_unsigned()) declared = call.params["size"].get<std::uint64_t>();
  if (auto refusal = cap_refusal(declared)) return fail(*refusal);

  const fs::path received = received_dir(g->data, g->agent);
  const fs::path quarantine = quarantine_dir(g->data, g->agent);
  std::optional<fs::path> chosen;
  // An empty dest_dir counts as not given, so the file goes to Received.
  if (call.params.contains("dest_dir") && call.params["dest_dir"].is_string() &&
      !call.params["dest_dir"].get_ref<const std::string&>().empty()) {
    fs::path d = desktop_assistant::expand_tilde(fs::path(call.params["dest_dir"].get<std::string>()));
    // The tilde must be expanded before this test, or "~/x" would count as relative and end up
    // under the data directory.
    if (d.is_relative()) d = g->data / d;
    if (!dest_allowed(d, g->agent, call.session_id))
      return fail(fmt::format(
          "Protected location \xE2\x80\x94 not writable: {} (save into your own Files or a folder granted to this chat)",
          d.string()));
    chosen = d;
  }
  // Both folders are checked even when the caller chose another one, because the scan result that
  // picks the target is not known yet.
  for (const fs::path& dir : {received, quarantine})
    if (!desktop_assistant::path_is_writable_for_agent(dir, g->agent))
      return fail(fmt::format("Protected location \xE2\x80\x94 not writable: {}", dir.string()));
  std::vector<fs::path> dirs;
  if (chosen) dirs.push_back(*chosen);
  dirs.push_back(received);
  dirs.push_back(quarantine);
  // Creating the folders before the download makes a disk problem surface before any content is
  // fetched.
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  }

  auto answer = mail_bridge::command(
      "get_attachment", {{"expected_account_id", g->account_id}, {"message_id", *id}, {"part_name", *part}});
  if (!answer) return fail(answer.error());
  const json& a = *answer;
  // The name and size are copied out now because a refers to *answer, which is emptied once the
  // content has been moved out of it.
  std::string name = a.is_object() && a.contains("name") && a["name"].is_string() ? a["name"].get<std::string>() : "attachment.bin";
  const std::uint64_t reported = a.is_object() && a.contains("size") && a["size"].is_number_unsigned() ? a["size"].get<std::uint64_t>() : 0;
  // get_ref throws on a type mismatch, so the content must be known to be a string before it is
  // taken.
  if (!a.is_object() || !a.contains("content_base64") || !a["content_base64"].is_string())
    return fail("the extension returned no attachment content");
  // The bytes take the encoded text's own storage: an attachment is never held twice.
  auto bytes = std::make_optional(std::move((*answer)["content_base64"].get_ref<std::string&>()));
  *answer = json();
  // Decoding shrinks the string in place, four characters to at most three bytes, so size() is the
  // real file size from here on.
  if (auto decoded = crypto::base64_decode_in_place(*bytes); !decoded)
    return fail(fmt::format("attachment decode failed: {}", decoded.error()));
  // The declared size came from the caller and may be wrong or absent; this limit applies to the
  // bytes actually delivered.
  if (bytes->size() > kDownloadCap)
    return fail(fmt::format("attachment too large: {} bytes delivered, the download cap is {} \xE2\x80\x94 nothing was written",
                            bytes->size(), kDownloadCap));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // The scanner sees the name as the mail gave it, while the file is stored under the sanitized
  // one. A reported size of 0 means unknown and is passed as no size.
  const auto report = file_scan::scan_bytes(name, std::span<const std::uint8_t>(data, bytes->size()), content_type,
                                            reported ? std::optional<std::uint64_t>(reported) : std::nullopt);
  const bool quarantined = lands_in_quarantine(report);
  // Quarantine takes precedence over a folder the caller chose.
  const fs::path target_dir = quarantined ? quarantine : (chosen ? *chosen : received);
  auto stored = write_new_file(target_dir, sanitize(name), *bytes);
  if (!stored) return fail(stored.error());
  json out{{"name", name}, {"path", stored->string()}, {"reported_size", reported}, {"size", bytes->size()}};
  if (!quarantined) {
    out["quarantined"] = false;
    out["scan_verdict"] = "clean";
    return out;
  }
  // Built from the stored name, number included: "report (1).pdf" gets "report (1).pdf.scan.txt".
  // Two quarantined files that arrived under one name thus keep separate reports.
  const fs::path sidecar = quarantine / (stored->filename().string() + ".scan.txt");
  // The attachment is already in Quarantine at this point, so a failure here returns an error but
  // leaves the file there.
  if (auto st = fsio::atomic_replace(sidecar, sidecar_content(report, local_time_text())); !st)
    return fail(fmt::format("cannot write the scan sidecar {}: {}", sidecar.string(), st.error()));
  out["quarantined"] = true;
  out["scan"] = report_json(report);
  out["sidecar"] = sidecar.string();
  out["note"] =
      "The scan flagged this attachment \xE2\x80\x94 it landed in Files/Quarantine, NOT in your content home. Read the "
      "report; promote it with mail_attachment_promote only if the verdict deserves it, and tell the user what was found.";
  return out;
}

// Works on local folders only, so it resolves the agent but needs neither an account nor the mail
// bridge.
Result<json> mail_attachment_promote(const MailCall& call) {
  auto name = str_param(call.params, "name");
  if (!name) return fail(name.error());
  auto agent = resolve_agent(call);
  if (!agent) return fail(agent.error());
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  const fs::path quarantine = quarantine_dir(*data, *agent);
  const fs::path received = received_dir(*data, *agent);
  for (const fs::path& dir : {quarantine, received})
    if (!desktop_assistant::path_is_writable_for_agent(dir, *agent))
      return fail(fmt::format("Protected location \xE2\x80\x94 not writable: {}", dir.string()));
  // The caller must give the name as stored, including any added number. The same sanitize call as
  // at download time reproduces it.
  const std::string stored = sanitize(*name);
  const fs::path source = quarantine / stored;
  std::error_code ec;
  // symlink_status does not follow links, so a link placed in Quarantine is treated as absent and
  // its target is not read.
  auto bytes = fs::is_regular_file(fs::symlink_status(source, ec)) ? fsio::read_file(source) : Result<std::string>(fail("absent"));
  if (!bytes)
    return fail(fmt::format(
        "nothing to promote: {} is not in your Files/Quarantine (already promoted, or a wrong name \xE2\x80\x94 list the "
        "Quarantine first)",
        stored));
  // Stops early, before reading costs a scan. A dangling link also counts as taken, since the link
  // itself is tested.
  if (fs::exists(fs::symlink_status(received / stored, ec)))
    return fail(fmt::format(
        "a file named {} already exists in Files/Received \xE2\x80\x94 remove or rename it first (nothing was overwritten)",
        stored));
  const auto* bp = reinterpret_cast<const std::uint8_t*>(bytes->data());
  // The bytes scanned here are the same buffer written below, so a change to the file on disk in
  // between cannot reach Received. Content type and reported size are not kept with the file, so
  // this scan runs without them.
  const auto report = file_scan::scan_bytes(stored, std::span<const std::uint8_t>(bp, bytes->size()));
  if (auto refusal = promote_refusal(report)) return fail(*refusal);
  fs::create_directories(received, ec);
  if (ec) return fail(fmt::format("cannot create {}: {}", received.string(), ec.message()));
  auto created = fsio::create_new(received / stored, *bytes);
  if (!created) return fail(fmt::format("cannot write {}: {}", (received / stored).string(), created.error()));
  // Covers a file that appeared after the earlier existence test; create_new reports it instead of
  // replacing it.
  if (!*created)
    return fail(fmt::format(
        "a file named {} already exists in Files/Received \xE2\x80\x94 remove or rename it first (nothing was overwritten)",
        stored));
  // The source is removed only after the copy exists, so a failure can leave the file in both
  // folders but not in neither. The report's removal is best effort and its result is ignored.
  if (auto st = fsio::remove_file(source); !st)
    return fail(fmt::format("promoted, but the quarantine slot could not be emptied: {}", st.error()));
  (void)fsio::remove_file(quarantine / (stored + ".scan.txt"));
  return json{{"name", stored}, {"path", (received / stored).string()}, {"scan", report_json(report)}, {"size", bytes->size()}};
}

}  // namespace quillmere::mail_tools
