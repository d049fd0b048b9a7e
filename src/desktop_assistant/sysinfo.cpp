#include "desktop_assistant/sysinfo.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::desktop_assistant {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  if (!utils::is_valid_utf8(t)) return std::nullopt;
  return t;
}

template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  T v{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(utils::utf8_lossy(it->path().filename().string()));
  }
  return out;
}

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

std::optional<std::string> read_sys_trimmed(const std::string& path) {
  auto t = read_text(path);
  if (!t) return std::nullopt;
  std::string v(utils::trim_whitespace(*t));
  if (v.empty()) return std::nullopt;
  return v;
}

json battery_row(const std::string& name, const std::optional<std::string>& capacity,
                 const std::optional<std::string>& status) {
  std::optional<std::uint32_t> pct = capacity ? parse_unsigned<std::uint32_t>(*capacity) : std::nullopt;
  return {{"capacity_percent", pct ? json(*pct) : json(nullptr)}, {"name", name}, {"status", opt(status)}};
}

json battery_info() {
  json batteries = json::array();
  bool mains = false;
  const std::string root = "/sys/class/power_supply";
  for (const std::string& name : entries_of(root)) {
    const std::string dir = root + "/" + name;
    if (name.starts_with("BAT")) {
      batteries.push_back(battery_row(name, read_sys_trimmed(dir + "/capacity"), read_sys_trimmed(dir + "/status")));
    } else if (name.starts_with("A")) {
      if (read_sys_trimmed(dir + "/online") == "1") mains = true;
    }
  }
  const bool found = !batteries.empty();
  return {{"ac_connected", mains}, {"available", found}, {"batteries", std::move(batteries)},
          {"on_battery", !mains && found}};
}

json disk_row(const std::string& path, std::uint64_t blocks, std::uint64_t available_blocks, std::uint64_t fragment) {
  const std::uint64_t total = saturating_mul(blocks, fragment);
  const std::uint64_t free = saturating_mul(available_blocks, fragment);
  return {{"free_bytes", free}, {"path", path}, {"total_bytes", total}, {"used_bytes", total > free ? total - free : 0}};
}

json disk_info() {
  std::vector<std::string> candidates{"/"};
  if (const char* home = std::getenv("HOME")) {
    for (const char* sub : {"Documents", "Downloads"}) {
      const fs::path p = fs::path(home) / sub;
      std::error_code ec;
      if (fs::is_directory(p, ec)) candidates.push_back(utils::utf8_lossy(p.string()));
    }
  }
  json rows = json::array();
  for (const std::string& c : candidates) {
    if (c.find('\0') != std::string::npos) continue;
    struct statvfs st {};
    if (::statvfs(c.c_str(), &st) != 0) continue;
    rows.push_back(disk_row(c, st.f_blocks, st.f_bavail, st.f_frsize));
  }
  const bool any = !rows.empty();
  return {{"available", any}, {"disks", std::move(rows)}};
}

json network_info() {
  json interfaces = json::array();
  bool connected = false;
  for (const std::string& name : entries_of("/sys/class/net")) {
    auto state = read_sys_trimmed("/sys/class/net/" + name + "/operstate");
    if (name != "lo" && state == "up") connected = true;
    interfaces.push_back({{"name", name}, {"state", opt(state)}});
  }
  const bool any = !interfaces.empty();
  return {{"available", any}, {"connected", connected}, {"interfaces", std::move(interfaces)}};
}

json screen_info() {
  const json unavailable{{"available", false}};
  if (!std::getenv("DISPLAY")) return unavailable;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return unavailable;
  }
  json out = unavailable;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) {
    auto cookie = xcb_randr_get_monitors(c, it.data->root, 1);
    if (xcb_randr_get_monitors_reply_t* reply = xcb_randr_get_monitors_reply(c, cookie, nullptr)) {
      json monitors = json::array();
      for (auto m = xcb_randr_get_monitors_monitors_iterator(reply); m.rem; xcb_randr_monitor_info_next(&m)) {
        monitors.push_back({{"height", m.data->height},
                            {"name", std::to_string(m.data->name)},
                            {"primary", m.data->primary != 0},
                            {"width", m.data->width},
                            {"x", m.data->x},
                            {"y", m.data->y}});
      }
      const std::size_t count = monitors.size();
      out = {{"available", true}, {"count", count}, {"monitors", std::move(monitors)}};
      std::free(reply);
    }
  }
  xcb_disconnect(c);
  return out;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> mem_pair_from_meminfo(std::string_view text) {
  auto find = [&](std::string_view key) -> std::optional<std::uint64_t> {
    for (const std::string& line : lines_of(text)) {
      if (!line.starts_with(std::string(key) + ":")) continue;
      std::string_view rest = utils::trim_whitespace(std::string_view(line).substr(key.size() + 1));
      if (!rest.ends_with(" kB")) continue;
      rest.remove_suffix(3);
      if (auto v = parse_unsigned<std::uint64_t>(utils::trim_whitespace(rest))) return v;
    }
    return std::nullopt;
  };
  auto total = find("MemTotal");
  auto available = find("MemAvailable");
  if (!total || !available) return std::nullopt;
  return std::pair{*total, *available};
}

json memory_row(std::uint64_t total_kb, std::uint64_t available_kb) {
  const std::uint64_t used = total_kb > available_kb ? total_kb - available_kb : 0;
  const std::uint64_t pct =
      total_kb == 0 ? 0 : static_cast<std::uint64_t>(std::round(100.0 * static_cast<double>(used) / static_cast<double>(total_kb)));
  return {{"available", true}, {"available_kb", available_kb}, {"total_kb", total_kb}, {"used_kb", used},
          {"used_percent", pct}};
}

json memory_info() {
  auto text = read_text("/proc/meminfo");
  if (!text) return {{"available", false}};
  auto pair = mem_pair_from_meminfo(*text);
  if (!pair) return {{"available", false}};
  return memory_row(pair->first, pair->second);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_times_from_stat(std::string_view text) {
  for (const std::string& line : lines_of(text)) {
    if (!line.starts_with("cpu ") && !line.starts_with("cpu\t")) continue;
    std::vector<std::uint64_t> nums;
    for (std::string_view word : utils::split_words(std::string_view(line).substr(4)))
      if (auto v = parse_unsigned<std::uint64_t>(word)) nums.push_back(*v);
    if (nums.size() < 4) return std::nullopt;
    std::uint64_t total = 0;
    for (std::uint64_t n : nums) total += n;
    return std::pair{nums[3] + (nums.size() > 4 ? nums[4] : 0), total};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> cpu_load_from_stat_pair(std::string_view first, std::string_view second) {
  auto a = cpu_times_from_stat(first);
  auto b = cpu_times_from_stat(second);
  if (!a || !b || b->second <= a->second) return std::nullopt;
  const std::uint64_t dt = b->second - a->second;
  const std::uint64_t di = b->first > a->first ? b->first - a->first : 0;
  const std::uint64_t busy = dt > di ? dt - di : 0;
  const double pct = std::round(100.0 * static_cast<double>(busy) / static_cast<double>(dt));
  return static_cast<std::uint32_t>(std::clamp(pct, 0.0, 4294967295.0));
}

std::optional<std::string> cpu_model_from_cpuinfo(std::string_view text) {
  for (const std::string& line : lines_of(text)) {
    if (!line.starts_with("model name")) continue;
    std::string_view rest = utils::trim_whitespace(std::string_view(line).substr(10));
    if (!rest.starts_with(':')) continue;
    std::string_view v = utils::trim_whitespace(rest.substr(1));
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> pretty_name_from_os_release(std::string_view text) {
  for (const std::string& line : lines_of(text)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string_view v = utils::trim_whitespace(std::string_view(line).substr(12));
    while (v.starts_with('"')) v.remove_prefix(1);
    while (v.ends_with('"')) v.remove_suffix(1);
    if (!v.empty()) return std::string(v);
  }
  return std::nullopt;
}

json identity_info() {
  json dmi{{"product", opt(read_sys_trimmed("/sys/class/dmi/id/product_name"))},
           {"vendor", opt(read_sys_trimmed("/sys/class/dmi/id/sys_vendor"))},
           {"version", opt(read_sys_trimmed("/sys/class/dmi/id/product_version"))}};
  auto os_release = read_text("/etc/os-release");
  auto cpuinfo = read_text("/proc/cpuinfo");
  cpu_set_t set;
  CPU_ZERO(&set);
  json cores = sched_getaffinity(0, sizeof set, &set) == 0 ? json(CPU_COUNT(&set)) : json(nullptr);
  json load = nullptr;
  if (auto first = read_text("/proc/stat")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (auto second = read_text("/proc/stat"))
      if (auto pct = cpu_load_from_stat_pair(*first, *second)) load = *pct;
  }
  return {{"available", true},
          {"cpu_cores", cores},
          {"cpu_load_percent", load},
          {"cpu_model", opt(cpuinfo ? cpu_model_from_cpuinfo(*cpuinfo) : std::nullopt)},
          {"dmi", std::move(dmi)},
          {"kernel", opt(read_sys_trimmed("/proc/sys/kernel/osrelease"))},
          {"os", opt(os_release ? pretty_name_from_os_release(*os_release) : std::nullopt)}};
}

std::string drm_gpu_vendor(std::string_view vendor_id) {
  const std::string v = utils::ascii_lowercase(utils::trim_whitespace(vendor_id));
  if (v == "0x10de") return "NVIDIA";
  if (v == "0x8086") return "Intel";
  if (v == "0x1002") return "AMD";
  return v;
}

json gpu_fallback(const std::string& note) { return gpu_fallback(note, "/sys/class/drm"); }

json gpu_fallback(const std::string& note, const std::string& drm_root) {
  std::set<std::string> vendors;
  for (const std::string& name : entries_of(drm_root))
    if (auto v = read_sys_trimmed(drm_root + "/" + name + "/device/vendor")) vendors.insert(drm_gpu_vendor(*v));
  const bool any = !vendors.empty();
  return {{"available", any},
          {"devices", json::array()},
          {"load", "unavailable — no NVML"},
          {"note", note},
          {"vendor_identities", std::vector<std::string>(vendors.begin(), vendors.end())}};
}

json gpu_info() { return gpu_info_from({"libnvidia-ml.so", "libnvidia-ml.so.1"}, "/sys/class/drm"); }

json gpu_info_from(const std::vector<std::string>& libraries, const std::string& drm_root) {
  // NVML's C interface, loaded at run time so the program runs on machines without it.
  struct Utilization {
    unsigned gpu, memory;
  };
  struct Memory {
    unsigned long long total, free, used;
  };
  using Plain = int (*)();
  using Text = int (*)(char*, unsigned);
  using Count = int (*)(unsigned*);
  using Handle = int (*)(unsigned, void**);
  using DeviceText = int (*)(void*, char*, unsigned);
  using DeviceUtil = int (*)(void*, Utilization*);
  using DeviceMem = int (*)(void*, Memory*);
  using DeviceTemp = int (*)(void*, int, unsigned*);
  void* lib = nullptr;
  std::string why = "the library cannot be loaded";
  for (const std::string& name : libraries) {
    if ((lib = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))) break;
    // The first failure names the library the report asks for.
    if (const char* e = ::dlerror(); e && &name == &libraries.front()) why = e;
  }
  if (!lib) return gpu_fallback("unavailable — no NVML: " + why, drm_root);
  auto sym = [&]<class F>(const char* name) { return reinterpret_cast<F>(::dlsym(lib, name)); };
  auto init = sym.operator()<Plain>("nvmlInit_v2");
  auto shutdown = sym.operator()<Plain>("nvmlShutdown");
  if (!init || init() != 0) {
    ::dlclose(lib);
    return gpu_fallback("unavailable — no NVML: nvmlInit_v2 failed", drm_root);
  }
  char driver[96] = {};
  auto fdriver = sym.operator()<Text>("nvmlSystemGetDriverVersion");
  const bool have_driver = fdriver && fdriver(driver, sizeof driver) == 0;
  unsigned count = 0;
  if (auto f = sym.operator()<Count>("nvmlDeviceGetCount_v2"); !f || f(&count) != 0) count = 0;
  auto fhandle = sym.operator()<Handle>("nvmlDeviceGetHandleByIndex_v2");
  auto fname = sym.operator()<DeviceText>("nvmlDeviceGetName");
  auto futil = sym.operator()<DeviceUtil>("nvmlDeviceGetUtilizationRates");
  auto fmem = sym.operator()<DeviceMem>("nvmlDeviceGetMemoryInfo");
  auto ftemp = sym.operator()<DeviceTemp>("nvmlDeviceGetTemperature");
  json devices = json::array();
  for (unsigned i = 0; i < count; ++i) {
    void* device = nullptr;
    if (!fhandle || fhandle(i, &device) != 0) continue;
    char name[96] = {};
    Utilization u{};
    Memory m{};
    unsigned temp = 0;
    const bool ok_name = fname && fname(device, name, sizeof name) == 0;
    const bool ok_util = futil && futil(device, &u) == 0;
    const bool ok_mem = fmem && fmem(device, &m) == 0;
    const bool ok_temp = ftemp && ftemp(device, 0, &temp) == 0;  // sensor 0: the GPU die
    devices.push_back({{"driver", have_driver ? json(std::string(driver)) : json(nullptr)},
                       {"memory_total_bytes", ok_mem ? json(m.total) : json(nullptr)},
                       {"memory_used_bytes", ok_mem ? json(m.used) : json(nullptr)},
                       {"name", ok_name ? json(std::string(name)) : json(nullptr)},
                       {"source", "nvml"},
                       {"temperature_celsius", ok_temp ? json(temp) : json(nullptr)},
                       {"utilization_gpu_percent", ok_util ? json(u.gpu) : json(nullptr)},
                       {"utilization_memory_percent", ok_util ? json(u.memory) : json(nullptr)}});
  }
  if (shutdown) shutdown();
  ::dlclose(lib);
  if (devices.empty()) return gpu_fallback("NVML initialized but exposed no device", drm_root);
  return {{"available", true}, {"devices", std::move(devices)}};
}

json system_info_payload() {
  json out;
  out["battery"] = battery_info();
  out["disks"] = disk_info();
  out["network"] = network_info();
  out["screens"] = screen_info();
  out["identity"] = identity_info();
  out["memory"] = memory_info();
  out["gpu"] = gpu_info();
  return out;
}

}  // namespace quillmere::desktop_assistant
