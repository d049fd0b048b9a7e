/*
 * Sends start-chain stages to the app's windows and shapes an emulator log for error texts.
 * Without an app handle a report does nothing.
 */
#include "device_preview/progress.h"

#include "android_adb/adb.h"
#include "utils/text.h"

namespace quillmere::device_preview {

void ProgressReporter::report(std::string_view stage, std::string_view detail, std::optional<std::uint64_t> current,
                              std::optional<std::uint64_t> total) const {
  if (!app_) return;
  nlohmann::json payload = {{"nonce", nonce_},
                            {"stage", stage},
                            {"detail", detail},
                            {"current", current ? nlohmann::json(*current) : nlohmann::json(nullptr)},
                            {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}};
  // An exception from emit is dropped so that a display problem cannot abort the start.
  try {
    app_->emit("device-preview-progress", payload);
  } catch (...) {
  }
}

std::string honest_boot_log(std::string_view log) {
  std::string tail = android_adb::log_tail(log);
  if (utils::trim_whitespace(tail).empty()) return "log capture failed: the emulator's own log is unavailable";
  return tail;
}

}  // namespace quillmere::device_preview
