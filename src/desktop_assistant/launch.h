// Finding and starting applications for an agent: search_apps over the program's own windows and
// the installed applications, and launch_app of an installed one, optionally on a file. The
// program's own windows ("internal surfaces": the editor, settings, the agent manager, the
// calendar and the hub) are opened by the running interface through the event
// "qm-internal-window-open", never as a second process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "utils/result.h"

namespace quillmere::desktop_assistant {

using nlohmann::json;

// The application identifier of this program, the hub's app id.
inline constexpr std::string_view kApplicationId = "local.quillmere.app";

enum class InternalSurface { Editor, Settings, Agents, Calendar, Hub };

std::string_view surface_key(InternalSurface s);
std::string_view surface_app_id(InternalSurface s);
std::string_view display_name(InternalSurface s);
std::string_view surface_comment(InternalSurface s);
std::string_view tool_message(InternalSurface s);
json tool_result(InternalSurface s);
json event_payload(InternalSurface s);

// Lower-cased, every white-space character removed.
std::string norm(std::string_view text);
// The surfaces, in table order, whose keywords contain the query or are contained in it (a query
// of fewer than 3 characters after norm matches none).
std::vector<InternalSurface> match_query(std::string_view query);
// The surface that the "app_id" parameter names by one of its launch aliases.
std::optional<InternalSurface> resolve_launch(const json& params);

// {query, count, apps}: the matching surfaces, then the best installed applications, 15 rows in all.
Result<json> search_apps(const json& params);
// {launched, app_id, name[, file]}: the installed application started (not waited for).
Result<json> launch_app(const json& params);
// The internal-surface launch: emits "qm-internal-window-open" and answers tool_result; a file is
// accepted for the editor only.
Result<json> launch_internal(app::AppHandle* app, InternalSurface surface, const json& params);

}  // namespace quillmere::desktop_assistant
