// The start chain brings an agent's app onto a watched screen: it picks a USB device or the AVD
// track, provisions and boots the program's emulator when needed, wakes the device, installs and
// launches the app and starts the mirroring stream; the stop chain ends a preview with its stream
// and, when the preview booted it (or when asked), its emulator.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"
#include "base/result.h"
#include "device_preview/build_output.h"
#include "device_preview/progress.h"

namespace quillmere::device_preview {

struct AgentSessions {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> by_agent;  // oldest first
};
AgentSessions& agent_sessions();

struct StartRequest {
  std::string agent_id;
  std::string workspace_root;
  PreviewSource source;
  std::optional<std::string> avd_name, apk_path, package, build_outputs_dir;
};

Result<nlohmann::json> preview_start_chain(const StartRequest& request, const ProgressReporter& progress);
Result<nlohmann::json> preview_stop_chain(const std::string& agent_id, const std::optional<std::string>& session,
                                          bool stop_device);
std::string stop_note(bool device_stopped, bool already_ended);

}  // namespace quillmere::device_preview
