// The front end's way into the back end's log: its errors and its traces, written under the
// target `quillmere_engine`. Neither ever fails.
#pragma once

#include <optional>
#include <string>

namespace quillmere::desktop_integration {

// Error level: "[frontend][<kind>] <message>", then "\n<stack>" when a stack is given and not
// empty, then "\n  at <location>" when a location is given and not empty.
void log_frontend_error(const std::string& kind, const std::string& message,
                        const std::optional<std::string>& stack, const std::optional<std::string>& location);

// "[qm-trace][<kind>] <message>" at Error for level "error", Warn for "warn" (exactly, with case),
// Info for any other level.
void qm_trace(const std::string& kind, const std::string& level, const std::string& message);

}  // namespace quillmere::desktop_integration
