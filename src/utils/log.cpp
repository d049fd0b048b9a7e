#include "utils/log.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace quillmere::utils {

void log_record(std::string_view target, spdlog::level::level_enum level, std::string_view text) {
  auto logger = spdlog::default_logger();
  if (!logger || !logger->should_log(level)) return;
  spdlog::details::log_msg msg(spdlog::string_view_t(target.data(), target.size()), level,
                               spdlog::string_view_t(text.data(), text.size()));
  // A sink that fails (a log file that cannot be written) must not fail the caller: logging
  // never fails a command or a start-up step. The record still reaches the other sinks.
  for (const auto& sink : logger->sinks()) {
    if (!sink->should_log(level)) continue;
    try {
      sink->log(msg);
    } catch (...) {
    }
  }
  if (level >= logger->flush_level()) {
    for (const auto& sink : logger->sinks()) {
      try {
        sink->flush();
      } catch (...) {
      }
    }
  }
}

bool log_enabled(spdlog::level::level_enum level) {
  auto logger = spdlog::default_logger();
  return logger && logger->should_log(level);
}

void discard_log_records() {
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", spdlog::sinks_init_list{}));
}

}  // namespace quillmere::utils
