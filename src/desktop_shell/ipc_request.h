// IPC calls from pages: fetch(POST) to ipc://localhost/<percent-encoded command name>, the keyed
// arguments as the JSON body (or raw bytes, marked "raw=1" in the query), and the ids of the
// channels the call carries as "channels=<id>,<id>" in the query.
//
// Only the application's own top-level pages may call: the request must come from one of the
// shell's own web views, that view must show a page of the application scheme, and the request's
// Origin must be the application's origin. Remote pages and frames of other origins never reach a
// command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "utils/result.h"

namespace quillmere::desktop_shell {

inline constexpr std::string_view kIpcScheme = "ipc";

struct IpcTarget {
  std::string command;                  // as the page named it, decoded
  std::vector<app::ChannelId> channels; // channel ids the call carries
  bool raw_bytes = false;
  std::uint64_t call = 0;               // the page's number for the call ("call=<n>"); 0: none
};

// The bridge's own requests, which no command can be named (command names have no "__" prefix):
// "__bridge_abort?call=<n>" stops the page's call n; "__bridge_close?channels=<id>" mutes the
// page's channels.
inline constexpr std::string_view kBridgeAbort = "__bridge_abort";
inline constexpr std::string_view kBridgeClose = "__bridge_close";

// Parses "ipc://localhost/<command>?channels=..&raw=1&call=<n>". Unknown query keys are ignored. The command
// may be empty (it is then unknown, like any name no command has).
Result<IpcTarget> parse_ipc_uri(std::string_view uri);

enum class CallerVerdict { Accepted, UnknownView, NotAppPage, ForeignOrigin };

// `origin`: the request's Origin header (nullopt when absent); `view_is_ours`: the request came
// from a web view the shell created; `view_uri`: the page that view shows.
CallerVerdict check_ipc_caller(std::optional<std::string_view> origin, bool view_is_ours, std::string_view view_uri);

// The error text a refused caller receives.
std::string refusal_message(CallerVerdict verdict);

// True for a page of the application scheme ("qm://localhost/...").
bool is_app_page(std::string_view uri);

// Keys typed into a terminal take a shorter way than a fetch: a message handler that only a script
// of the shell's own, run in a script world of its own in the top frame of an application page,
// can reach (the page's scripts and frames cannot). The page hands that script its keys with
// window.postMessage; the script takes them only from the top document itself.
inline constexpr std::string_view kKeyWorld = "quillmere-keys";
inline constexpr std::string_view kKeyHandler = "terminalKeys";
// Longer input (a paste) goes through the ordinary command call.
inline constexpr std::size_t kKeyMessageMaxBytes = 4096;

struct KeyMessage {
  std::uint32_t id = 0;  // the terminal session
  std::string data;      // what was typed
};

// The handler's message as JSON text: {"id": <session id>, "data": <non-empty text of at most
// kKeyMessageMaxBytes bytes>} and nothing else.
Result<KeyMessage> parse_key_message(std::string_view json_text);

// The script run in the key world: it passes the page's {kind: "qm-key", seq, id, data} messages
// posted by the top document to itself to the handler, and posts the answers back
// ({kind: "qm-key-answer", seq, ok, value}); it answers {kind: "qm-key-hello"} with
// {kind: "qm-key-ready"}.
std::string_view key_world_script();

}  // namespace quillmere::desktop_shell
