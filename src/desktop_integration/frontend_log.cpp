#include "desktop_integration/frontend_log.h"

#include "app/command_args.h"
#include "app/log.h"
#include "codec/nlohmann_bridge.h"
#include "desktop_integration/app_links.h"
#include "desktop_integration/changelog.h"
#include "desktop_integration/clipboard.h"
#include "desktop_integration/commands.h"
#include "desktop_integration/open_commands.h"
#include "desktop_integration/os_trash.h"
#include "desktop_integration/print_document.h"
#include "desktop_integration/updater.h"
#include "desktop_integration/shell_notices.h"
#include "desktop_integration/window_rect.h"
#include "utils/text.h"

namespace quillmere::desktop_integration {

using app::kEngineTarget;
using app::log_record;

// Everything the page sends is escaped before it reaches a log line: a newline in it would
// otherwise end the record and let the page write a whole forged line of its own.
void log_frontend_error(const std::string& kind, const std::string& message,
                        const std::optional<std::string>& stack, const std::optional<std::string>& location) {
  using utils::escape_control_characters;
  std::string line =
      fmt::format("[frontend][{}] {}", escape_control_characters(kind), escape_control_characters(message));
  if (stack && !stack->empty()) line += "\n" + escape_control_characters(*stack);
  if (location && !location->empty()) line += "\n  at " + escape_control_characters(*location);
  log_record(kEngineTarget, spdlog::level::err, line);
}

void qm_trace(const std::string& kind, const std::string& level, const std::string& message) {
  auto lvl = level == "error"  ? spdlog::level::err
             : level == "warn" ? spdlog::level::warn
                               : spdlog::level::info;
  log_record(kEngineTarget, lvl,
             fmt::format("[qm-trace][{}] {}", utils::escape_control_characters(kind),
                         utils::escape_control_characters(message)));
}

void register_commands(app::CommandTable& table) {
  using app::arg;
  using app::opt;
  table.add("log_frontend_error", &log_frontend_error, arg<std::string>("kind"), arg<std::string>("message"),
            opt<std::string>("stack"), opt<std::string>("location"));
  table.add("qm_trace", &qm_trace, arg<std::string>("kind"), arg<std::string>("level"), arg<std::string>("message"));
  table.add("save_window_rect", &save_window_rect, arg<std::int32_t>("x"), arg<std::int32_t>("y"),
            arg<std::uint32_t>("width"), arg<std::uint32_t>("height"), opt<std::string>("windowLabel"));
  table.add("read_window_rect", &read_window_rect, opt<std::string>("windowLabel"));
  table.add("taskbar_badge_set", &taskbar_badge_set, arg<std::int64_t>("count"), arg<bool>("visible"));
  table.add("notify_os", &notify_os, arg<std::string>("title"), arg<std::string>("body"));

  using S = std::string;
  table.add("update_get_channel", &update_get_channel);
  table.add("update_check", &update_check);
  table.add("update_get_prefs", &update_get_prefs);
  table.add("update_set_prefs", [](const codec::Value& v) { return update_set_prefs(codec::to_plain_json(v)); },
            arg<codec::Value>("prefs"));
  table.add("update_get_changelog", &update_get_changelog, arg<S>("currentVersion"), arg<S>("newVersion"));
  table.add("open_software_manager_updates", &open_software_manager_updates);

  table.add("open_external_url", &open_external_url, arg<S>("url"));
  table.add("open_url_in_browser", &open_url_in_browser, arg<S>("url"));
  table.add("open_file_in_os_default_app", &open_file_in_os_default_app, arg<S>("path"));
  table.add("reveal_file_in_manager", &reveal_file_in_manager, arg<S>("path"));
  table.add("open_in_os_file_manager", &open_in_os_file_manager, arg<S>("path"));
  table.add("read_media_file", &read_media_file, arg<S>("path"));

  table.add("file_explorer_move_to_trash", &file_explorer_move_to_trash, app::app_handle(),
            arg<std::vector<S>>("paths"));

  table.add("read_clipboard_text", &read_clipboard_text_blocking);
  table.add("read_clipboard_image", &read_clipboard_image_blocking);
  table.add("read_clipboard_file_paths", &read_clipboard_file_paths_blocking);

  table.add(
      "print_document",
      [](const S& html, const codec::Value& margins, std::optional<double> w, std::optional<double> h) {
        return print_document(html, codec::to_plain_json(margins), w, h);
      },
      arg<S>("html"), arg<codec::Value>("margins"), opt<double>("pageWidthMm"), opt<double>("pageHeightMm"));

  table.add("app_links_get", &app_links_get);
  table.add("app_links_set", [](const codec::Value& v) { return app_links_set(codec::to_plain_json(v)); },
            arg<codec::Value>("payload"));
  table.add("app_links_clear", &app_links_clear);
}

}  // namespace quillmere::desktop_integration
