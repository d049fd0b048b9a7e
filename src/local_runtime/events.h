// The runtime's reports to the page: the event "local-runtime-status" {id, state, progress, port}
// for every start, stop and provisioning step of a runtime or a model server, and the named
// events of the benchmark. Events go through the application handle noted once at start-up;
// before that they are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_handle.h"

namespace quillmere::local_runtime {

struct LocalRuntimeStatus {
  static constexpr std::string_view kName = "local-runtime-status";
  std::string_view id;     // a model id, or "llama-server" / "sd-server"
  std::string_view state;  // "starting", "ready", "absent", "downloading", "provisioning"
  std::optional<std::uint8_t> progress;
  std::optional<std::uint16_t> port;
  nlohmann::json payload() const;  // progress and port are null when absent
};

// Holds the application handle: the first one noted stays.
class RuntimeEvents {
 public:
  void note_app_handle(app::AppHandlePtr handle);
  void emit_runtime_status(std::string_view id, std::string_view state, std::optional<std::uint8_t> progress,
                           std::optional<std::uint16_t> port);
  void emit_local_event(std::string_view name, const nlohmann::json& payload);

 private:
  app::AppHandlePtr handle() const;
  mutable std::mutex mutex_;
  app::AppHandlePtr handle_;
};
RuntimeEvents& runtime_events();

// Where provisioning steps report their state; the process's events unless a caller gives its own.
using StatusReport = std::function<void(std::string_view id, std::string_view state,
                                        std::optional<std::uint8_t> progress, std::optional<std::uint16_t> port)>;
StatusReport process_status_report();

}  // namespace quillmere::local_runtime
