#include "office_bridge/activate.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "app/log.h"
#include "office_bridge/launch.h"
#include "office_bridge/session.h"

namespace quillmere::office_bridge {

namespace {

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(b, e - b + 1);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string xcb_error_text(xcb_generic_error_t* e) {
  if (!e) return "no reply";
  std::string t = fmt::format("X error {} (major {})", static_cast<int>(e->error_code), static_cast<int>(e->major_code));
  std::free(e);
  return t;
}

std::unexpected<FocusError> failed(FocusFailure kind, std::string text) {
  return std::unexpected(FocusError{kind, std::move(text)});
}
std::unexpected<FocusError> x_failed(std::string text) { return failed(FocusFailure::WindowSystem, std::move(text)); }

constexpr std::string_view kNoWindow = "no OnlyOffice window to focus";

}  // namespace

std::string_view focus_failure_code(FocusFailure kind) {
  switch (kind) {
    case FocusFailure::NoWindow:
      return "no_window";
    case FocusFailure::NoDisplay:
      return "no_display";
    case FocusFailure::WindowSystem:
      return "window_system";
  }
  return "window_system";
}

bool title_matches(std::string_view window_title, std::string_view doc_title) {
  if (window_title.empty() || doc_title.empty()) return false;
  std::string_view w = trim(window_title);
  if (w.ends_with(kTitleSuffix)) {
    w.remove_suffix(kTitleSuffix.size());
    const auto e = w.find_last_not_of(" \t\r\n\v\f");
    w = e == std::string_view::npos ? std::string_view() : w.substr(0, e + 1);
  }
  return ascii_iequals(w, trim(doc_title));
}

FocusStatus activate_window_id(std::uint64_t id) {
  const char* display = std::getenv("DISPLAY");
  int screen_no = 0;
  xcb_connection_t* raw = xcb_connect(display, &screen_no);
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> conn(raw, xcb_disconnect);
  if (int err = xcb_connection_has_error(raw))
    return failed(FocusFailure::NoDisplay, fmt::format("xcb connect failed: error {}", err));
  auto it = xcb_setup_roots_iterator(xcb_get_setup(raw));
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return x_failed("xcb: no root window");
  const xcb_window_t root = it.data->root;
  const auto window = static_cast<xcb_window_t>(id & 0xFFFFFFFFu);
  const char* name = "_NET_ACTIVE_WINDOW";
  auto cookie = xcb_intern_atom(raw, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_generic_error_t* err = nullptr;
  std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void*)> reply(xcb_intern_atom_reply(raw, cookie, &err), std::free);
  if (!reply) return x_failed(fmt::format("intern_atom reply: {}", xcb_error_text(err)));
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = reply->atom;
  ev.data.data32[0] = 2;  // the source is a pager
  ev.data.data32[1] = XCB_CURRENT_TIME;
  auto sent = xcb_send_event_checked(raw, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                     reinterpret_cast<const char*>(&ev));
  if (auto* e = xcb_request_check(raw, sent)) return x_failed(fmt::format("send_event: {}", xcb_error_text(e)));
  if (xcb_flush(raw) <= 0) return x_failed("flush: the connection failed");
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  auto raised = xcb_configure_window_checked(raw, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
  if (auto* e = xcb_request_check(raw, raised))
    return x_failed(fmt::format("configure_window(raise): {}", xcb_error_text(e)));
  if (xcb_flush(raw) <= 0) return x_failed("flush(raise): the connection failed");
  return {};
}

FocusStatus activate_most_recent() {
  const auto windows = oo_windows();
  if (windows.empty()) return failed(FocusFailure::NoWindow, std::string(kNoWindow));
  return activate_window_id(windows.front().id);
}

FocusStatus activate_doc_window(const std::string& title) {
  const auto windows = oo_windows();
  if (windows.empty()) return failed(FocusFailure::NoWindow, std::string(kNoWindow));
  for (const auto& w : windows) {
    if (title_matches(w.title, title)) return activate_window_id(w.id);
  }
  return activate_window_id(windows.front().id);
}

FocusStatus focus_doc_blocking(const std::optional<std::string>& doc_id) {
  if (!doc_id) return activate_most_recent();
  auto known = doc_title_and_path(*doc_id);
  if (!known) return activate_most_recent();
  // Only a path the program knows (reported, opened or saved by it) is reopened; a guess never.
  if (known->second) {
    const Detection detection = detect();
    if (auto* s = std::get_if<Supported>(&detection)) {
      if (auto r = launch(s->launcher, *known->second); !r) {
        app::log_warn(app::kEngineTarget, "[OnlyOffice session] re-invocation failed: {}", r.error());
      }
    }
  }
  return activate_doc_window(known->first);
}

}  // namespace quillmere::office_bridge
