// What adb, the emulator, the build and /proc print, as the preview reads it: the device table,
// the AVD list, a console's answer, the launcher resolution, meminfo, output-metadata.json and a
// Gradle file. None may fail, and what they give back must be parts of the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device_preview/build_output.h"
#include "device_preview/device_ops.h"
#include "device_preview/devices.h"
#include "device_preview/verdicts.h"

namespace dp = quillmere::device_preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const dp::DeviceRow& r : dp::parse_devices_output(in)) {
    if (r.serial.empty() || in.find(r.serial) == std::string_view::npos) __builtin_trap();
  }
  for (const std::string& a : dp::parse_avd_list(in)) {
    if (a.empty() || in.find(a) == std::string_view::npos) __builtin_trap();
  }
  if (auto n = dp::emu_avd_name_from_output(in); n && in.find(*n) == std::string_view::npos) __builtin_trap();
  if (auto c = dp::parse_launcher_component(in); c && c->find('/') == std::string::npos) __builtin_trap();
  (void)dp::auto_avd_allowed(in);
  (void)dp::new_emulator_serial(in, {"emulator-5554"});
  (void)dp::parse_output_metadata(in);
  (void)dp::detect_api_from_build_file(in);
  return 0;
}
