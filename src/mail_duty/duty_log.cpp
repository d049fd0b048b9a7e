/*
 * Writes duty events to a line-based log and to the windows, and reads the log and the session
 * verdicts back. Writing swallows its errors into the program log, because a decision must stand
 * even when its trace cannot be stored; reading returns errors to the caller. The log reader walks
 * from the end of the file in chunks, joins lines cut at a chunk's start, and stops once it has
 * enough entries. A session's verdict comes from that session's own action log, not from the duty
 * log.
 */
#include "mail_duty/duty_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <variant>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "app/event_catalog.h"
#include "app/log.h"
#include "chat_store/action_log.h"
#include "chat_store/session_paths.h"
#include "codec/nlohmann_bridge.h"
#include "fsio/file_io.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::mail_duty {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillmere_engine::mail_duty";
// How much of the log's end one read takes.
constexpr std::size_t kChunk = 64 * 1024;

// Holds the event by reference, so it must not outlive the DutyEvent it was made from;
// emit_duty_event builds it as a temporary for the one call.
struct DutyEventMessage {
  static constexpr std::string_view kName = "duty-event";
  const DutyEvent& event;
  nlohmann::json payload() const { return codec::to_plain_json(codec::to_value(event)); }
};

// Owns one file descriptor, so each return in read_duty_log closes the file. Copying is deleted
// because two owners would close the same number twice. A negative value, from a failed open, is
// held but not closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

fs::path duty_log_path(const layout::DataDir& data) { return data / "thunderbird" / "DUTY_LOG.jsonl"; }

void duty_log_line(const layout::DataDir& data, const DutyEvent& event) {
  const fs::path path = duty_log_path(data);
  if (std::error_code ec = fsio::create_private_dirs(path.parent_path())) {
    app::log_warn(kLogTarget, "[497-D] duty log dir failed: {}", ec.message());
    return;
  }
  std::string line;
  // Serializing happens before the file is touched, so an event that cannot be written as JSON
  // leaves no partial line behind.
  try {
    line = codec::write_compact(event);
  } catch (const std::exception& e) {
    app::log_warn(kLogTarget, "[497-D] duty log serialize failed: {}", e.what());
    return;
  }
  line.push_back('\n');
  if (Status st = fsio::append(path, line); !st) app::log_warn(kLogTarget, "[497-D] duty log append failed: {}", st.error());
}

void emit_duty_event(const app::AppHandlePtr& app, const DutyEvent& event) {
  try {
    app::emit_event(app, DutyEventMessage{event});
  } catch (const std::exception& e) {
    app::log_warn(kLogTarget, "[497-D] duty event emit failed: {}", e.what());
  }
}

Result<std::vector<nlohmann::ordered_json>> read_duty_log(const layout::DataDir& data,
                                                          const std::optional<std::string>& account,
                                                          std::optional<std::uint64_t> limit) {
  const fs::path path = duty_log_path(data);
  // The clamp turns 0 into 1 and 1000 into 200. The lower bound matters because take adds an entry
  // before it compares the count with wanted.
  const std::size_t wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit.value_or(50), 1, 200));
  std::vector<nlohmann::ordered_json> out;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // A log that does not exist yet is an empty result, not an error; other open failures are
    // reported.
    if (errno == ENOENT) return out;
    return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
  }
  // The size is fixed here, so lines appended while the read is running are not seen.
  const off_t size = ::lseek(fd.get(), 0, SEEK_END);
  if (size < 0) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));

  // Takes one whole line (without its newline): false once the list is full.
  auto take = [&](std::string_view line, off_t ends_at) -> Result<bool> {
    // The check is made on whole lines, not on chunks, because a chunk may begin in the middle of
    // a multi-byte character.
    if (!utils::is_valid_utf8(line))
      return fail(fmt::format("duty log is not UTF-8: invalid bytes in the line that ends at byte {}", ends_at));
    const std::string_view trimmed = utils::trim_whitespace(line);
    nlohmann::ordered_json entry = nlohmann::ordered_json::parse(trimmed, nullptr, false);
    // Returning true means carry on. This also covers the empty piece after the file's final
    // newline, which does not parse and so uses up none of the limit.
    if (entry.is_discarded()) return true;
    if (account) {
      // An entry that is not an object, or whose mailbox is missing or not a string, cannot belong
      // to the account and is skipped. Without an account filter such entries are kept.
      const auto mailbox = entry.is_object() ? entry.find("mailbox") : entry.end();
      if (mailbox == entry.end() || !mailbox->is_string() || mailbox->get_ref<const std::string&>() != *account)
        return true;
    }
    out.push_back(std::move(entry));
    return out.size() < wanted;
  };

  // Walks back chunk by chunk; `tail` holds the start of the line cut by the last chunk's start.
  std::string tail;
  off_t at = size;
  while (at > 0) {
    // For a file of 150000 bytes the chunks begin at 84464, 18928 and 0; the last one is shorter
    // than kChunk.
    const off_t begin = at > static_cast<off_t>(kChunk) ? at - static_cast<off_t>(kChunk) : 0;
    std::string chunk(static_cast<std::size_t>(at - begin), '\0');
    std::size_t got = 0;
    // pread may return fewer bytes than asked for or be interrupted by a signal, so it is repeated
    // until the chunk is full or the file ends.
    while (got < chunk.size()) {
      const ssize_t n = ::pread(fd.get(), chunk.data() + got, chunk.size() - got, begin + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(fmt::format("cannot read {}: {}", path.string(), std::strerror(errno)));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    chunk.resize(got);
    // The cut line's remainder goes behind the earlier bytes, which makes that line whole again
    // before the search for newlines.
    chunk += tail;
    const off_t chunk_end = begin + static_cast<off_t>(chunk.size());
    std::size_t end = chunk.size();
    for (;;) {
      // The search runs backwards, so the newest line comes first. The test for 0 keeps end - 1
      // from wrapping around when the chunk begins with a newline.
      const std::size_t nl = end == 0 ? std::string::npos : chunk.rfind('\n', end - 1);
      if (nl == std::string::npos) break;
      Result<bool> more = take(std::string_view(chunk).substr(nl + 1, end - nl - 1),
                               chunk_end - static_cast<off_t>(chunk.size() - end));
      if (!more) return fail(more.error());
      if (!*more) return out;
      end = nl;
    }
    // The bytes before the first newline may be only the end of a line, so they wait for the next
    // chunk. A line longer than a chunk grows here over several rounds.
    tail = chunk.substr(0, end);
    at = begin;
  }
  // The file's first line has no newline before it, so the loop never hands it over; it is taken
  // here.
  if (Result<bool> more = take(tail, static_cast<off_t>(tail.size())); !more) return fail(more.error());
  return out;
}

std::optional<DutySessionOutcome> read_session_duty_outcome(const fs::path& session) {
  std::optional<DutySessionOutcome> found;
  for (const chat_store::ActionLogEvent& event : chat_store::load_action_log(session))
    if (const auto* outcome = std::get_if<chat_store::DutyOutcome>(&event))
      found = DutySessionOutcome{outcome->verdict, outcome->statement};
  return found;
}

Result<std::optional<DutySessionOutcome>> read_duty_outcome(const layout::DataDir& data, const std::string& session_id,
                                                            const std::string& agent) {
  Result<std::string> checked = agents::validate_agent_reference(agent);
  if (!checked) return fail(checked.error());
  // The id becomes part of a folder path below, so it is refused before any path is built from it.
  if (!chat_store::is_plain_session_id(session_id)) return fail("session_id must be a single plain path component.");
  std::optional<fs::path> dir = chat_store::resolve_session_dir(data, session_id);
  if (!dir) dir = chat_store::session_dir(data, agent, session_id);
  // A folder that fails the check is answered as no outcome, not as an error.
  if (Status st = chat_store::check_session_folder(data, *dir); !st) return std::optional<DutySessionOutcome>{};
  return read_session_duty_outcome(*dir);
}

}  // namespace quillmere::mail_duty
