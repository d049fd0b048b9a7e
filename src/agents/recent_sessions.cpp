/*
 * Builds the list of chat sessions from the sessions root and picks a short text snippet out of a
 * session's files. Listing runs in three steps: directory entries are collected without a lock,
 * then summarised or taken from the shared cache under its mutex, then sorted through precomputed
 * keys. Filters act on finished summaries, so one cache serves differing queries, and paging cuts
 * the sorted result last. The conversation preview reuses the unfiltered listing to choose a
 * session, then tries that session's files from newest to oldest until one yields text.
 */
#include "agents/recent_sessions.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "agents/agent_folders.h"
#include "agents/session_manifest_reader.h"
#include "layout/data_folders.h"
#include "utils/session_label.h"
#include "codec/text_reader.h"
#include "crypto/vault.h"
#include "utils/data_dir.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "utils/utf8.h"
#include "workspace_v1/paths.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

// Both the page size when the caller gives none and the upper bound for a size the caller does
// give.
constexpr std::size_t kPageMax = 50;
constexpr std::size_t kPreviewChars = 240;
constexpr std::uint64_t kTailBytes = 65536;

// Fingerprint that decides whether a cached summary still holds. Nanoseconds and size are compared
// too, so two writes within the same second still differ if either of those changed.
struct Stamp {
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t size = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

enum class VaultState { kNone, kLocked, kUnlocked };

// A missing vault counts as a state of its own, so a vault appearing later also registers as a
// change in the listing.
VaultState vault_state() {
  const auto vault = crypto::global_vault();
  if (!vault) return VaultState::kNone;
  return vault->is_locked() ? VaultState::kLocked : VaultState::kUnlocked;
}

// The mutex guards both the map and seen_vault; they must change together, since the entries were
// built while the vault was in that state. Keys are entry paths, and values hold the unfiltered
// summary with the stamp it was read under.
struct SessionIndexCache {
  std::mutex mutex;
  std::map<std::string, std::pair<RecentSessionSummary, Stamp>> entries;
  VaultState seen_vault = VaultState::kNone;
};

SessionIndexCache& cache() {
  // Allocated once and deliberately not destroyed, so code that still runs during static
  // destruction at exit finds a live mutex and map.
  static SessionIndexCache* c = new SessionIndexCache();
  return *c;
}

// Follows links, so a manifest.json that is a link is stamped by its target. An empty result makes
// the listing skip the cache for that entry.
std::optional<Stamp> stamp_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::int64_t>(st.st_size)};
}

std::optional<std::string> mtime_seconds_text(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_mtim.tv_sec);
}

// Accepts plain decimal digits spanning the whole text: "1700" gives 1700, while "12a", "-5", "
// 7", a dashed date or a number beyond 64 bits gives 0 and so sorts behind the positive ones.
std::uint64_t numeric_or_zero(const std::optional<std::string>& s) {
  if (!s || s->empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || end != s->data() + s->size()) return 0;
  return v;
}

// Without a manifest the scope, agent and member fields stay empty and archived stays false. Such
// a session therefore fails a scope or non-empty member filter but passes a filter for archived =
// false.
RecentSessionSummary summarise(const std::string& id, const fs::path& entry,
                               const std::optional<StoredSessionManifest>& stored) {
  RecentSessionSummary s;
  s.session_id = id;
  s.source_path = entry.string();
  if (stored) {
    const agents::SessionManifest* m = &stored->record;
    s.label = utils::clean_session_label(m->label);
    s.updated_at = m->updated_at;
    s.workspace_scope = m->workspace_scope;
    s.workspace_id = m->workspace_id;
    s.last_workspace_id = m->last_workspace_id;
    s.ephemeral_folder_path = m->ephemeral_folder_path;
    s.agentname = m->agentname;
    s.created_at = m->created_at;
    s.message_count = m->message_count;
    s.archived = m->archived;
    // A manifest with no member list counts its single agent as the sole member, so the member
    // filter finds those sessions too.
    s.agent_members = m->agent_members.empty() ? std::vector<std::string>{m->agentname} : m->agent_members;
  } else {
    s.label = utils::clean_session_label(utils::humanize_session_id(id));
    s.updated_at = mtime_seconds_text(entry);
  }
  return s;
}

// Turns an empty preview into "no answer", which lets the callers move on to an earlier line or an
// older file.
std::optional<std::string> cut(std::string_view text) {
  const std::string t = utils::truncate_preview_text(text, kPreviewChars);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<std::string> read_file_tail(const fs::path& path, std::uint64_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(in.tellg());
  if (!in) return std::nullopt;
  // With a limit of 65536, a file of 100000 bytes is read from offset 34464. That offset can fall
  // inside a line or a multi-byte character, which is why the bytes go through utf8_lossy before
  // use.
  const std::uint64_t start = size > limit ? size - limit : 0;
  in.seekg(static_cast<std::streamoff>(start));
  std::string bytes(size - start, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Reaching the end early is accepted: if the file shrank after its size was taken, the buffer is
  // cut to the bytes really read.
  if (!in && !in.eof()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return utils::utf8_lossy(bytes);
}

// Calls `f` on each line of `text` from the last to the first; gives the first answer.
template <class F>
std::optional<std::string> find_from_last_line(std::string_view text, F&& f) {
  std::size_t end = text.size();
  while (true) {
    // The end == 0 check matters when the text starts with a newline: end - 1 would wrap and the
    // search would start again from the back, looping forever. For "a\nb\n" the pieces passed to f
    // are "", "b" and "a".
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    if (auto found = f(text.substr(begin, end - begin))) return found;
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

std::optional<std::string> last_nonblank_line(std::string_view text) {
  return find_from_last_line(text, [](std::string_view line) -> std::optional<std::string> {
    if (utils::trim_whitespace(line).empty()) return std::nullopt;
    return cut(line);
  });
}

}  // namespace

// No limit gives 50, 0 gives 1 and 200 gives 50, so a page has room for at least one session.
std::size_t effective_page_limit(std::optional<std::uint64_t> limit) {
  const std::uint64_t l = limit.value_or(kPageMax);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(l, 1, kPageMax));
}

bool session_matches_filters(const RecentSessionSummary& s, const SessionFilters& f) {
  // Compares two optionals, so a session without a scope is rejected as soon as a scope is asked
  // for.
  if (f.workspace_scope && s.workspace_scope != f.workspace_scope) return false;
  if (f.archived && s.archived != *f.archived) return false;
  if (f.search) {
    const std::string needle = workspace_v1::unicode_lowercase(*f.search);
    // An empty search text filters nothing. Otherwise the lower-cased text must occur in the label
    // or in the agent name.
    if (!needle.empty()) {
      const bool in_label = workspace_v1::unicode_lowercase(s.label).find(needle) != std::string::npos;
      const bool in_agent =
          s.agentname && workspace_v1::unicode_lowercase(*s.agentname).find(needle) != std::string::npos;
      if (!in_label && !in_agent) return false;
    }
  }
  if (f.member && !f.member->empty()) {
    // Members are matched exactly, including case, unlike the search text.
    if (std::find(s.agent_members.begin(), s.agent_members.end(), *f.member) == s.agent_members.end()) return false;
  }
  return true;
}

RecentSessionList paginate_recent_sessions(std::vector<RecentSessionSummary> sorted, std::uint64_t offset,
                                           std::size_t limit) {
  RecentSessionList out;
  out.total = sorted.size();
  // Saturates instead of wrapping, so a huge offset cannot turn into a small end. With 120
  // sessions, offset 100 and limit 50, the wanted end is 150, cut to 120: the page holds 20
  // sessions and has_more is false.
  const std::uint64_t end_wanted = offset > UINT64_MAX - limit ? UINT64_MAX : offset + limit;
  const std::uint64_t end = std::min<std::uint64_t>(end_wanted, out.total);
  if (offset < out.total) {
    out.sessions.assign(std::make_move_iterator(sorted.begin() + static_cast<std::ptrdiff_t>(offset)),
                        std::make_move_iterator(sorted.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  // This sum cannot overflow: with an offset at or past the total the page is empty and the offset
  // is added to 0, otherwise the sum is at most the total.
  out.has_more = offset + out.sessions.size() < out.total;
  return out;
}

// Leaves seen_vault as it is, so the next listing still compares against the state last observed.
void clear_session_index_cache() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

std::size_t session_index_cache_size() {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

Result<std::vector<RecentSessionSummary>> list_recent_sessions_sync(const SessionFilters& filters) {
  auto data = layout::DataDir::locate(kDataDirMissingLong);
  if (!data) return fail(data.error());
  const fs::path root = utils::sessions_root_path(*data);
  std::error_code ec;
  // A root that does not exist yet is an empty list, not an error.
  if (!fs::exists(root, ec)) return std::vector<RecentSessionSummary>{};

  struct Entry {
    fs::path path;
    std::string id;
    bool folder;
  };
  std::vector<Entry> entries;
  {
    fs::directory_iterator it(root, ec);
    if (ec) return fail("Failed to read " + root.string() + ": " + ec.message());
    for (const fs::directory_iterator end; it != end;) {
      std::error_code tec;
      // Looks at the entry itself rather than a link's target, so links match neither branch below
      // and are left out.
      const fs::file_type type = it->symlink_status(tec).type();
      if (tec) return fail("Failed to inspect session entry: " + tec.message());
      if (type == fs::file_type::directory) {
        entries.push_back({it->path(), utils::utf8_lossy(it->path().filename().native()), true});
      } else if (type == fs::file_type::regular) {
        // A plain file loses its last extension, so chat.jsonl gets the id "chat", while a folder
        // keeps its whole name, dots included.
        const fs::path stem = it->path().stem();
        const std::string id = utils::utf8_lossy((stem.empty() ? it->path().filename() : stem).native());
        entries.push_back({it->path(), id, false});
      }
      it.increment(ec);
      if (ec) return fail("Failed to read session entry: " + ec.message());
    }
  }

  std::vector<RecentSessionSummary> result;
  {
    auto& c = cache();
    // Held across the manifest reads as well, so concurrent listings run one after another and
    // cannot mix entries from two vault states.
    std::lock_guard lock(c.mutex);
    // Summaries hold decrypted labels: a login or logout since the last listing invalidates them.
    const VaultState now_state = vault_state();
    if (now_state != c.seen_vault) {
      c.entries.clear();
      c.seen_vault = now_state;
    }
    std::set<std::string> seen;
    for (const Entry& e : entries) {
      const std::string key = e.path.string();
      // Recorded before any filter is applied, so the pruning below drops entries missing from the
      // disk and not those that merely fail this query.
      seen.insert(key);
      const fs::path manifest_path = e.path / "manifest.json";
      const bool has_manifest = e.folder && fs::exists(manifest_path, ec);
      // A session with a manifest changes when its manifest does; otherwise the entry itself.
      const std::optional<Stamp> stamp = stamp_of(has_manifest ? manifest_path : e.path);
      if (stamp) {
        const auto hit = c.entries.find(key);
        if (hit != c.entries.end() && hit->second.second == *stamp) {
          if (session_matches_filters(hit->second.first, filters)) result.push_back(hit->second.first);
          continue;
        }
      }
      std::optional<StoredSessionManifest> manifest;
      bool manifest_failed = false;
      if (has_manifest) {
        manifest = read_session_manifest(manifest_path);
        manifest_failed = !manifest;
      }
      RecentSessionSummary s = summarise(e.id, e.path, manifest);
      // Without a stamp or after a failed manifest read, any older entry is erased, so the next
      // listing tries again. The session still appears now, summarised from its name.
      if (stamp && !manifest_failed) {
        c.entries.insert_or_assign(key, std::make_pair(s, *stamp));
      } else {
        c.entries.erase(key);
      }
      // The move must come after the cache has taken its copy of s.
      if (session_matches_filters(s, filters)) result.push_back(std::move(s));
    }
    for (auto it = c.entries.begin(); it != c.entries.end();) {
      it = seen.contains(it->first) ? std::next(it) : c.entries.erase(it);
    }
  }

  // Sort keys are computed once per session, not once per comparison.
  struct Keyed {
    std::uint64_t updated;
    std::string label;
    RecentSessionSummary* summary;
  };
  // Holds pointers into result, which must not grow or be reordered until the sorted copy is
  // built.
  std::vector<Keyed> keyed;
  keyed.reserve(result.size());
  for (auto& s : result) keyed.push_back({numeric_or_zero(s.updated_at), workspace_v1::unicode_lowercase(s.label), &s});
  // Numeric comparison puts "1700" before "900", which a text comparison would reverse. The
  // session id settles equal times and labels.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.updated != b.updated) return a.updated > b.updated;
    if (a.label != b.label) return a.label < b.label;
    return a.summary->session_id < b.summary->session_id;
  });
  std::vector<RecentSessionSummary> sorted;
  sorted.reserve(result.size());
  // Moving has to wait until sorting is done, because the comparison reads session_id through
  // these pointers.
  for (const Keyed& k : keyed) sorted.push_back(std::move(*k.summary));
  result = std::move(sorted);
  return result;
}

Result<RecentSessionList> list_recent_sessions(std::optional<std::string> workspace_scope,
                                               std::optional<bool> archived, std::optional<std::uint64_t> offset,
                                               std::optional<std::uint64_t> limit, std::optional<std::string> search,
                                               std::optional<std::string> member) {
  return run_guarded([&]() -> Result<RecentSessionList> {
    SessionFilters f{std::move(workspace_scope), archived, std::move(search), std::move(member)};
    auto all = list_recent_sessions_sync(f);
    if (!all) return fail(all.error());
    // Paging comes after filtering, so the total counts the matching sessions rather than those on
    // the page.
    return paginate_recent_sessions(std::move(*all), offset.value_or(0), effective_page_limit(limit));
  });
}

// Depth-first search for the first non-blank string; numbers, booleans and null yield nothing. In
// {"messages":[{"content":"Hi"},{"content":"Bye"}]} the array is walked from its end, so the
// answer is "Bye", the latest message.
std::optional<std::string> extract_json_snippet(const codec::Value& v) {
  if (v.is_string()) {
    const std::string_view t = utils::trim_whitespace(v.as_string());
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  if (v.is_array()) {
    const auto& a = v.as_array();
    for (auto it = a.rbegin(); it != a.rend(); ++it) {
      if (auto s = extract_json_snippet(*it)) return s;
    }
    return std::nullopt;
  }
  if (v.is_object()) {
    if (const codec::Value* m = v.find("messages")) {
      if (auto s = extract_json_snippet(*m)) return s;
    }
    // The order is a preference, and a blank value passes the turn on: {"content":" ","text":"ok"}
    // gives "ok".
    for (const char* key : {"content", "text", "message", "body", "response", "assistant", "user", "prompt"}) {
      if (const codec::Value* x = v.find(key)) {
        if (auto s = extract_json_snippet(*x)) return s;
      }
    }
    // Last resort for objects without usable text under the known keys: {"id":"x7","note":"done"}
    // gives "x7", as id sorts before note.
    for (const auto& [k, x] : v.as_object()) {  // members are held in ascending key order
      if (auto s = extract_json_snippet(x)) return s;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_preview_from_file(const fs::path& path) {
  auto tail = read_file_tail(path, kTailBytes);
  if (!tail) return std::nullopt;
  const std::string ext = utils::ascii_lowercase(path.extension().string());
  // A .json file that does not parse or holds no text gives no answer instead of raw JSON, and the
  // folder search then turns to the next file.
  if (ext == ".json") {
    auto v = codec::parse(*tail);
    if (!v) return std::nullopt;
    auto s = extract_json_snippet(*v);
    return s ? cut(*s) : std::nullopt;
  }
  if (ext == ".jsonl") {
    // Lines are parsed singly from the end, so a half-written last line or a first line cut by the
    // tail limit is skipped. If no line yields text, the last non-blank line is shown raw.
    auto found = find_from_last_line(*tail, [](std::string_view raw) -> std::optional<std::string> {
      const std::string_view line = utils::trim_whitespace(raw);
      if (line.empty()) return std::nullopt;
      auto v = codec::parse(line);
      if (!v) return std::nullopt;
      auto s = extract_json_snippet(*v);
      return s ? cut(*s) : std::nullopt;
    });
    if (found) return found;
  }
  return last_nonblank_line(*tail);
}

// Accepts a session stored as a single file or as a folder; in a folder the direct children are
// considered, without descending further.
std::optional<std::string> read_preview_from_session_path(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return std::nullopt;
  if (fs::is_regular_file(st)) return read_preview_from_file(path);
  if (!fs::is_directory(st)) return std::nullopt;
  struct Candidate {
    fs::path path;
    std::int64_t mtime;
  };
  std::vector<Candidate> files;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const bool regular = it->is_regular_file(tec);
    if (tec) return std::nullopt;
    if (!regular) continue;
    const std::string ext = utils::ascii_lowercase(it->path().extension().string());
    if (ext != ".json" && ext != ".jsonl" && ext != ".txt" && ext != ".md" && ext != ".log") continue;
    struct stat s {};
    // A file whose time cannot be read counts as 0 and so sorts behind files with later times, but
    // it remains a candidate.
    const std::int64_t mtime = ::stat(it->path().c_str(), &s) == 0 ? s.st_mtim.tv_sec : 0;
    files.push_back({it->path(), mtime});
  }
  std::stable_sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  for (const auto& f : files) {
    if (auto p = read_preview_from_file(f.path)) return p;
  }
  return std::nullopt;
}

Result<std::optional<ConversationPreview>> get_conversation_preview(std::optional<std::string> session_id) {
  return run_guarded([&]() -> Result<std::optional<ConversationPreview>> {
    auto all = list_recent_sessions_sync(SessionFilters{});
    if (!all) return fail(all.error());
    if (all->empty()) return std::optional<ConversationPreview>{};
    // Points into the listing, which has to outlive its use below. The front element is the newest
    // session, and it stays chosen when the requested id is not found, so callers should check the
    // returned session_id.
    const RecentSessionSummary* pick = &all->front();
    if (session_id) {
      for (const auto& s : *all) {
        if (s.session_id == *session_id) {
          pick = &s;
          break;
        }
      }
    }
    ConversationPreview p;
    p.session_id = pick->session_id;
    p.label = pick->label;
    p.snippet = read_preview_from_session_path(pick->source_path)
                    .value_or("No conversation messages found yet for " + pick->label + ".");
    p.updated_at = pick->updated_at;
    p.source_path = pick->source_path;
    return std::optional<ConversationPreview>(std::move(p));
  });
}

}  // namespace quillmere::agents
