/*
 * Lets an agent list, type into, read and stop its shells; each call finds the session in the
 * shared registry under its mutex and checks the owner. Output arrives on another thread, so
 * progress is judged by repeated looks: strip_ansi turns the raw bytes into text, detect_prompt
 * decides whether that text waits for input, and a growing byte count shows activity. Sending a
 * line sets echo_pending, and a waiting read believes no prompt until new output has cleared it.
 * Sleeps happen with the mutex free, so a session can vanish between two looks and is found by id
 * again.
 */
#include "terminal/agent_shell.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "child_process/spawn.h"
#include "codec/utf8.h"
#include "utils/utf8.h"

namespace quillmere::terminal {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Advice for the note field of a shell_read_screen reply; the session's state picks one of the
// first three, and the way a wait ended can replace it.
constexpr std::string_view kNotePrompt = "the session is IDLE at a prompt: your next shell_send runs immediately";
constexpr std::string_view kNoteRunning =
    "output is mid-flight: read again after a moment; output_cursor tells you if anything is new";
constexpr std::string_view kNoteStarting = "the session is still booting (first prompt not yet seen)";
constexpr std::string_view kNoteQuiet =
    "the session went quiet while still running: it may be waiting for INPUT: read the tail; answer it with "
    "shell_send, or re-issue the waiting read if it is still working";
constexpr std::string_view kNoteTimeout =
    "the wait budget expired while the command was still producing output: re-issue the waiting read (each call "
    "covers up to 60s), or check the tail";
constexpr std::string_view kNoteExited =
    "the session EXITED during the wait: the command is done; its terminal card carries the final state";

// Whether the session is one of the agent's shells. A user terminal belongs to no agent, also not
// to a call that names none (whose agent is the empty text, like a user terminal's owner).
bool agent_owns(const PtySession& s, const std::string& agent) {
  return !s.is_user_terminal() && s.owner_agent == agent;
}

// The session when it exists and the agent owns it (the registry is locked by the caller).
Result<PtySession*> owned(PtyRegistry& locked, const std::string& agent, std::uint32_t id) {
  auto it = locked.sessions.find(id);
  if (it == locked.sessions.end())
    return fail(fmt::format("no such interactive shell: {} (unknown or already ended)", id));
  if (!agent_owns(*it->second, agent))
    return fail(fmt::format("interactive shell {} does not belong to agent '{}': refusing", id, agent));
  // The pointer holds only while the caller keeps the registry mutex, since the reader thread
  // erases the session under that same mutex.
  return it->second.get();
}

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Code points of UTF-8 text (valid, as utf8_lossy gives it).
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and the mask in the next line keeps its payload bits: U+203A
    // is E2 80 BA, so the length is 3, E2 & 0F is 2, and two rounds of shifting in six bits give
    // 0x80 and then 0x203A.
    const int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    char32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool ends_with_char(std::string_view s, std::string_view ch) { return s.ends_with(ch); }

nlohmann::json opt_json(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); }

}  // namespace

// Only the last line is ever written to, as cursor-moving sequences are skipped and not obeyed.
// "50%", CR, "100%" comes out as "100%", while "hello", CR, "Hi" leaves "Hillo", because CR moves
// the column but erases nothing.
std::string strip_ansi(std::string_view bytes) {
  const std::vector<char32_t> in = decode(utils::utf8_lossy(bytes));
  std::vector<std::vector<char32_t>> lines(1);
  std::size_t col = 0;
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = in[i];
    if (c == 0x1B) {
      // The input can end in the middle of a sequence; a lone ESC stops the replay here, and the
      // loops below run out at n, so an unfinished sequence leaves no text behind.
      if (i + 1 >= n) break;
      const char32_t next = in[++i];
      if (next == '[') {
        // Parameters are passed over up to the final byte in @ to ~; for ESC [ 1 ; 3 1 m the loop
        // stops on the m, and the outer loop's step moves past it.
        while (++i < n && !(in[i] >= '@' && in[i] <= '~')) {
        }
      } else if (next == ']') {
        while (++i < n) {
          if (in[i] == 0x07) break;
          if (in[i] == 0x1B) {
            if (i + 1 < n && in[i + 1] == '\\') {
              ++i;
              break;
            }
          }
        }
      } else if (next >= ' ' && next <= '/') {
        ++i;  // the character after the intermediate one
      }
      continue;
    }
    auto& line = lines.back();
    if (c == '\t') {
      line.push_back('\t');
      ++col;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (c < 0x20 || c == 0x7F) {
      // other control characters are dropped
    } else {
      if (col < line.size()) line[col] = c;
      else line.push_back(c);
      ++col;
    }
  }
  std::string out;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    if (l) out += '\n';
    for (char32_t c : lines[l]) codec::append_utf8(out, c);
  }
  return out;
}

std::string screen_tail_of(std::string_view text) {
  if (text.size() <= 4000) return std::string(text);
  // The cut may fall inside a character: with 4001 bytes the start is 1, and if byte 1 is a
  // continuation byte (10xxxxxx) the start moves to 2 and 3999 bytes are returned.
  std::size_t start = text.size() - 4000;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return std::string(text.substr(start));
}

// Expects trimmed text: a prompt with its usual space after the "$" would not match.
bool ends_like_a_shell_prompt(std::string_view text) { return text.ends_with('$') || text.ends_with('#'); }

// Judges the last line that is not blank by its text alone, so an output line that happens to end
// in a colon counts as a prompt too. A blank screen gives false.
bool detect_prompt(std::string_view screen) {
  std::string_view last;
  for (std::string_view line : lines_of(screen)) {
    if (!trim(line).empty()) last = trim(line);
  }
  for (std::string_view end : {":", "?", "\u203A", "\u276F"})
    if (ends_with_char(last, end)) return true;
  for (std::string_view mark : {"Y/n", "y/N", "(y/n)", "(Y/n)"})
    if (last.find(mark) != std::string_view::npos) return true;
  for (std::string_view start : {"\u25C6", "\u25C7", "\u25CF", "\u2502", "\u276F"})
    if (last.starts_with(start)) return true;
  return ends_like_a_shell_prompt(last);
}

// A match on any line is enough, unlike in detect_prompt, and it may lie inside the line:
// "me@box:~$ make" counts though a command follows the prompt. shell_read_screen uses this to tell
// that a shell has finished booting even while a command runs.
bool screen_carries_prompt(std::string_view screen) {
  for (std::string_view line : lines_of(screen)) {
    std::string_view t = trim(line);
    if (t.empty()) continue;
    if (ends_like_a_shell_prompt(t) || t.find("$ ") != std::string_view::npos || t.find("# ") != std::string_view::npos)
      return true;
  }
  return false;
}

nlohmann::json list_pty_sessions(PtyRegistry& state, const std::string& agent) {
  struct Row {
    Clock::time_point started;
    nlohmann::json json;
  };
  std::vector<Row> rows;
  {
    std::lock_guard lock(state.mutex);
    for (const auto& [id, s] : state.sessions) {
      if (!agent_owns(*s, agent)) continue;
      const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s->started_at).count();
      rows.push_back({s->started_at,
                      {{"pty_id", id},
                       {"type", "interactive"},
                       {"command", s->spawn_command},
                       {"cwd", opt_json(s->cwd)},
                       {"cols", s->cols},
                       {"rows", s->rows},
                       {"age_ms", age}}});
    }
  }
  // The newest first (by the start itself, finer than the milliseconds shown).
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.started > b.started; });
  nlohmann::json list = nlohmann::json::array();
  for (Row& r : rows) list.push_back(std::move(r.json));
  return list;
}

Result<std::uint32_t> resolve_agent_session(PtyRegistry& state, const std::string& agent,
                                            std::optional<std::uint32_t> id) {
  std::lock_guard lock(state.mutex);
  if (id) {
    auto s = owned(state, agent, *id);
    if (!s) return fail(s.error());
    return *id;
  }
  std::vector<std::uint32_t> ids;
  for (const auto& [sid, s] : state.sessions)
    if (agent_owns(*s, agent)) ids.push_back(sid);  // the map is ordered by id
  if (ids.empty()) return fail("no live interactive shell for this agent — spawn one with shell_run_interactive first");
  if (ids.size() > 1)
    return fail(fmt::format("several live interactive shells ({}) — pass the pty_id (see shell_list)", fmt::join(ids, ", ")));
  return ids.front();
}

// Counts the bytes received so far, not those still kept, so two equal values mean no output in
// between. It checks no owner; shell_send_keys has done that before calling it.
std::optional<std::uint64_t> session_output_cursor(PtyRegistry& state, std::uint32_t id) {
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(id);
  if (it == state.sessions.end()) return std::nullopt;
  return it->second->total_bytes.load();
}

Result<nlohmann::json> shell_send_keys(PtyRegistry& state, const std::string& agent, std::uint32_t id,
                                       std::string_view keys) {
  if (keys.empty()) return fail("no keystrokes given (data is empty)");
  const bool enter = keys.ends_with('\n');
  bool at_prompt = false;
  {
    std::lock_guard lock(state.mutex);
    auto s = owned(state, agent, id);
    if (!s) return fail(s.error());
    if (enter) at_prompt = detect_prompt(strip_ansi((*s)->ring()));
  }
  if (enter && at_prompt) {
    // Let a prompt that is still being painted settle, so the keys do not interleave with it.
    const auto start = Clock::now();
    std::optional<std::uint64_t> last = session_output_cursor(state, id);
    // Samples the byte count every 50 ms for about 150 ms at most: counts of 100, 120, 120 end the
    // wait after the second sleep. A session that ends meanwhile also breaks the loop, and the
    // lookup below then reports it.
    while (last && Clock::now() - start < 150ms) {
      std::this_thread::sleep_for(50ms);
      std::optional<std::uint64_t> now = session_output_cursor(state, id);
      if (!now || *now == *last) break;
      last = now;
    }
  }
  // The flags are set before the keys go out, so the echo they cause clears them; the keys are
  // handed to the terminal's input outside the registry lock (pty_registry.h).
  std::shared_ptr<PtyInput> input;
  {
    std::lock_guard lock(state.mutex);
    auto s = owned(state, agent, id);
    if (!s) return fail(s.error());
    PtySession& session = **s;
    auto in = session_input(session);
    if (!in) return fail(fmt::format("write failed: {}", in.error()));
    input = std::move(*in);
    session.quiet_reported = false;
    // Until output arrives, the old prompt is still the last line on the screen; without this flag
    // a read right after the send would take it for the command's completion.
    session.echo_pending = enter;
    if (enter) {
      // Only the first line is kept as the command: "make\nls\n" becomes "make …", and a bare
      // Enter leaves it empty.
      std::string_view rest = keys;
      while (rest.ends_with('\n')) rest.remove_suffix(1);
      const std::size_t nl = rest.find('\n');
      std::string row(rest.substr(0, nl));
      if (nl != std::string_view::npos) row += " \u2026";
      // Taken inside the registry mutex, the same order as in peek_session_screen and
      // shell_read_screen; the reverse order elsewhere could deadlock.
      std::lock_guard cmd(session.command_mutex);
      session.current_command = std::move(row);
    }
  }
  if (Status st = input->submit(keys); !st) return fail(fmt::format("write failed: {}", st.error()));
  return nlohmann::json{{"pty_id", id}, {"sent", true}, {"bytes", keys.size()}, {"echo_pending", enter}};
}

// Leaves read_cursor, prompt_seen and quiet_reported untouched, so polling with it does not change
// what the agent's next read counts as new. The values are taken under one lock and belong
// together.
Result<SessionPeek> peek_session_screen(PtyRegistry& state, const std::string& agent, std::uint32_t id) {
  std::lock_guard lock(state.mutex);
  auto s = owned(state, agent, id);
  if (!s) return fail(s.error());
  PtySession& session = **s;
  const std::string clean = strip_ansi(session.ring());
  SessionPeek peek;
  peek.prompt_detected = detect_prompt(clean);
  {
    std::lock_guard cmd(session.command_mutex);
    peek.command = session.current_command;
  }
  peek.cwd = session.cwd;
  peek.output_cursor = session.total_bytes;
  peek.echo_pending = session.echo_pending;
  peek.screen_tail = screen_tail_of(clean);
  return peek;
}

Result<nlohmann::json> shell_read_screen(PtyRegistry& state, const std::string& agent, std::optional<std::uint32_t> id,
                                         std::uint64_t wait_ms) {
  const auto budget = std::chrono::milliseconds(std::min<std::uint64_t>(wait_ms, 60000));
  auto resolved = resolve_agent_session(state, agent, id);
  if (!resolved) return fail(resolved.error());
  const std::uint32_t pty = *resolved;

  std::optional<std::string_view> reason;
  if (budget.count() > 0) {
    const auto deadline = Clock::now() + budget;
    auto first = peek_session_screen(state, agent, pty);
    if (!first) return fail(first.error());
    const std::uint64_t start_cursor = first->output_cursor;
    SessionPeek last = *first;
    std::optional<Clock::time_point> quiet_since;
    if (first->prompt_detected && !first->echo_pending) reason = "completed";
    while (!reason) {
      if (Clock::now() >= deadline) {
        reason = "timeout";
        break;
      }
      std::this_thread::sleep_for(50ms);
      auto snap = peek_session_screen(state, agent, pty);
      if (!snap) {
        // The session left the registry during the wait, so the reply is built from the last peek.
        // new_bytes counts from the wait's start here, as the session's own read_cursor is gone
        // with it.
        return nlohmann::json{{"pty_id", pty},
                              {"state", "exited"},
                              {"command", last.command},
                              {"cwd", opt_json(last.cwd)},
                              {"output_cursor", last.output_cursor},
                              {"new_bytes", last.output_cursor > start_cursor ? last.output_cursor - start_cursor : 0},
                              {"screen_tail", std::string(trim(last.screen_tail))},
                              {"prompt_detected", false},
                              {"wait_ended", "exit"},
                              {"note", kNoteExited}};
      }
      if (snap->prompt_detected && !snap->echo_pending) {
        reason = "completed";
        break;
      }
      if (snap->output_cursor == last.output_cursor) {
        if (!quiet_since) quiet_since = Clock::now();
        if (Clock::now() - *quiet_since >= 1000ms) {
          // The exchange lets one wait per silent spell report quiet; later waits go on until a
          // prompt, the exit or the deadline, unless output or a send resets the flag. The default
          // of true keeps a session that has just vanished from being called quiet, and the next
          // peek reports its exit.
          bool already = true;
          {
            std::lock_guard lock(state.mutex);
            auto it = state.sessions.find(pty);
            if (it != state.sessions.end()) already = it->second->quiet_reported.exchange(true);
          }
          if (!already) {
            reason = "quiet";
            break;
          }
        }
      } else {
        quiet_since.reset();
      }
      last = std::move(*snap);
    }
  }

  std::lock_guard lock(state.mutex);
  auto s = owned(state, agent, pty);
  if (!s) return fail(s.error());
  PtySession& session = **s;
  const std::string clean = strip_ansi(session.ring());
  const bool prompt = detect_prompt(clean);
  // Nothing here resets the flag, so a booted shell does not fall back to "starting" when a long
  // output pushes its prompts off the screen.
  if (prompt || screen_carries_prompt(clean)) session.prompt_seen = true;
  const std::string_view st = !session.prompt_seen ? "starting" : prompt ? "prompt" : "running";
  const std::uint64_t cursor = session.total_bytes;
  // Moves the read mark and yields the old one: with 1200 before and 1500 now, new_bytes is 300.
  // That counts from the last finished read, not from the start of this wait.
  const std::uint64_t previous = session.read_cursor.exchange(cursor);
  std::string command;
  {
    std::lock_guard cmd(session.command_mutex);
    command = session.current_command;
  }
  std::string_view note = st == "starting" ? kNoteStarting : st == "prompt" ? kNotePrompt : kNoteRunning;
  if (reason == "quiet") note = kNoteQuiet;
  if (reason == "timeout") note = kNoteTimeout;
  nlohmann::json out{{"pty_id", pty},
                     {"state", st},
                     {"command", command},
                     {"cwd", opt_json(session.cwd)},
                     {"output_cursor", cursor},
                     {"new_bytes", cursor - previous},
                     {"screen_tail", std::string(trim(screen_tail_of(clean)))},
                     {"prompt_detected", prompt},
                     {"note", note}};
  if (reason) out["wait_ended"] = *reason;
  return out;
}

Result<nlohmann::json> shell_stop_session(PtyRegistry& state, const std::string& agent, std::uint32_t id) {
  std::lock_guard lock(state.mutex);
  auto s = owned(state, agent, id);
  if (!s) return fail(s.error());
  // A negative pid addresses a group, and -1 would reach every process the user may signal, hence
  // the bound. Once collected is set, the reader may have reaped the child, and its number may
  // belong to another process.
  if ((*s)->pid > 1 && !(*s)->collected) {
    ::kill(-static_cast<pid_t>((*s)->pid), SIGKILL);
    // Jobs the shell put into groups of their own are missed by the group signal; this finds them
    // by session.
    kill_terminal_session(static_cast<pid_t>((*s)->pid));
  }
  return nlohmann::json{{"pty_id", id},
                        {"stopped", true},
                        {"note", "the whole process group was killed — the terminal card shows the session as ended"}};
}

}  // namespace quillmere::terminal
