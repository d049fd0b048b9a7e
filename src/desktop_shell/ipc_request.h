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

}  // namespace quillmere::desktop_shell
