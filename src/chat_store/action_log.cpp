/*
 * Keeps one session's event log as a text file whose lines are encrypted separately, and loads,
 * appends to, prunes and re-encrypts it. Appending and pruning take the session's lock, read the
 * stored bytes, test them for the header line and then pick either the per-line reader or the
 * older-layout reader, while rewrites go through a single writer that puts the header first.
 * Loading takes no session lock and relies on file stamps to decide whether a process-wide,
 * mutex-guarded cache may answer or be filled. The session commands at the end turn an id and an
 * agent reference into a folder before calling these functions.
 */
#include "chat_store/action_log.h"

#include <chrono>
#include <cstdio>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "agents/agent_folders.h"
#include "chat_store/session_files.h"
#include "chat_store/session_paths.h"
#include "codec/codec.h"
#include "crypto/base64.h"
#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/sealed_io_gate.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"
#include "layout/record_file.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::chat_store {

namespace fs = std::filesystem;

namespace {

// Both limits hold at once: the number of logs, and the events summed over all of them. Eviction
// goes on until neither is passed.
constexpr std::size_t kCacheMaxLogs = 64;
constexpr std::size_t kCacheMaxEvents = 200'000;

// The length is passed as the precision because a string_view need not end in a NUL byte.
void report(std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); }

// The log cache: path -> (stamp, events), least recently used out first.
struct LogCache {
  struct Entry {
    // The file's stamp when the events were read. A lookup with any other stamp misses, so a
    // changed file is read again.
    FileStamp stamp;
    std::vector<ActionLogEvent> events;
    // The clock value of the last hit or insert; the smallest one is evicted first.
    std::uint64_t last_use = 0;
  };
  // Guards the map, the running total and the clock together. Each public operation takes it once
  // and calls no other one, so it need not be recursive.
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  // The sum of the sizes of all cached lists. Every insert and erase must adjust it, or the
  // eviction limit drifts from what is held.
  std::size_t events = 0;
  // A counter, not a time: it grows under the mutex, so no two uses tie.
  std::uint64_t clock = 0;

  // Returns a copy, so a later eviction cannot invalidate what the caller holds. An entry with an
  // old stamp stays where it is until put replaces it, or eviction or a purge takes it.
  std::optional<std::vector<ActionLogEvent>> get(const fs::path& path, const FileStamp& stamp) {
    std::lock_guard lock(mutex);
    auto it = entries.find(path.string());
    if (it == entries.end() || !(it->second.stamp == stamp)) return std::nullopt;
    it->second.last_use = ++clock;
    return it->second.events;
  }
  // The old entry of the path goes first, so its events leave the total before the new ones are
  // counted, and no outdated list remains if the new one is too long to keep.
  void put(const fs::path& path, const FileStamp& stamp, const std::vector<ActionLogEvent>& list) {
    std::lock_guard lock(mutex);
    const std::string key = path.string();
    if (auto it = entries.find(key); it != entries.end()) {
      events -= it->second.events.size();
      entries.erase(it);
    }
    // Such a list could never fit: the loop below would evict every other log and then this one. A
    // list of 200,000 events is still accepted, one of 200,001 is not.
    if (list.size() > kCacheMaxEvents) return;
    entries[key] = Entry{stamp, list, ++clock};
    events += list.size();
    // The new entry has the highest clock value and fits the limits by itself, so it outlives the
    // loop. With 150,000 events held, adding 60,000 makes 210,000, and the least recently used
    // logs go until the total is at most 200,000.
    while (entries.size() > kCacheMaxLogs || events > kCacheMaxEvents) {
      auto oldest = entries.begin();
      for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      events -= oldest->second.events.size();
      entries.erase(oldest);
    }
  }
  void clear() {
    std::lock_guard lock(mutex);
    entries.clear();
    events = 0;
  }
};

// Allocated once and never destroyed, so code that still runs during static destruction at exit
// can use it. The language makes the first initialisation thread-safe.
LogCache& cache() {
  static LogCache* c = new LogCache();
  return *c;
}

// The views point into the given text, which must outlive them. A final line feed adds no empty
// line: "a\n\nb\n" gives "a", "" and "b". At most one carriage return is removed from each line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Drops the decoder's error, since callers only need to know whether the line reads.
std::optional<ActionLogEvent> parse_event(std::string_view json) {
  auto e = codec::decode_text<ActionLogEvent>(json);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// One line of a V2 log as an event: a sealed Base64 line opened with the vault's key, else the
// line as plain JSON. None when it reads neither way (sealed while the vault is locked, damaged).
std::optional<ActionLogEvent> read_line(std::string_view raw) {
  const std::string_view line = utils::trim_whitespace(raw);
  if (line.empty() || line == kActionLogHeader) return std::nullopt;
  // A line that decodes as Base64 but does not look sealed still goes on to the JSON parse below.
  if (auto blob = crypto::base64_decode(line); blob && crypto::looks_sealed(*blob)) {
    auto plain = crypto::decrypt_payload_if_needed(*blob);
    // The opened bytes need their own UTF-8 check: the one over the whole log saw only their
    // Base64 form.
    if (!plain || !utils::is_valid_utf8(*plain)) return std::nullopt;
    return parse_event(*plain);
  }
  return parse_event(line);
}

// The text of one event's line; the locked message when it cannot be sealed.
Result<std::string> encode_line(const ActionLogEvent& event) {
  // The JSON must stay on one line, because a line feed is what separates events in the file.
  const std::string json = codec::write_compact(event);
  auto sealed = crypto::encrypt_payload_if_unlocked(json);
  if (!sealed) return std::unexpected(sealed.error());
  if (!crypto::looks_sealed(*sealed)) return *sealed;  // plain writes allowed: the JSON itself
  return crypto::base64_encode(*sealed);
}

// The events of V2 text; `complete` tells whether every event line read (a log read while the
// vault is locked misses its sealed lines, and such a read is not cached).
std::vector<ActionLogEvent> read_text(std::string_view text, bool& complete) {
  std::vector<ActionLogEvent> events;
  // Text that is not UTF-8 leaves this false, so the empty result is not cached as if the log held
  // no events.
  complete = false;
  if (!utils::is_valid_utf8(text)) return events;
  complete = true;
  for (std::string_view line : lines_of(text)) {
    if (auto e = read_line(line)) {
      events.push_back(std::move(*e));
    } else {
      // read_line also gives nothing for blank lines and the header. They are told apart here, so
      // that only an event line that failed marks the read as incomplete.
      const std::string_view t = utils::trim_whitespace(line);
      if (!t.empty() && t != kActionLogHeader) complete = false;
    }
  }
  return events;
}

// The events of an older-layout log (possibly one whole blob).
Result<std::vector<ActionLogEvent>> read_legacy(const fs::path& path) {
  // Reads the file afresh with `sealed` set, which read_log leaves unset, so callers pass the path
  // and not the bytes they already hold.
  auto bytes = layout::read_record_text({.path = path, .sealed = true, .missing = layout::MissingFile::kReaderError});
  if (!bytes) return std::unexpected(bytes.error());
  if (!utils::is_valid_utf8(**bytes)) return fail("[SPEC_274] legacy action log decode failed: invalid utf-8");
  std::vector<ActionLogEvent> events;
  for (std::string_view line : lines_of(**bytes)) {
    const std::string_view t = utils::trim_whitespace(line);
    if (t.empty()) continue;
    if (auto e = parse_event(t)) events.push_back(std::move(*e));
  }
  return events;
}

// A prefix test that does not ask for the line feed, so a log cut off right after its header still
// counts as V2. The repair in append_action_log_events depends on this.
bool is_v2(std::string_view bytes) { return bytes.starts_with(kActionLogHeader); }

// The log's bytes as stored (its lines are sealed one by one); a missing log is the reader's error.
Result<std::string> read_log(const fs::path& path) {
  // A missing file comes back as an error here, which is why the inner optional is dereferenced
  // without a check.
  auto bytes = layout::read_record_text({.path = path, .missing = layout::MissingFile::kReaderError});
  if (!bytes) return fail(bytes.error());
  return std::move(**bytes);
}

// Replaces the log with the header and `lines` (each already encoded), atomically.
Status write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  // With no lines this writes a log of the header alone, which is how an append creates a new
  // file.
  std::string out(kActionLogHeader);
  out.push_back('\n');
  for (const std::string& l : lines) out.append(l).push_back('\n');
  return layout::write_record_text({.path = path}, out);
}

// Encodes every event before anything is written, so one that cannot be sealed leaves the existing
// log untouched.
Status write_events(const fs::path& path, const std::vector<ActionLogEvent>& events) {
  std::vector<std::string> lines;
  for (const ActionLogEvent& e : events) {
    auto line = encode_line(e);
    if (!line) return std::unexpected(line.error());
    lines.push_back(std::move(*line));
  }
  return write_lines(path, lines);
}

// The session folder of a log command: the resolved one, else the agent's own (created).
Result<fs::path> action_log_dir(const std::string& session_id, const std::string& agentname) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  // Must come before the id is used to build or look up any path.
  if (!is_plain_session_id(session_id)) return fail("session_id must be a single plain path component.");
  auto agent = agents::validate_agent_reference(agentname);
  if (!agent) return std::unexpected(agent.error());
  // A resolved folder passed the session folder check on the way; the agent's own is checked here.
  auto folder = resolve_session_folder(*data, session_id);
  if (!folder) {
    auto own = session_folder(*data, session_dir(*data, *agent, session_id), session_id);
    if (!own) return std::unexpected(own.error());
    folder = std::move(*own);
  }
  const fs::path& dir = folder->path();
  std::error_code ec;
  // Runs for a resolved folder as well as for the agent's own, so even a command that only loads
  // the log makes sure the folder exists.
  ec = fsio::create_private_dirs(dir);
  if (ec) return fail(fmt::format("Failed to create session dir: {}", ec.message()));
  return dir;
}

// Collects the ids from a step shaped like {"calls":[{"id":"c1"}]}. Steps are free-form JSON, so
// anything of another shape is passed over: {"calls":[{"id":"c1"},{"id":5},{}]} gives just "c1".
std::vector<std::string> call_ids(const codec::Value& step) {
  std::vector<std::string> ids;
  const codec::Value* calls = step.is_object() ? step.find("calls") : nullptr;
  if (!calls || !calls->is_array()) return ids;
  for (const codec::Value& c : calls->as_array())
    if (const codec::Value* id = c.is_object() ? c.find("id") : nullptr; id && id->is_string())
      ids.push_back(id->as_string());
  return ids;
}

}  // namespace

fs::path action_log_path(const fs::path& session) { return session / "action_log.jsonl"; }

// Cached events are already decrypted and a hit needs no key, so without this a locked vault's
// logs could still be served from memory.
void purge_action_log_cache() { cache().clear(); }

std::vector<ActionLogEvent> load_action_log(const fs::path& session) {
  const fs::path path = action_log_path(session);
  crypto::SealedIoGuard gate;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  // Taken before the read and compared with a second stamp after it. The pair ties the events to
  // one state of the file, as no SessionLock is held here.
  const auto before = file_stamp(path);
  if (before)
    if (auto hit = cache().get(path, *before)) return std::move(*hit);
  auto bytes = read_log(path);
  // The caller gets the same empty list as for a missing log; only the report tells them apart.
  if (!bytes) {
    report("[SPEC_247] action log read failed: " + bytes.error());
    return {};
  }
  std::vector<ActionLogEvent> events;
  bool complete = true;
  if (is_v2(*bytes)) {
    events = read_text(*bytes, complete);
  } else if (auto legacy = read_legacy(path)) {
    events = std::move(*legacy);
  } else {
    // Neither layout could be read. Marking it incomplete keeps the empty list out of the cache,
    // so the next load tries again.
    complete = false;
  }
  // If a writer changed the file between the two stamps they differ, and the events are returned
  // but not cached.
  if (auto after = file_stamp(path); complete && after && before && *after == *before) cache().put(path, *after, events);
  return events;
}

void append_action_log_events(const fs::path& session, const std::vector<ActionLogEvent>& events) {
  if (events.empty()) return;
  const fs::path path = action_log_path(session);
  // Held to the end, so the checks of the header and of the last byte still hold when the new
  // lines are written.
  SessionLock lock(session);
  std::string text;
  for (const ActionLogEvent& e : events) {
    auto line = encode_line(e);
    if (!line) {
      report("[SPEC_274] action log line encryption failed: " + line.error());
      // An event that cannot be sealed is left out, and the others are still appended in their
      // order.
      continue;
    }
    text.append(*line).push_back('\n');
  }
  // Nothing could be encoded, so no log is created or converted for it.
  if (text.empty()) return;
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (auto st = write_lines(path, {}); !st) {
      report("[SPEC_274] action log V2 ensure/migration failed: " + st.error());
      return;
    }
  }
  auto bytes = read_log(path);
  if (!bytes) {
    report("[SPEC_274] action log open (append) failed: " + bytes.error());
    return;
  }
  // An older log is rewritten as V2 before the append, since its reader does not open lines sealed
  // one by one. If the conversion fails, the new events are not written.
  if (!is_v2(*bytes)) {
    auto legacy = read_legacy(path);
    Status st = legacy ? write_events(path, *legacy) : Status(std::unexpected(legacy.error()));
    if (!st) {
      report("[SPEC_274] action log V2 ensure/migration failed: " + st.error());
      return;
    }
  } else if (!bytes->ends_with('\n')) {
    // A writer died mid-line: cut the torn line so the new lines start on a line of their own.
    // In a log whose only line is the header, the header stays and gets its line feed.
    const std::size_t nl = bytes->rfind('\n');
    // The header is 23 bytes long. With its line feed at 23, a whole line at 24 to 27, that line's
    // feed at 28 and a torn "BB" after it, `nl` is 28 and 29 bytes are kept. With no line feed at
    // all, just the 23 header bytes stay.
    const std::size_t keep = nl == std::string::npos ? kActionLogHeader.size() : nl + 1;
    if (auto st = layout::cut_record_text({.path = path}, keep); !st) {
      report("[SPEC_274] action log append failed: " + st.error());
      return;
    }
    if (nl == std::string::npos) text.insert(0, 1, '\n');
  }
  if (auto st = layout::append_record_text({.path = path}, text); !st)
    report("[SPEC_274] action log append failed: " + st.error());
}

// Works in passes: read every line, gather which steps name which calls, then filter. All steps
// must be seen before any call update is judged, because whether an update stays depends on steps
// anywhere in the log.
void truncate_action_log(const fs::path& session, const std::set<std::string>& removed_turns,
                         const std::set<std::string>& removed_runs) {
  const fs::path path = action_log_path(session);
  SessionLock lock(session);
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  auto bytes = read_log(path);
  if (!bytes) {
    report("[SPEC_247] action log truncate failed: " + bytes.error());
    return;
  }
  // Each line with its event, or none when it does not read (kept verbatim).
  struct Line {
    // The trimmed stored line of a V2 log, or empty for an event from an older log. A line without
    // an event always has its text here, since the older reader returns only events it could
    // parse.
    std::string raw;
    std::optional<ActionLogEvent> event;
  };
  std::vector<Line> lines;
  if (is_v2(*bytes)) {
    for (std::string_view l : lines_of(*bytes)) {
      const std::string_view t = utils::trim_whitespace(l);
      // The header is left out because write_lines puts one back.
      if (t.empty() || t == kActionLogHeader) continue;
      lines.push_back({std::string(t), read_line(t)});
    }
  } else if (auto legacy = read_legacy(path)) {
    for (auto& e : *legacy) lines.push_back({std::string(), std::move(e)});
  } else {
    report("[SPEC_247] action log truncate failed: " + legacy.error());
    return;
  }
  std::map<std::string, std::vector<std::string>> calls_by_turn;
  for (const Line& l : lines)
    if (l.event)
      if (const auto* s = std::get_if<StepAppended>(&*l.event))
        for (auto& id : call_ids(s->step)) calls_by_turn[s->turn_id].push_back(id);
  // A step goes when its turn is removed or when its own "runId" names a removed run. An empty
  // turn id never matches a removed turn.
  auto step_removed = [&](const StepAppended& s) {
    if (!s.turn_id.empty() && removed_turns.count(s.turn_id)) return true;
    const codec::Value* run = s.step.is_object() ? s.step.find("runId") : nullptr;
    return run && run->is_string() && removed_runs.count(run->as_string());
  };
  // Calls of removed turns, calls named by a step that stays, and calls named by any step at all.
  // The last set separates a call whose steps are all gone from one that no step ever mentioned.
  std::set<std::string> removed_calls, kept_calls, named_calls;
  for (const auto& [turn, ids] : calls_by_turn) {
    named_calls.insert(ids.begin(), ids.end());
    // The turn id is looked up among the removed runs too.
    if (removed_turns.count(turn) || removed_runs.count(turn)) removed_calls.insert(ids.begin(), ids.end());
  }
  for (const Line& l : lines)
    if (l.event)
      if (const auto* s = std::get_if<StepAppended>(&*l.event); s && !step_removed(*s))
        for (auto& id : call_ids(s->step)) kept_calls.insert(id);
  std::vector<std::string> out;
  for (const Line& l : lines) {
    if (!l.event) {
      out.push_back(l.raw);  // unreadable now: never dropped
      continue;
    }
    bool keep = true;
    if (const auto* s = std::get_if<StepAppended>(&*l.event)) {
      keep = !step_removed(*s);
    } else if (const auto* c = std::get_if<CallUpdated>(&*l.event)) {
      // Suppose run r1 is removed and its step in turn t1, which stays, is the only one naming c1:
      // c1 is in named_calls but in neither other set, so its updates go. An update for a call
      // that no step names is kept. A call in removed_calls goes even if a remaining step names
      // it.
      keep = !removed_calls.count(c->call_id) && (kept_calls.count(c->call_id) || !named_calls.count(c->call_id));
    } else if (const auto* m = std::get_if<ThinkingChipMarkers>(&*l.event)) {
      // Markers carry no run id, so only removed turns affect them. Event kinds not tested here
      // are always kept.
      keep = m->turn_id.empty() || !removed_turns.count(m->turn_id);
    }
    if (!keep) continue;
    if (!l.raw.empty()) {
      // Sealed lines skip a needless decrypt and encrypt. A plain line falls through to
      // encode_line, so it comes out sealed when the vault allows it.
      auto blob = crypto::base64_decode(l.raw);
      if (blob && crypto::looks_sealed(*blob)) {
        out.push_back(l.raw);  // sealed already: carried as it is
        continue;
      }
    }
    auto line = encode_line(*l.event);
    // An older log's event that cannot be sealed now was plain: it stays plain.
    out.push_back(line ? std::move(*line) : l.raw.empty() ? codec::write_compact(*l.event) : l.raw);
  }
  // The file is rewritten even when nothing was removed, and an older log becomes V2 in doing so.
  if (auto st = write_lines(path, out); !st) report("[SPEC_247] action log truncate failed: " + st.error());
}

// Works on bytes in memory and writes no file; `path` serves only the error text. The first sealed
// line that the old key cannot open fails the whole call, so no half-converted text is returned.
Result<std::string> reseal_action_log(const fs::path& path, std::string_view bytes, crypto::KeyView old_key,
                                      crypto::KeyView new_key) {
  std::string out;
  out.reserve(bytes.size() + 64);
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t nl = bytes.find('\n', start);
    const bool has_nl = nl != std::string_view::npos;
    // Unlike lines_of, this keeps carriage returns and blank lines, and a last line without a line
    // feed stays without one, so unsealed lines come out byte for byte.
    std::string_view line = bytes.substr(start, has_nl ? nl - start : std::string_view::npos);
    // The header skips the decoder: the empty failure merely sends it to the copying branch, and
    // its text is not shown.
    auto blob = line == kActionLogHeader ? Result<std::string>(fail("")) : crypto::base64_decode(line);
    if (blob && crypto::looks_sealed(*blob)) {
      auto plain = crypto::decrypt_bytes(*blob, old_key);
      if (!plain) return fail(fmt::format("Failed to decrypt a line of {}: {}", path.string(), plain.error()));
      out.append(crypto::base64_encode(crypto::encrypt_bytes(*plain, new_key)));
      // Wipes the decrypted line once it has been encrypted again. An ordinary memset before the
      // string is freed could be optimised away.
      OPENSSL_cleanse(plain->data(), plain->size());
    } else {
      out.append(line);
    }
    if (has_nl) out.push_back('\n');
    if (!has_nl) break;
    start = nl + 1;
  }
  return out;
}

Result<std::vector<ActionLogEvent>> get_session_action_log(const std::string& session_id, const std::string& agentname) {
  try {
    const auto start = std::chrono::steady_clock::now();
    utils::log_info("quillmere_engine::chat_action_log", "[SPEC_275] action_log load enter: session={}", session_id);
    auto dir = action_log_dir(session_id, agentname);
    if (!dir) return std::unexpected(dir.error());
    // A log that cannot be read yields an empty list here, not a failure; errors come from finding
    // the folder or from an exception.
    auto events = load_action_log(*dir);
    utils::log_info("quillmere_engine::chat_action_log", "[SPEC_275] action_log load done: session={} events={} elapsed={}ms",
                    session_id, events.size(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    return events;
  } catch (const std::exception& e) {
    return fail(fmt::format("get_session_action_log join failed: {}", e.what()));
  }
}

Status append_session_action_events(const std::string& session_id, const std::string& agentname,
                                    const std::vector<ActionLogEvent>& events) {
  try {
    auto dir = action_log_dir(session_id, agentname);
    if (!dir) return std::unexpected(dir.error());
    // Returns nothing, so problems while writing reach standard error and not the returned Status.
    append_action_log_events(*dir, events);
    return {};
  } catch (const std::exception& e) {
    return fail(fmt::format("append_session_action_events join failed: {}", e.what()));
  }
}

}  // namespace quillmere::chat_store
