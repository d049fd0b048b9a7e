#include "desktop_assistant/screenshot.h"

#include <gio/gio.h>

#include <fstream>

#include <fmt/format.h>

#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

constexpr std::string_view kApprovalNeeded =
    "Refused: a screenshot is sent to the model, so every capture needs the user's approval on its card ({}). Ask "
    "the user to approve it.";

// What the Response signal brought.
struct PortalAnswer {
  bool arrived = false;
  std::uint32_t code = 0;
  std::map<std::string, std::string> results;
  GMainLoop* loop = nullptr;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer user_data) {
  auto* answer = static_cast<PortalAnswer*>(user_data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  GVariantIter* iter = nullptr;
  g_variant_get(parameters, "(ua{sv})", &code, &iter);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(iter, "{&sv}", &key, &value)) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) answer->results[key] = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
  }
  g_variant_iter_free(iter);
  answer->code = code;
  answer->arrived = true;
  g_main_loop_quit(answer->loop);
}

gboolean on_tick(gpointer user_data) {
  auto* state = static_cast<std::pair<PortalAnswer*, std::stop_token*>*>(user_data);
  if (state->second->stop_requested()) g_main_loop_quit(state->first->loop);
  return G_SOURCE_CONTINUE;
}

gboolean on_deadline(gpointer user_data) {
  g_main_loop_quit(static_cast<GMainLoop*>(user_data));
  return G_SOURCE_REMOVE;
}

std::string gerror_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Asks the portal for one capture and waits for its Response on the predicted request path, on a
// private connection and a main context of this call alone.
Result<std::pair<std::uint32_t, std::map<std::string, std::string>>> ask_portal(std::stop_token stop,
                                                                              std::chrono::milliseconds wait) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return fail(fmt::format("The screenshot portal request failed: no session bus: {}", gerror_text(error)));
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  auto finish = [&] {
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  };
  if (!bus) {
    std::string text = gerror_text(error);
    finish();
    return fail(fmt::format("The screenshot portal request failed: cannot reach the session bus: {}", text));
  }
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const long long ms = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::string token = fmt::format("qm{}", ms);
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (sender.starts_with(':')) sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  const std::string request_path = fmt::format("/org/freedesktop/portal/desktop/request/{}/{}", sender, token);

  PortalAnswer answer;
  answer.loop = g_main_loop_new(context, FALSE);
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", request_path.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &on_response, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Screenshot",
      "Screenshot", g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 30000,
      nullptr, &error);
  std::optional<std::string> failure;
  if (!reply) {
    failure = fmt::format("The screenshot portal request failed: {}", gerror_text(error));
  } else {
    g_variant_unref(reply);
    if (!answer.arrived) {
      std::pair<PortalAnswer*, std::stop_token*> tick_state{&answer, &stop};
      GSource* tick = g_timeout_source_new(100);
      g_source_set_callback(tick, &on_tick, &tick_state, nullptr);
      g_source_attach(tick, context);
      GSource* deadline = g_timeout_source_new(static_cast<guint>(wait.count()));
      g_source_set_callback(deadline, &on_deadline, answer.loop, nullptr);
      g_source_attach(deadline, context);
      g_main_loop_run(answer.loop);
      g_source_destroy(tick);
      g_source_unref(tick);
      g_source_destroy(deadline);
      g_source_unref(deadline);
    }
    if (!answer.arrived) {
      failure = stop.stop_requested()
                    ? std::string("The screenshot request was stopped before the portal answered.")
                    : fmt::format("The screenshot portal request failed: The portal request timed out after {}s (no "
                                  "permission dialog answered).",
                                  std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    }
  }
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_loop_unref(answer.loop);
  finish();
  if (failure) return fail(*failure);
  return std::pair{answer.code, std::move(answer.results)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ScreenshotRequest parse_request(const nlohmann::json& params) {
  ScreenshotRequest r;
  if (auto it = params.find("target"); it != params.end() && it->is_string())
    r.target = utils::ascii_lowercase(utils::trim_whitespace(it->get_ref<const std::string&>()));
  return r;
}

Result<std::string> parse_portal_response(std::uint32_t code, const std::map<std::string, std::string>& results) {
  switch (code) {
    case 0: {
      auto it = results.find("uri");
      if (it == results.end() || it->second.empty()) return fail("The portal granted the capture but returned no URI.");
      return it->second;
    }
    case 1:
      return fail("The screenshot was cancelled by the user.");
    case 2:
      return fail("The screenshot request was ended (the dialog closed or the permission was denied).");
    default:
      return fail(fmt::format("Unexpected portal response code: {}", code));
  }
}

Result<std::string> screenshot_uri_to_path(std::string_view uri) {
  if (!uri.starts_with("file://")) return fail(fmt::format("The portal returned a non-file URI: {}", uri));
  uri.remove_prefix(7);
  std::string bytes;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      const int hi = hex_value(uri[i + 1]);
      const int lo = hex_value(uri[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += uri[i];
  }
  return utils::utf8_lossy(bytes);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_dimensions(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  unsigned char head[24];
  in.read(reinterpret_cast<char*>(head), sizeof head);
  if (in.gcount() < 24) return std::nullopt;
  static constexpr unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (!std::equal(std::begin(kSignature), std::end(kSignature), head)) return std::nullopt;
  auto be32 = [&](int at) {
    return (std::uint32_t{head[at]} << 24) | (std::uint32_t{head[at + 1]} << 16) | (std::uint32_t{head[at + 2]} << 8) |
           std::uint32_t{head[at + 3]};
  };
  return std::pair{be32(16), be32(20)};
}

Result<nlohmann::json> capture(const ScreenshotRequest&, const std::optional<utils::ApprovalProof>& approval,
                               std::stop_token stop, std::chrono::milliseconds wait) {
  if (Status approved = utils::validate_approval(approval); !approved)
    return fail(fmt::format(fmt::runtime(kApprovalNeeded), approved.error()));
  auto answer = ask_portal(stop, wait);
  if (!answer) return fail(answer.error());
  auto uri = parse_portal_response(answer->first, answer->second);
  if (!uri) return fail(uri.error());
  auto path = screenshot_uri_to_path(*uri);
  if (!path) return fail(path.error());
  const auto size = png_dimensions(*path).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0});
  return nlohmann::json{{"height", size.second},
                        {"note", "The screenshot is visible to the user in the chat (the tool card thumbnail)."},
                        {"path", *path},
                        {"width", size.first}};
}

}  // namespace quillmere::desktop_assistant
