// The local image server: one sd-server child of the pinned image runtime per installed image
// model, each on its own loopback port, started on demand, reused while it reports its model
// "ready", replaced when it stops doing so, stopped on request and all stopped at exit.
//
// An image model's folder holds a store-manifest.json whose "model_type" is "t2i", "i2i" or
// "image" and whose params.sd_slots maps the server's recipe slots ("model", "vae", "clip_l", ...)
// to file names in the folder; the slots become the server's command line.
//
// One starter per model: a start-up holds the model's claim, other callers poll every 250 ms
// within their own 300-second deadline. The registry is looked at again once the claim is taken,
// so a caller that took it just after another one's server came up uses that server; a server
// replaced in the registry anyway is stopped, and a warm check removes only the entry it probed.
// The registry and the claims each sit behind their own mutex, never held together nor across a
// request or a wait.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "layout/data_folders.h"
#include "local_runtime/events.h"
#include "local_runtime/server_start.h"

namespace quillmere::local_runtime {

struct SdImageSpec {
  std::string model_id;
  std::filesystem::path folder;
  // (slot id, file) in ascending byte order of the slot ids.
  std::vector<std::pair<std::string, std::filesystem::path>> slots;
};

// Errors: "local_runtime: invalid model id", "local_runtime: image model '{id}' is not
// installed", "local_runtime: '{id}' is not an image model (the sd lane serves ["t2i", "i2i",
// "image"])", "local_runtime: image model '{id}' carries no params.sd_slots map (the stack
// declaration)", "local_runtime: image model '{id}' carries an EMPTY sd_slots map",
// "local_runtime: image model '{id}' sd slot '{slot}' is not a string", and slot_file_in's.
Result<SdImageSpec> resolve_image_spec_in(const layout::DataDir& data_dir, std::string_view model_id);

// <folder>/<name> when it is a regular file (a link to one counts). Errors: "local_runtime: model
// '{id}' carries an unsafe sd_slots['{slot}'] file name" (empty, '/', '\', "..", leading '.'),
// "local_runtime: model '{id}' sd slot '{slot}' names a missing file '{name}'".
Result<std::filesystem::path> slot_file_in(const std::filesystem::path& folder, std::string_view model_id,
                                           std::string_view slot, std::string_view name);

// The command-line flag of a recipe slot. Error: "local_runtime: unknown sd slot '{slot}' (the
// manifest's sd_slots must use sd-server's recipe slot ids)".
Result<std::string> slot_flag(std::string_view slot);

// --listen-ip 127.0.0.1 --listen-port <port> --offload-to-cpu, then each slot's flag and path.
Result<std::vector<std::string>> sd_server_args(const SdImageSpec& image, std::uint16_t port);

// The "state" of a status body. Error: "local_runtime: sd status response invalid: {e}".
Result<std::string> parse_status_state(std::string_view body);
// GET /sdcpp/v1/models/status with 2-second time-outs; its "state", none on any failure.
std::optional<std::string> sd_status(std::uint16_t port);
bool sd_model_ready(std::uint16_t port);

// Installs (or verifies) the pinned image runtime and reports "sd-server" "ready" or "absent".
Result<std::filesystem::path> ensure_sd_runtime(const StatusReport& report = process_status_report());

class ImageServers {
 public:
  explicit ImageServers(StatusReport report = process_status_report()) : report_(std::move(report)) {}
  ImageServers(const ImageServers&) = delete;
  ImageServers& operator=(const ImageServers&) = delete;

  // The port of a ready server of the model, started first when needed (runtime provisioned,
  // image resolved, spawned, polled until "ready"). Errors: resolve_image_spec_in's and
  // sd_server_args', "QuillmereData directory not found.", the runtime's, "timed out waiting for
  // the image runtime to start", pick_free_port's, "local_runtime: failed to create the sd log
  // dir: {e}", "local_runtime: failed to open the sd runtime log: {e}", "local_runtime: failed to
  // clone the sd runtime log: {e}", "local_runtime: failed to spawn sd-server: {e}", "the image
  // runtime exited during startup (see the runtime log)", "timed out waiting for the image
  // runtime to load the model".
  Result<std::uint16_t> ensure_image_server(std::string_view model_id,
                                            std::chrono::milliseconds deadline = std::chrono::seconds(300));
  // The registered server's port when it reports ready; one that does not is removed and stopped.
  std::optional<std::uint16_t> warm_sd_port(std::string_view model_id);
  // Removes and stops the model's server ("absent" reported when there was one). Never fails.
  void stop_image_server(std::string_view model_id);
  // Stops every server: SIGTERM to all groups, one shared second, SIGKILL. No events.
  void kill_all_at_exit();

  std::optional<pid_t> server_pid(std::string_view model_id) const;
  // A registered server whose process still exists.
  bool server_alive(std::string_view model_id) const;

 private:
  struct Entry {
    pid_t pid = -1;
    std::uint16_t port = 0;
  };
  Result<std::uint16_t> start(const std::string& id, std::chrono::steady_clock::time_point deadline);

  StatusReport report_;
  mutable std::mutex servers_mutex_;
  std::map<std::string, Entry, std::less<>> servers_;
  StartClaims claims_;
};

// The process's image servers.
ImageServers& image_servers();

// SIGTERM to the group, up to one second for it to end (or become a zombie), SIGKILL, then the
// child is collected. A pid below 2 is never signalled.
void reap_sd_server_group(pid_t pid);

// For the exit sequence: image_servers().kill_all_at_exit().
void kill_all_sd_servers_at_exit();

}  // namespace quillmere::local_runtime
