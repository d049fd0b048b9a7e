// The start chain's stages, sent as "device-preview-progress" to every window with the caller's
// nonce, so the page tells one start's events from another's. Reporting never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.h"

namespace quillmere::device_preview {

class ProgressReporter {
 public:
  ProgressReporter(app::AppHandlePtr app, std::string nonce) : app_(std::move(app)), nonce_(std::move(nonce)) {}
  void report(std::string_view stage, std::string_view detail, std::optional<std::uint64_t> current = std::nullopt,
              std::optional<std::uint64_t> total = std::nullopt) const;
  void failed(std::string_view detail) const { report("failed", detail); }

 private:
  app::AppHandlePtr app_;
  std::string nonce_;
};

// The emulator's own log for a boot failure: its last 2000 bytes, or a sentence saying it is empty.
std::string honest_boot_log(std::string_view log);

}  // namespace quillmere::device_preview
