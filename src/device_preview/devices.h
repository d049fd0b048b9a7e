// What adb reports of the devices (the table of `adb devices -l`, a running emulator's AVD), the
// machine's free memory, and the choice of where a preview runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "device_preview/build_output.h"
#include "device_preview/verdicts.h"

namespace quillmere::device_preview {

struct DeviceRow {
  std::string serial;
  std::string state;
  std::optional<std::string> model;
  bool is_emulator = false;
};

struct UsbPick {
  std::string serial;
};
struct AvdPick {
  std::optional<std::string> name;
};
using DevicePick = std::variant<UsbPick, AvdPick>;

inline constexpr std::uint64_t kLowMemoryThresholdKb = 2097152;

Result<std::vector<DeviceRow>> list_devices();
std::vector<DeviceRow> parse_devices_output(std::string_view text);
Result<DevicePick> select_device(const PreviewSource& source, const AvdProbe& probe, const std::vector<DeviceRow>& rows,
                                 bool avd_allowed);
std::optional<std::string> attachable_serial(std::string_view avd_name, const std::vector<DeviceRow>& rows,
                                             const std::function<std::optional<std::string>(const std::string&)>& name_of);
// The AVD a running emulator serves: `adb emu avd name`, or, when that prints nothing (a console
// without an auth token answers so), the emulator's own ro.boot.qemu.avd_name property.
std::optional<std::string> emu_avd_name(const std::string& serial);
std::optional<std::string> emu_avd_name_from_output(std::string_view text);
std::optional<std::string> new_emulator_serial(std::string_view devices_text, const std::vector<std::string>& before);
std::optional<std::uint64_t> mem_available_kb(std::string_view meminfo);
bool auto_avd_allowed(std::string_view meminfo);

}  // namespace quillmere::device_preview
