// Desktop notifications and the launcher's count badge, both over the D-Bus session bus and both
// best effort: every failure (no session bus, no notification service, a refused notification, a
// signal that cannot be sent) ends as a Debug log line, and the commands never fail.
//
// notify_os: one notification through org.freedesktop.Notifications, always a new one (replaces_id
//   0, no actions, no hints, the server's default duration). The id it gets back is not kept.
//   Info "[notifications] sent: <title>" under `quillmere_engine::notifications`, or Debug
//   "[notifications] <error>".
// taskbar_badge_set: the com.canonical.Unity.LauncherEntry "Update" broadcast for this program's
//   desktop entry, with the count as given (not clamped) and its visibility. Info
//   "[taskbar-badge] Update emitted (count=<n>, visible=<bool>)" under `quillmere_engine::taskbar`,
//   or Debug "[taskbar-badge] <error>".
//
// Each call opens its own bus connection and closes it when done, so calls are independent.
#pragma once

#include <cstdint>
#include <string>

#include "utils/result.h"

namespace quillmere::desktop_integration {

// "application://<application id>.desktop", the application id being the build's QM_APPLICATION_ID.
std::string launcher_entry_uri();

// The Notify call; an error text on failure, also for a reply of id 0 (the shell refused it).
Status send_notify(const std::string& summary, const std::string& body);
// The LauncherEntry Update signal for `app_uri`.
Status emit_launcher_entry(const std::string& app_uri, std::int64_t count, bool visible);

void notify_os(const std::string& title, const std::string& body);
void taskbar_badge_set(std::int64_t count, bool visible);

}  // namespace quillmere::desktop_integration
