// An agent working its interactive shells like a person at a terminal: typing keys, reading the
// cleaned screen (escape sequences replayed away, the last 4000 bytes), waiting for a command to
// finish, listing and stopping its shells. An agent reaches only the shells it owns; the user's
// terminals have no owner and are never reachable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "terminal/pty_registry.h"

namespace quillmere::terminal {

struct SessionPeek {
  std::string screen_tail;
  std::string command;
  std::optional<std::string> cwd;
  std::uint64_t output_cursor = 0;
  bool prompt_detected = false;
  bool echo_pending = false;
};

// The agent's shells {pty_id, type, command, cwd, cols, rows, age_ms}, the newest first.
nlohmann::json list_pty_sessions(PtyRegistry& state, const std::string& agent);
// The named shell when the agent owns it, else its only shell.
Result<std::uint32_t> resolve_agent_session(PtyRegistry& state, const std::string& agent,
                                            std::optional<std::uint32_t> id);
Result<nlohmann::json> shell_send_keys(PtyRegistry& state, const std::string& agent, std::uint32_t id,
                                       std::string_view keys);
// With a wait budget (capped at 60 s) it waits for the command to complete, go quiet, run out of
// budget or exit.
Result<nlohmann::json> shell_read_screen(PtyRegistry& state, const std::string& agent, std::optional<std::uint32_t> id,
                                         std::uint64_t wait_ms);
// Kills the shell's whole process group; the session goes when its reader sees the end.
Result<nlohmann::json> shell_stop_session(PtyRegistry& state, const std::string& agent, std::uint32_t id);
Result<SessionPeek> peek_session_screen(PtyRegistry& state, const std::string& agent, std::uint32_t id);
std::optional<std::uint64_t> session_output_cursor(PtyRegistry& state, std::uint32_t id);

// The raw bytes replayed on a grid of lines: control sequences dropped, CR returning to the
// line's start, LF starting a new line.
std::string strip_ansi(std::string_view bytes);
// The last 4000 bytes, starting at a whole character.
std::string screen_tail_of(std::string_view text);
bool detect_prompt(std::string_view screen);
bool ends_like_a_shell_prompt(std::string_view text);
bool screen_carries_prompt(std::string_view screen);

}  // namespace quillmere::terminal
