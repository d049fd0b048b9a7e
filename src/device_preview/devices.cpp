/*
 * Turns adb's device table, an emulator's answers and the machine's meminfo text into plain
 * values, and decides from them where a preview runs. Two functions run adb themselves; the others
 * work on text or rows passed in. The choice of a USB device, the search for a running AVD and the
 * search for a newly booted emulator share one filter, so all three see only devices in the
 * `device` state, in serial order.
 */
#include "device_preview/devices.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "android_adb/adb.h"
#include "utils/text.h"

namespace quillmere::device_preview {

namespace {

// The lines are views into the text, which must outlive them. A final line without a newline is
// kept, and a text ending in a newline yields one empty line more.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string_view> pieces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// Returns pointers into the caller's rows, valid only while that vector lives unchanged. Sorting
// by serial makes the pick independent of the order adb printed.
std::vector<const DeviceRow*> ready(const std::vector<DeviceRow>& rows, bool emulators) {
  std::vector<const DeviceRow*> out;
  for (const DeviceRow& r : rows) {
    if (r.state == "device" && r.is_emulator == emulators) out.push_back(&r);
  }
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->serial < b->serial; });
  return out;
}

}  // namespace

std::vector<DeviceRow> parse_devices_output(std::string_view text) {
  std::vector<DeviceRow> rows;
  for (std::string_view raw : lines_of(text)) {
    std::string_view line = utils::trim_whitespace(raw);
    // Skips adb's own notices, such as `* daemon started successfully`, and the table's heading.
    if (line.empty() || line.starts_with('*') || line.starts_with("List of devices attached")) continue;
    auto p = pieces(line);
    if (p.size() < 2) continue;
    // The serial's prefix alone decides the kind, so a device attached over the network counts as
    // USB.
    DeviceRow row{std::string(p[0]), std::string(p[1]), std::nullopt, p[0].starts_with("emulator-")};
    for (std::size_t i = 2; i < p.size(); ++i) {
      if (p[i].starts_with("model:")) {
        row.model = std::string(p[i].substr(6));
        break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::vector<DeviceRow>> list_devices() {
  auto out = android_adb::run_adb({"devices", "-l"});
  if (!out) return fail(out.error());
  return parse_devices_output(*out);
}

Result<DevicePick> select_device(const PreviewSource& source, const AvdProbe& probe, const std::vector<DeviceRow>& rows,
                                 bool avd_allowed) {
  auto usb = ready(rows, false);
  std::optional<DevicePick> first_usb;
  if (!usb.empty()) first_usb = UsbPick{usb.front()->serial};
  if (std::holds_alternative<SourceAuto>(source)) {
    if (probe.kvm_host) {
      // Low memory only makes a ready USB device preferred; with none plugged in, the AVD is still
      // picked.
      if (avd_allowed || !first_usb) return AvdPick{};
      return *first_usb;
    }
    if (first_usb) return *first_usb;
    return fail(fmt::format(
        "no device to preview —\n- the AVD track: {}\n- the USB track: no device in the `device` state (plug one and "
        "authorize it, or run android_sdk_bootstrap for the toolchain)",
        probe.kvm_host.error()));
  }
  // An AVD asked for outright is not held back by avd_allowed, and an empty name gives the same
  // unnamed pick as the automatic choice.
  if (auto* avd = std::get_if<SourceAvd>(&source)) {
    if (!probe.kvm_host) return fail(probe.kvm_host.error());
    if (avd->name.empty()) return AvdPick{};
    return AvdPick{avd->name};
  }
  // A request for USB never falls back to an emulator.
  if (first_usb) return *first_usb;
  return fail(
      "no USB device ready — `adb devices` shows no row in the `device` state (a plugged device must be authorized; "
      "check the phone's screen)");
}

std::optional<std::string> attachable_serial(std::string_view avd_name, const std::vector<DeviceRow>& rows,
                                             const std::function<std::optional<std::string>(const std::string&)>& name_of) {
  for (const DeviceRow* r : ready(rows, true)) {
    // An emulator whose name cannot be read compares as nullopt and so never matches.
    if (name_of(r->serial) == std::optional<std::string>(std::string(avd_name))) return r->serial;
  }
  return std::nullopt;
}

// Returns the first line that is neither blank nor the console's closing OK: `Pixel_7`, `OK` gives
// `Pixel_7`, and a lone `OK` gives nullopt.
std::optional<std::string> emu_avd_name_from_output(std::string_view text) {
  for (std::string_view raw : lines_of(text)) {
    std::string_view line = utils::trim_whitespace(raw);
    if (line.empty()) continue;
    if (line.size() == 2 && std::tolower(static_cast<unsigned char>(line[0])) == 'o' &&
        std::tolower(static_cast<unsigned char>(line[1])) == 'k')
      continue;
    return std::string(line);
  }
  return std::nullopt;
}

std::optional<std::string> emu_avd_name(const std::string& serial) {
  // A failed run is treated like an empty answer and also leads to the properties.
  if (auto out = android_adb::run_adb({"-s", serial, "emu", "avd", "name"})) {
    if (auto name = emu_avd_name_from_output(*out)) return name;
  }
  // The console printed nothing: ask the emulator's own properties.
  for (const char* prop : {"ro.boot.qemu.avd_name", "ro.kernel.qemu.avd_name"}) {
    auto out = android_adb::run_adb({"-s", serial, "shell", "getprop", prop});
    if (!out) continue;
    std::string_view v = utils::trim_whitespace(*out);
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> new_emulator_serial(std::string_view devices_text, const std::vector<std::string>& before) {
  // Held in a local because ready() returns pointers into it.
  std::vector<DeviceRow> rows = parse_devices_output(devices_text);
  for (const DeviceRow* r : ready(rows, true)) {
    // With 5554 in `before` and 5554 and 5556 both ready, emulator-5556 is returned; one still
    // offline is not seen yet.
    if (std::find(before.begin(), before.end(), r->serial) == before.end()) return r->serial;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> mem_available_kb(std::string_view meminfo) {
  for (std::string_view line : lines_of(meminfo)) {
    if (!line.starts_with("MemAvailable:")) continue;
    // 13 is the length of `MemAvailable:`; the first word after it is the figure, and the unit is
    // not read.
    auto p = pieces(line.substr(13));
    if (p.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(p[0].data(), p[0].data() + p[0].size(), v);
    // The whole word must be a number that fits: `12x` or an overflow gives nullopt.
    if (ec != std::errc() || ptr != p[0].data() + p[0].size()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

bool auto_avd_allowed(std::string_view meminfo) {
  auto kb = mem_available_kb(meminfo);
  // An unreadable figure counts as enough memory, and the threshold itself is allowed: 2097152
  // passes, 2097151 does not.
  return !kb || *kb >= kLowMemoryThresholdKb;
}

}  // namespace quillmere::device_preview
