// The companion app window's control port (a TCP port of 127.0.0.1) and its control key file.
// The live bridge opens the port itself only to see whether the window is there (a connection
// that sends nothing) and to ask a window it started to quit (one line, the quit frame).
//
// Any local program may listen on a port, so the control key is never sent to a listener that has
// not first shown it knows the key: the bridge sends a fresh random challenge and the listener
// answers with the HMAC-SHA-256 of it under the key. Only then does the key go out.
//
// Every call here blocks for a bounded time; run them off the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "mcp_host/profiles.h"
#include "mcp_host/tool_result.h"

namespace quillmere::mcp_host {

// The bound of one connection attempt to the port.
inline constexpr std::chrono::milliseconds kProbeTimeout{200};
// How long an answer on the port is awaited.
inline constexpr std::chrono::milliseconds kReplyTimeout{2'000};

// True when a connection to 127.0.0.1:port is made within kProbeTimeout; it is closed at once.
bool port_open_probe(std::uint16_t port);
// The same question, asked where it means "does the app window still run".
bool window_alive(std::uint16_t port);
// Probes every 100 ms until the port answers; Spawn "the app never opened its control port
// 127.0.0.1:{port} within {N}s" once the time-out has passed after a failed probe.
McpResult<void> wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

// HOME, else "/".
std::filesystem::path home_dir();
// {XDG_CONFIG_HOME, or home/.config}/{config folder}/control-key.local-{port}.
std::filesystem::path key_file_path(const TesselProfile& profile, std::uint16_t port);
// Waits, polling every 100 ms, until the path exists (it may still be empty then).
McpResult<void> wait_for_key_file(const std::filesystem::path& path, std::chrono::milliseconds timeout);

// {"id":1,{key member}"method":"app.quit"} and a line feed; `key_member` is empty or
// "\"key\":\"...\"," (the key as a JSON string and a trailing comma).
std::string quit_frame_line(std::string_view key_member);

// The challenge line the bridge sends and the proof a listener that holds `key` answers with:
// {"id":0,"method":"app.challenge","nonce":"<hex>"} and {"id":0,"result":{"proof":"<hex>"}},
// the proof being the lower-case hexadecimal HMAC-SHA-256 of the nonce text under the key.
std::string challenge_line(std::string_view nonce);
std::string control_key_proof(std::string_view key, std::string_view nonce);

// For a profile with a control key: connects, sends a challenge and checks the listener's proof,
// sending nothing else. Succeeds at once for a profile without one.
McpResult<void> verify_control_listener(const TesselProfile& profile, std::uint16_t port);

// Sends the quit frame (after the listener proved the key, for a profile with one), waits up to
// kReplyTimeout for any answer, which is not looked at, and closes. Success says only that the
// frame was offered; the caller watches the port to see the window go.
McpResult<void> quit_via_control_protocol(const TesselProfile& profile, std::uint16_t port);
McpResult<void> graceful_quit(const TesselProfile& profile, std::uint16_t port);

// Sends `signal` to that one process; "kill({pid}, {signal}) failed" when the system refuses.
Status nix_kill(std::int32_t pid, std::int32_t signal);

}  // namespace quillmere::mcp_host
