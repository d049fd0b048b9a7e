// The mail bridge: a WebSocket server on 127.0.0.1 that the program's mail add-on joins.
//
// The add-on's first frame is its hello {"type":"hello","token":…,"tb_version":…,"accounts":…};
// a connection whose hello is missing (15 s), malformed or carries another token than the
// install's is dropped without touching the link. The last accepted hello is the linked peer; a
// newer one takes over and the older connection ends silently. Over the link, command() sends
// {"cmd","id","params","type":"cmd"} and waits for the add-on's {"type":"result","id",…} (30 s);
// {"type":"event"} frames go to an in-memory ring (100 per event name) and on to the page as
// `thunderbird-mail-event` (new mail with its senders as the user's contacts know them); `ka` frames and pings keep the link alive, 90 s of silence end it.
// The link state goes to the page as `thunderbird-bridge-state`, and every hello's accounts are
// written to <data>/thunderbird_accounts_state.json, which outlives the link.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"

namespace quillmere::mail_bridge {

inline constexpr std::uint16_t kBridgePort = 47811;
inline constexpr std::size_t kEventRingPerName = 100;
// The add-on's event for arriving mail; each of its messages reaches the page with its
// `sender_address` and `known_sender` (identity/known_sender.h) added.
inline constexpr std::string_view kNewMailEvent = "new-mail";

inline constexpr std::string_view kNotLinked =
    "Thunderbird is not linked \xE2\x80\x94 the bridge extension is not connected (Thunderbird is likely closed). "
    "Launch Thunderbird via the Desktop Assistant (launch_app, app_id \"thunderbird\"), wait a few seconds for "
    "the link, then RETRY this same call.";
inline constexpr std::string_view kDisconnected = "Thunderbird disconnected mid-command";

struct BridgeOptions {
  std::uint16_t port = kBridgePort;  // 0: a free port (tests), see port()
  // The install's token, asked at every hello; none refuses every peer.
  std::function<std::optional<std::string>()> token;
  std::chrono::milliseconds hello_timeout{15'000};
  std::chrono::milliseconds command_timeout{30'000};
  std::chrono::milliseconds dead_peer_after{90'000};
};

// Starts the server (on its own threads) and returns; only the first call after start-up or
// after stop() does anything. A port that cannot be bound leaves the bridge off (listening()
// says why).
void start(app::AppHandlePtr app, BridgeOptions options);
// Stops the server and every connection, failing the commands still waiting (exit, tests).
void stop();
// The listening port; 0 while off.
std::uint16_t port();
// The listening port, or why the bridge is off (the bind failure); the caller logs it.
Result<std::uint16_t> listening();

// Sends one command to the linked add-on and waits for its answer: the result's `data`, or an
// error text (kNotLinked, kDisconnected, the time-out text, the add-on's own error).
Result<nlohmann::json> command(std::string_view cmd, const nlohmann::json& params);

// How a failed command ended: the frame was never queued (not linked), or it may have reached
// the add-on (a time-out or a drop afterwards), or the add-on answered with an error.
enum class CommandFailure { kNotSent, kMaybeDelivered, kAnswered };
struct CommandError {
  CommandFailure failure;
  std::string text;
};
std::expected<nlohmann::json, CommandError> command_detailed(std::string_view cmd, const nlohmann::json& params);

// Parses one frame the add-on sent, taking `text` (left empty). An attachment's Base64 text (a
// result's data.content_base64, a plain string without escapes) is moved out of the frame text
// as it is, without a JSON pass over it and without a copy; the rest of the frame is parsed as
// usual. A frame that is not JSON is discarded (is_discarded()).
nlohmann::json parse_frame(std::string& text);

bool is_connected();
// {"connected":false}, or {"accounts","connected":true,"tb_version"} while linked.
nlohmann::json hello_snapshot();
// {"events":[{"at","event","payload"}…]} of every name, by arrival time.
nlohmann::json recent_events();
void store_event_ring(const std::string& event, const nlohmann::json& payload);

// The accounts of the last hello from <data>/thunderbird_accounts_state.json; null when there
// is none or it does not parse.
nlohmann::json last_known_accounts();
void persist_accounts_state(const nlohmann::json& accounts);

}  // namespace quillmere::mail_bridge
