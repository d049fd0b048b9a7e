/*
 * Hands a record directly to the default logger's sinks, so that the caller's target stands where
 * spdlog would otherwise put the logger's name.
 */
#include "app/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace quillmere::app {

void log_record(std::string_view target, spdlog::level::level_enum level, std::string_view text) {
  auto logger = spdlog::default_logger();
  if (!logger || !logger->should_log(level)) return;
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(text.data(), text.size()));
  for (const auto& sink : logger->sinks()) {
    if (sink->should_log(level)) sink->log(msg);
  }
  // Writing to the sinks directly bypasses the logger's own flush check, so it is repeated here.
  if (level >= logger->flush_level()) {
    for (const auto& sink : logger->sinks()) sink->flush();
  }
}

}  // namespace quillmere::app
