/*
 * Turns an IPC address into a command name with its options, and decides whether the caller may
 * use it. The parser works on views into the address and copies out what it keeps; any malformed
 * number rejects the whole request. The caller check is separate and uses no parsed data, and its
 * verdict maps to the text sent back.
 */
#include "desktop_shell/ipc_request.h"

#include <charconv>

#include "desktop_shell/app_scheme.h"
#include "desktop_shell/scheme_request.h"

namespace quillmere::desktop_shell {

Result<IpcTarget> parse_ipc_uri(std::string_view uri) {
  auto parts = split_uri(uri);
  if (!parts) return fail(parts.error());
  if (parts->scheme != kIpcScheme || parts->host != "localhost") return fail("not an IPC request");
  std::string_view encoded = parts->path;
  encoded.remove_prefix(1);  // the leading "/"
  auto command = percent_decode(encoded);
  if (!command) return fail(command.error());
  // An empty name is a name like any other that no command has: the dispatcher refuses it and
  // the page gets "Command  not found".
  IpcTarget target;
  target.command = std::move(*command);
  std::string_view query = parts->query;
  // Each turn cuts one pair off the front: "channels=3,5&raw=1" gives "channels=3,5", then
  // "raw=1". Values are not percent-decoded, and a repeated "raw" or "call" overwrites the earlier
  // one.
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    std::size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (key == "raw") {
      target.raw_bytes = value == "1";
    } else if (key == "call") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), target.call);
      // from_chars succeeds on a numeric prefix, so "12x" is caught by the end test; a number too
      // large for the type sets ec.
      if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
        return fail("invalid call number in the IPC request");
      }
    } else if (key == "channels") {
      // "3,5" adds 3, then 5, keeping order and duplicates. An empty list adds nothing, but a gap
      // as in "3,,5" is an error.
      while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view id_text = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        app::ChannelId id = 0;
        auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
        if (ec != std::errc() || end != id_text.data() + id_text.size() || id_text.empty()) {
          return fail("invalid channel id in the IPC request");
        }
        target.channels.push_back(id);
      }
    }
  }
  return target;
}

bool is_app_page(std::string_view uri) {
  return uri.starts_with(kAppOrigin) && uri.size() > kAppOrigin.size() && uri[kAppOrigin.size()] == '/';
}

// The first failed check decides the verdict. A missing Origin header is refused just like a
// different one.
CallerVerdict check_ipc_caller(std::optional<std::string_view> origin, bool view_is_ours, std::string_view view_uri) {
  if (!view_is_ours) return CallerVerdict::UnknownView;
  if (!is_app_page(view_uri)) return CallerVerdict::NotAppPage;
  if (!origin || *origin != kAppOrigin) return CallerVerdict::ForeignOrigin;
  return CallerVerdict::Accepted;
}

std::string refusal_message(CallerVerdict verdict) {
  switch (verdict) {
    case CallerVerdict::Accepted: return {};
    case CallerVerdict::UnknownView: return "IPC refused: the request does not come from a window of the application";
    case CallerVerdict::NotAppPage: return "IPC refused: the calling window does not show a page of the application";
    case CallerVerdict::ForeignOrigin: return "IPC refused: the request does not come from the application's origin";
  }
  // Reached only if the value is none of the enumerators, so such a verdict still yields a refusal
  // text.
  return "IPC refused";
}

}  // namespace quillmere::desktop_shell
