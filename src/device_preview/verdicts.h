// Whether the emulator can run here: the host's /dev/kvm, the sandbox's access to it (a confined
// shell opens it), the emulator program of the program's SDK, and the AVDs it lists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "android_adb/adb.h"
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillmere::device_preview {

struct AvdProbe {
  std::vector<std::string> avds;
  Status kvm_host;
  Status kvm_sandbox_access;
  Status emulator_binary;
};

Status kvm_verdict(const std::filesystem::path& device);
// Through the running program, which must be one of the program's own entries (quillmere-engine
// or the headless runner): any other program (a test binary) cannot start the confined child, and
// starting it would run that program again.
Status kvm_sandbox_verdict();
// Through the engine program at `engine`.
Status kvm_sandbox_verdict_with(const std::filesystem::path& engine);
Status emulator_binary_verdict(const std::filesystem::path& sdk_root);
Result<std::vector<std::string>> list_avds(const std::filesystem::path& sdk_root, const android_adb::EnvPairs& env);
std::vector<std::string> parse_avd_list(std::string_view text);
AvdProbe probe_avd();
// The probe as dev_toolchain_status shows it: kvm_host "ok", kvm_sandbox_access "granted",
// emulator_binary "ok", else each reason; avds.
nlohmann::json avd_row(const AvdProbe& probe);

}  // namespace quillmere::device_preview
