/*
 * Turns session ids into folders on disk and checks those folders before they are used. A lookup
 * starts at the index entry under user/SESSIONS, takes the agent's name from it, and tries the
 * places where that agent's chats may lie, ending at the index folder itself. Whichever folder is
 * found must pass session_folder, which refuses links in the path and among the store's own
 * entries. The rest are small helpers for new ids, file stamps, dates and text search.
 */
#include "chat_store/session_paths.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "codec/text_reader.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "layout/record_file.h"
#include "utils/path_probe.h"
#include "utils/utf8.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

// Accepts an id only if it is a single path component, so "chat-17" passes while "", "..", "a/b"
// and "a\b" do not. The length 3 is given explicitly because the set ends in a NUL, which a plain
// literal would drop.
bool is_plain_session_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Only joins the parts, so both must have been checked before. An agent name may span two folders:
// "system/ivra" gives agents/system/ivra/Chats/<id>.
fs::path session_dir(const layout::DataDir& data, std::string_view agent, std::string_view id) {
  return data / "agents" / fs::path(agent) / "Chats" / fs::path(id);
}

fs::path user_side_session_dir(const layout::DataDir& data, std::string_view id) {
  return data / "user" / "SESSIONS" / fs::path(id);
}

fs::path manifest_path(const fs::path& session) { return session / "manifest.json"; }
fs::path messages_path(const fs::path& session) { return session / "messages.jsonl"; }
fs::path session_settings_path(const fs::path& session) { return session / "settings.json"; }
fs::path generated_files_path(const fs::path& session) { return session / "generated_files.json"; }

namespace {

// The store's own entries in a session folder (the action log's name is its module's).
constexpr std::string_view kSessionEntries[] = {"manifest.json",       "messages.jsonl",   "settings.json",
                                                 "generated_files.json", "action_log.jsonl", "attachments"};
}  // namespace

// Refusals come in two texts: a file where a folder should be, and a link for every other refusal.
// A folder that passes is then searched for store entries that are links themselves, since reading
// or writing one would leave the session folder.
Result<layout::SessionFolder> session_folder(const layout::DataDir& data, const fs::path& dir, std::string id) {
  auto folder = layout::SessionFolder::at(data, dir, std::move(id));
  if (!folder && folder.error().kind == layout::Refusal::Kind::kNotAFolder)
    return fail("Session folder leads through a file: " + folder.error().at.string());
  std::optional<fs::path> link;
  if (!folder) link = folder.error().at;
  for (std::string_view name : kSessionEntries) {
    if (link) break;
    std::error_code ec;
    // symlink_status looks at the entry itself, not its target, so a dangling link is caught too;
    // an entry that does not exist yet is no link and passes.
    if (fs::is_symlink(fs::symlink_status(dir / name, ec))) link = dir / name;
  }
  if (link) return fail("Session folder leads through a link: " + link->string());
  // folder holds a value here, because every refusal has either returned above or set link.
  return std::move(*folder);
}

// The id is taken from the last component of dir, so dir must not end in a separator, which would
// make that component empty.
Status check_session_folder(const layout::DataDir& data, const fs::path& dir) {
  auto folder = session_folder(data, dir, dir.filename().string());
  if (!folder) return fail(folder.error());
  return {};
}

std::optional<fs::path> resolve_session_dir(const layout::DataDir& data, std::string_view id) {
  auto folder = resolve_session_folder(data, id);
  if (!folder) return std::nullopt;
  return folder->path();
}

// Tries agents/<name>/Chats/<id>, for "system/ivra" also agents/ivra/Chats/<id>, then
// agents/<name>/assets/chats/<id>, and last the index folder. The index entry must be readable
// even for that last place; without it the session is not found, whatever folders exist.
std::optional<layout::SessionFolder> resolve_session_folder(const layout::DataDir& dir, std::string_view id) {
  if (!is_plain_session_id(id)) return std::nullopt;
  const fs::path& data = dir.path();
  const fs::path legacy = user_side_session_dir(dir, id);
  // Checked before the entry is read, so that an agent name is never taken from a file reached
  // through a link.
  if (fsio::first_link_below(data, legacy / "manifest.json")) return std::nullopt;
  // The first place that exists is the session's; reached through a link, it is not found.
  auto found = [&](const fs::path& p) -> std::optional<layout::SessionFolder> {
    auto folder = session_folder(dir, p, std::string(id));
    if (!folder) return std::nullopt;
    return std::move(*folder);
  };
  auto bytes = layout::read_record_text({.path = legacy / "manifest.json", .sealed = true});
  if (!bytes || !*bytes || !utils::is_valid_utf8(**bytes)) return std::nullopt;
  auto value = codec::parse(**bytes);
  const codec::Value* agent = value ? value->find("agentname") : nullptr;
  if (agent && agent->is_string()) {
    const std::string& name = agent->as_string();
    // The agent comes from a stored file: it names a folder only when it passes the agent
    // reference check, so it stays below agents/.
    auto checked = agents::validate_agent_reference(name);
    // The checked reference must equal the stored text, because the paths below are built from the
    // stored name.
    if (checked && *checked == name) {
      if (fs::path p = session_dir(dir, name, id); utils::exists_following_links(p)) return found(p);
      if (name == "system/ivra") {
        if (fs::path p = session_dir(dir, "ivra", id); utils::exists_following_links(p)) return found(p);
      }
      if (fs::path p = data / "agents" / fs::path(name) / "assets" / "chats" / fs::path(id); utils::exists_following_links(p))
        return found(p);
    }
  }
  // Reached when the entry names no usable agent or none of that agent's folders exists.
  if (utils::exists_following_links(legacy)) return found(legacy);
  return std::nullopt;
}

fs::path session_dir(const fs::path& data, std::string_view agent, std::string_view id) {
  return session_dir(layout::DataDir::adopt(data), agent, id);
}

std::optional<fs::path> resolve_session_dir(const fs::path& data, std::string_view id) {
  return resolve_session_dir(layout::DataDir::adopt(data), id);
}

// Milliseconds since 1970 after a fixed prefix, such as "chat-1700000000000". A clock set before
// 1970 counts as 0, which keeps a minus sign out of the id.
std::string generate_session_id() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return "chat-" + std::to_string(ms);
}

// Modification time in nanoseconds, size and inode together: a file replaced by a rename can show
// a new inode even where time and size agree. stat follows links, so the stamp is the target's; a
// failed stat gives none.
std::optional<FileStamp> file_stamp(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {
constexpr std::int64_t kFirstYear = -262144;
constexpr std::int64_t kLastYear = 262143;

// Proleptic Gregorian date of a day count since 1970-01-01 (days may be far outside 32-bit years).
struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
// Counts from 0000-03-01, which lies 719468 days before 1970-01-01, so that a leap day is the last
// day of its year. Day 0 gives era 4, day 135080 of the era, year 369, day 306 of the year and
// month index 10, hence 1970-01-01.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down: -1 belongs
  // to era -1, not 0.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365; without them the era's last day,
  // 146096, would fall in year 400 instead of 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five from there has 153 days. Indexes 10 and 11
  // are January and February, which belong to the next calendar year.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

char ascii_fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Gives the UTC day: -1 is day -1 and so "1969-12-31". A year outside the two limits gives an
// empty string.
std::string date_from_unix(std::int64_t seconds) {
  // Floor division, so a time before 1970 belongs to the day it falls in.
  const std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  const CivilDate d = civil_from_days(days);
  if (d.year < kFirstYear || d.year > kLastYear) return {};
  if (d.year >= 0 && d.year <= 9999) return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
  // Years beyond four digits or below 0 carry a sign, as in "+10000-01-01" and "-0001-01-01".
  return fmt::format("{:+05}-{:02}-{:02}", d.year, d.month, d.day);
}

// Returns a byte offset into the haystack: "hello" in "Say Hello" is at 4. Only A to Z are folded,
// so other UTF-8 bytes must match exactly. An empty needle gives none, unlike
// std::string_view::find, which would answer 0.
std::optional<size_t> find_ascii_ci(std::string_view haystack, std::string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
  for (size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    size_t i = 0;
    while (i < needle.size() && ascii_fold(haystack[at + i]) == ascii_fold(needle[i])) ++i;
    if (i == needle.size()) return at;
  }
  return std::nullopt;
}

}  // namespace quillmere::chat_store
