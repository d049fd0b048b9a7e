// Log records of the engine: the target `quillmere_engine` that its records name, and the
// target-named log calls of utils/log.h (records go to spdlog's default logger; writing one never
// fails its caller).
#pragma once

#include <string_view>

#include "utils/log.h"

namespace quillmere::app {

inline constexpr std::string_view kEngineTarget = "quillmere_engine";

using utils::log_error;
using utils::log_info;
using utils::log_record;
using utils::log_warn;

}  // namespace quillmere::app
