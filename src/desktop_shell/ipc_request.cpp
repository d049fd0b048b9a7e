#include "desktop_shell/ipc_request.h"

#include <charconv>

#include <nlohmann/json.hpp>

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
      if (ec != std::errc() || end != value.data() + value.size() || value.empty()) {
        return fail("invalid call number in the IPC request");
      }
    } else if (key == "channels") {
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
  return "IPC refused";
}

Result<KeyMessage> parse_key_message(std::string_view json_text) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("a terminal key message is a JSON object");
  if (parsed.size() != 2 || !parsed.contains("id") || !parsed.contains("data")) {
    return fail("a terminal key message has the keys id and data only");
  }
  const auto& id = parsed["id"];
  const auto& data = parsed["data"];
  // A number from the page arrives as a double: only a whole number in the 32-bit range is an id.
  std::uint32_t session = 0;
  if (id.is_number_unsigned() && id.get<std::uint64_t>() <= 0xFFFFFFFFull) {
    session = static_cast<std::uint32_t>(id.get<std::uint64_t>());
  } else if (id.is_number_float() && id.get<double>() >= 0 && id.get<double>() <= 4294967295.0 &&
             id.get<double>() == static_cast<double>(static_cast<std::uint64_t>(id.get<double>()))) {
    session = static_cast<std::uint32_t>(id.get<double>());
  } else {
    return fail("a terminal key message's id is a session number");
  }
  if (!data.is_string() || data.get_ref<const std::string&>().empty()) {
    return fail("a terminal key message's data is a non-empty text");
  }
  if (data.get_ref<const std::string&>().size() > kKeyMessageMaxBytes) {
    return fail("a terminal key message carries at most " + std::to_string(kKeyMessageMaxBytes) + " bytes");
  }
  return KeyMessage{session, data.get<std::string>()};
}

std::string_view key_world_script() {
  // The page's messages are taken only when the top document posted them to itself (a frame's
  // window is another source) from the application's origin.
  static constexpr std::string_view script = R"js((function () {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.terminalKeys;
  if (!handler || window.top !== window || window.location.origin !== 'qm://localhost') return;
  const answer = (seq, ok, value) =>
    window.postMessage({kind: 'qm-key-answer', seq, ok, value}, 'qm://localhost');
  window.addEventListener('message', (event) => {
    if (event.source !== window || event.origin !== 'qm://localhost') return;
    const m = event.data;
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'qm-key-hello') {
      window.postMessage({kind: 'qm-key-ready'}, 'qm://localhost');
      return;
    }
    if (m.kind !== 'qm-key' || typeof m.seq !== 'number') return;
    handler.postMessage(JSON.stringify({id: m.id, data: m.data})).then(
      (text) => {
        let reply;
        try { reply = JSON.parse(text); } catch { reply = {ok: false, value: 'unreadable answer'}; }
        answer(m.seq, reply.ok === true, reply.value === undefined ? null : reply.value);
      },
      (error) => answer(m.seq, false, String(error && error.message ? error.message : error)));
  });
})();
)js";
  return script;
}

}  // namespace quillmere::desktop_shell
