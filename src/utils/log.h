// Log records under a target: the module path that a record names (`quillmere_engine`,
// `quillmere_engine::bootstrap`). Records go to the sinks of spdlog's default logger, each
// carrying its target as the logger name, so whatever sinks the shell (or a test) installs there
// receive them. Writing a record never fails its caller: a sink that fails drops it, and the
// other sinks still get it.
#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <spdlog/common.h>

namespace quillmere::utils {

void log_record(std::string_view target, spdlog::level::level_enum level, std::string_view text);

// Whether a record of this level reaches the default logger now. The helpers below ask it before
// they format, so a record below the logger's level costs no formatting (some are written on
// every tool call).
bool log_enabled(spdlog::level::level_enum level);

// From here on records go nowhere. For the confined child modes: their standard streams belong
// to the command they run (or to their parent), and a record written there would both show in
// the command's output and could block the child on a full pipe before its parent reads it.
void discard_log_records();

template <class... A>
void log_info(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!log_enabled(spdlog::level::info)) return;
  log_record(target, spdlog::level::info, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void log_warn(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!log_enabled(spdlog::level::warn)) return;
  log_record(target, spdlog::level::warn, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void log_error(std::string_view target, fmt::format_string<A...> f, A&&... args) {
  if (!log_enabled(spdlog::level::err)) return;
  log_record(target, spdlog::level::err, fmt::format(f, std::forward<A>(args)...));
}

}  // namespace quillmere::utils
