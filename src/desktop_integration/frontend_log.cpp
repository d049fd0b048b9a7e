#include "desktop_integration/frontend_log.h"

#include "app/command_args.h"
#include "app/log.h"
#include "desktop_integration/commands.h"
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
}

}  // namespace quillmere::desktop_integration
