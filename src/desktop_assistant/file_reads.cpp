/*
 * Serves an agent's requests to list a folder, read a text file or scan a file, along one of two
 * roads chosen by access_everywhere_for_agent. On the direct road the path is expanded, held
 * against the protected roots, and then opened here. On the scoped road an agent id and a session
 * are required first, and the work goes out through route as List, Stat and Read operations whose
 * answers are either the expected result or turned into error text. Reads and scans on both roads
 * compare the size with a cap before loading and count the bytes again afterwards. File searches
 * arrive as a callback and only have their scope gated here.
 */
#include "desktop_assistant/file_reads.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "desktop_assistant/protected_roots.h"
#include "file_scan/scanner.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

namespace op = executor::op;
namespace res = executor::res;

// The path as the caller typed it, for messages: the scoped functions work on the expanded path,
// while an error should show "~/notes.txt" if that was asked for. The callers run param_path
// first, so the empty fallback is not what they normally get.
std::string given_text(const json& params) {
  auto it = params.find("path");
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string over_cap_text(std::string_view path, std::uint64_t size) {
  return fmt::format("File '{}' is {} bytes — over the {}-byte read cap. Read a specific excerpt instead.", path, size,
                     kReadCap);
}

constexpr std::string_view kNoAgent =
    "File access requires an agent identity with a file scope (a workspace membership, the Home grants, or the "
    "user-granted Access Everywhere in the Desktop Assistant settings).";
constexpr std::string_view kNoSession =
    "File access requires a bound chat (no executor for this session). Re-bind the workspace or relaunch the chat, "
    "then retry.";
// Returned when a scoped search names no usable scope, since there is then no folder for
// gate_scope to test.
constexpr std::string_view kScopeNeeded =
    "Pass a 'scope' inside your file scope (a workspace root or a granted folder) — the machine-wide default is "
    "outside it. Report the limitation to the user if the task needs more.";

// The scoped operations of this file all pass through here, so the registry, both ids and the stop
// signal come from one Session and cannot be mixed.
executor::FsOpResult route(const Session& s, executor::FsOp request) {
  return executor::route_fs_op(s.registry, s.agent_id, s.session_id, std::move(request), s.stop);
}

// The answer holds only count and entries: there is no path or truncated key as in list_directory,
// and max_results plays no part.
Result<json> scoped_list(const Session& s, const fs::path& path) {
  auto answer = route(s, op::List{path.string()});
  // get_if gives null when the variant holds another alternative, such as a denial or an I/O
  // error; executor_error_text then finds the words for it.
  const auto* listed = std::get_if<res::Listed>(&answer);
  if (!listed) return fail(executor_error_text(answer));
  json entries = json::array();
  for (const auto& e : listed->entries) entries.push_back({{"name", e.name}, {"is_dir", e.is_dir}, {"size", e.size}});
  return json{{"count", listed->entries.size()}, {"entries", std::move(entries)}};
}

// The executor's read, held to the read cap of the machine-wide road: the size is asked first so
// that a large file is never sent over, and the bytes that come are checked again, since the file
// may have grown in between.
Result<json> scoped_read(const Session& s, const fs::path& path, const std::string& given) {
  auto status = route(s, op::Stat{path.string()});
  // A failed Stat or a missing file is deliberately not reported here: the Read that follows meets
  // the same obstacle and supplies the error.
  if (const auto* st = std::get_if<res::Statted>(&status); st && st->exists && st->size > kReadCap)
    return fail(over_cap_text(given, st->size));
  auto answer = route(s, op::Read{path.string()});
  const auto* read = std::get_if<res::Read>(&answer);
  if (!read) return fail(executor_error_text(answer));
  if (read->data.size() > kReadCap) return fail(over_cap_text(given, read->data.size()));
  // JSON text must be UTF-8, and dumping a string with invalid bytes throws by default, so the
  // content is converted first. read_file refuses such a file instead.
  return json{{"content", utils::utf8_lossy(read->data)}};
}

}  // namespace

// The protected-root check comes before the first look at the disk, so a protected path gets the
// same refusal whether or not it exists.
Result<json> list_directory(const json& params) {
  auto given = param_str(params, "path");
  if (!given) return fail(given.error());
  const fs::path path = expand_tilde(fs::path(*given));
  if (path_is_denied(path))
    return fail(fmt::format("Path '{}' is a protected location — the Desktop Assistant never lists credential stores "
                            "or the Quillmere vault.",
                            *given));
  // A missing, negative or fractional max_results gives 200, and 1000 is lowered to 512. Zero is
  // kept and yields an empty list.
  std::uint64_t max = param_u64(params, "max_results").value_or(kListDefault);
  if (max > kListMax) max = kListMax;
  std::error_code ec;
  // status follows links, so a link to a folder can be listed when it is named directly, although
  // links inside a listing are not shown as folders.
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail(fmt::format("Cannot stat '{}': {}", *given, ec.message()));
  if (!fs::is_directory(st))
    return fail(fmt::format("'{}' is not a directory — list_directory lists folders; use read_file for a file's "
                            "content.",
                            *given));
  fs::directory_iterator it(path, ec);
  if (ec) return fail(fmt::format("Cannot list '{}': {}", *given, ec.message()));
  json entries = json::array();
  bool truncated = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Tested before an entry is added, so truncated means that at least one more exists: with a
    // maximum of 200, a folder of exactly 200 entries is not truncated, and one of 201 is.
    if (entries.size() >= max) {
      truncated = true;
      break;
    }
    std::error_code e2;
    // is_directory follows links, so the second test is what keeps a link to a folder from being
    // reported as a folder.
    const bool is_dir = it->is_directory(e2) && !it->is_symlink(e2);
    std::error_code e3;
    // Only regular files get a size; links, folders and devices report 0. On failure file_size
    // returns the largest value of its type, which is why e3 is consulted before size goes into
    // the entry.
    const auto size = it->symlink_status(e3).type() == fs::file_type::regular ? it->file_size(e3) : 0;
    entries.push_back({{"name", utils::utf8_lossy(it->path().filename().string())},
                       {"is_dir", is_dir},
                       {"size", e3 ? 0 : size}});
  }
  const std::size_t count = entries.size();
  return json{{"path", utils::utf8_lossy(path.string())},
              {"count", count},
              {"truncated", truncated},
              {"entries", std::move(entries)}};
}

// Refusals run from cheap to costly: protected root, folder, and size over the cap before anything
// is loaded, then the NUL and UTF-8 tests on the bytes.
Result<json> read_file(const json& params) {
  auto given = param_str(params, "path");
  if (!given) return fail(given.error());
  const fs::path path = expand_tilde(fs::path(*given));
  if (path_is_denied(path))
    return fail(fmt::format("Path '{}' is a protected location — the Desktop Assistant never reads credential stores "
                            "or the Quillmere vault.",
                            *given));
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail(fmt::format("Cannot stat '{}': {}", *given, ec.message()));
  if (fs::is_directory(st))
    return fail(fmt::format("'{}' is a directory — read_file reads files; use list_directory to list a directory's "
                            "content.",
                            *given));
  const auto size = fs::file_size(path, ec);
  // A failed size query is passed over, because the bounded read below enforces the cap by itself.
  if (!ec && size > kReadCap) return fail(over_cap_text(*given, size));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("Cannot read '{}': {}", *given, std::error_code(errno, std::generic_category()).message()));
  // At most one byte over the cap is read, so a file that grew since the size was taken is still
  // refused without being loaded whole.
  std::string bytes(kReadCap + 1, '\0');
  // A file shorter than the buffer ends the read early and sets failbit and eofbit, which is the
  // normal case. The length therefore comes from gcount, and only bad() counts as a read error.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return fail(fmt::format("Cannot read '{}': read error", *given));
  // The size in this message is the count of bytes read, 524289, however large the file has
  // become.
  if (bytes.size() > kReadCap) return fail(over_cap_text(*given, bytes.size()));
  // NUL is valid UTF-8, so the test after this one would let it pass. Only the first 8192 bytes
  // are searched.
  if (std::string_view(bytes).substr(0, kBinarySniff).find('\0') != std::string_view::npos)
    return fail(fmt::format("'{}' looks binary (NUL byte within the first {} bytes) — refusing.", *given, kBinarySniff));
  if (!utils::is_valid_utf8(bytes))
    return fail(fmt::format("'{}' is not valid UTF-8: refusing (likely a binary file).", *given));
  // Taken before bytes is moved into the answer, as a moved-from string no longer has a dependable
  // length.
  const std::size_t length = bytes.size();
  return json{{"path", utils::utf8_lossy(path.string())}, {"size", length}, {"content", std::move(bytes)}};
}

Result<json> scoped_fs_read(const std::optional<std::string>& agent_id, const std::optional<std::string>& session_id,
                            const std::optional<Session>& session, const json& params, ReadKind kind,
                            const ScopeSearch& search) {
  // Decided before the session is looked at, so an agent with this grant needs no bound chat.
  if (access_everywhere_for_agent(agent_id)) {
    // All four kinds return from this switch. A new kind without a case here would drop through to
    // the scoped road below.
    switch (kind) {
      case ReadKind::ListDirectory:
        return list_directory(params);
      case ReadKind::ReadFile:
        return read_file(params);
      case ReadKind::SearchFiles:
      case ReadKind::FindRecent:
        // Calling an empty std::function throws, so a missing callback is turned into an ordinary
        // failure.
        if (!search) return fail("no search for this read");
        return search(params);
    }
  }
  if (!agent_id || agent_id->empty()) return fail(std::string(kNoAgent));
  // The dereferences of session further down rely on this test.
  if (!session_id || session_id->empty() || !session) return fail(std::string(kNoSession));
  if (kind == ReadKind::SearchFiles || kind == ReadKind::FindRecent) {
    auto scope = param_path(params, "scope");
    if (!scope) return fail(std::string(kScopeNeeded));
    // The gate must pass before search is called, because the callback does not run in the
    // executor.
    if (auto gate = gate_scope(*session, *scope); !gate) return fail(gate.error());
    if (!search) return fail("no search for this read");
    return search(params);
  }
  // What may be reached from here on is the executor's decision; a refusal comes back as a Denied
  // answer and leaves as error text.
  auto path = param_path(params, "path");
  if (!path) return fail(path.error());
  if (kind == ReadKind::ListDirectory) return scoped_list(*session, *path);
  return scoped_read(*session, *path, given_text(params));
}

namespace {

std::string directory_scan_text(const std::string& given) {
  return fmt::format("'{}' is a directory — file_scan scans one file; use list_directory to find the file you mean.",
                     given);
}

// The file name the report names, "file" when there is none fit to show.
std::string scan_name(const fs::path& path) {
  // filename() is empty for a path that ends in a slash.
  const std::string name = path.filename().string();
  return name.empty() || !utils::is_valid_utf8(name) ? std::string("file") : name;
}

}  // namespace

json file_scan_report(std::string_view name, std::string_view bytes) {
  // The span only views the caller's bytes, so a large file is not copied for the scan.
  const auto report = file_scan::scan_bytes(
      name, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // The report is carried over as text, so the result is this file's json type whatever type
  // to_json returns, and the note can be added to it.
  json out = json::parse(file_scan::to_json(report).dump());
  out["note"] =
      "A file's name and its bytes are two different claims: scan before open or execute. A DANGEROUS verdict is not "
      "for opening or running: tell the user what the reasons say.";
  return out;
}

// The cap itself is allowed: 104857600 bytes pass and 104857601 are refused. Callers use it on the
// reported size and again on the bytes received.
std::optional<std::string> scan_cap_refusal(std::uint64_t size) {
  if (size <= kScanCap) return std::nullopt;
  return fmt::format("file too large to scan: {} bytes, the scan cap is {}: tell the user instead of diving the RAM",
                     size, kScanCap);
}

// Follows the steps of read_file but without the NUL and UTF-8 tests, since binary files are a
// proper subject for a scan.
Result<json> file_scan(const json& params) {
  auto given = param_str(params, "path");
  if (!given) return fail(given.error());
  const fs::path path = expand_tilde(fs::path(*given));
  if (path_is_denied(path))
    return fail(fmt::format("Path '{}' is a protected location — the Desktop Assistant never reads credential "
                            "stores or the Quillmere vault.",
                            *given));
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return fail(fmt::format("Cannot stat '{}': {}", *given, ec.message()));
  if (fs::is_directory(st)) return fail(directory_scan_text(*given));
  const auto size = fs::file_size(path, ec);
  if (!ec) {
    if (auto refusal = scan_cap_refusal(size)) return fail(*refusal);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("Cannot read '{}': {}", *given, std::error_code(errno, std::generic_category()).message()));
  // At most one byte over the cap is read, so a file that grew since its size was taken is still
  // refused without being loaded whole.
  std::string bytes(kScanCap + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  // As in read_file, a short read is normal and only bad() is an error.
  if (in.bad()) return fail(fmt::format("Cannot read '{}': read error", *given));
  if (auto refusal = scan_cap_refusal(bytes.size())) return fail(*refusal);
  return file_scan_report(scan_name(path), bytes);
}

Result<json> file_scan_scoped(const std::optional<std::string>& agent_id, const std::optional<std::string>& session_id,
                              const std::optional<Session>& session, const json& params) {
  if (access_everywhere_for_agent(agent_id)) return file_scan(params);
  if (!agent_id || agent_id->empty()) return fail(std::string(kNoAgent));
  if (!session_id || session_id->empty() || !session) return fail(std::string(kNoSession));
  auto path = param_path(params, "path");
  if (!path) return fail(path.error());
  const std::string given = given_text(params);
  auto status = route(*session, op::Stat{path->string()});
  const auto* st = std::get_if<res::Statted>(&status);
  // Unlike scoped_read, a failed Stat ends the call, because the checks for a missing file and a
  // folder depend on its answer.
  if (!st) return fail(executor_error_text(status));
  if (!st->exists) return fail(fmt::format("'{}' does not exist: nothing to scan.", given));
  if (st->is_dir) return fail(directory_scan_text(given));
  if (auto refusal = scan_cap_refusal(st->size)) return fail(*refusal);
  auto answer = route(*session, op::Read{path->string()});
  const auto* read = std::get_if<res::Read>(&answer);
  if (!read) return fail(executor_error_text(answer));
  // Checked again because the file may have grown between the Stat and the Read.
  if (auto refusal = scan_cap_refusal(read->data.size())) return fail(*refusal);
  return file_scan_report(scan_name(*path), read->data);
}

}  // namespace quillmere::desktop_assistant
