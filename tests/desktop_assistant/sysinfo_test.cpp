// The system report: its parsers fed the kernel's texts, its rows from figures, the sections'
// forms when a source is missing, and the whole report's shape on this machine.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "desktop_assistant/sysinfo.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

TEST(SysinfoParsers, MemoryProcessorAndOsTexts) {
  // MemFree does not stand in for a missing MemAvailable; without both figures there is no pair.
  EXPECT_EQ(mem_pair_from_meminfo("MemTotal: 100 kB\nMemFree: 5 kB\n"), std::nullopt);
  // The first MemAvailable line has no kB unit and is passed over, so the result is 6000 and not
  // 4000.
  EXPECT_EQ(mem_pair_from_meminfo("MemTotal:       16000 kB\nMemAvailable:  4000\nMemAvailable: 6000 kB\n"),
            (std::pair<std::uint64_t, std::uint64_t>{16000, 6000}));
  // A total of zero gives 0 percent instead of a division by zero.
  EXPECT_EQ(memory_row(0, 0)["used_percent"], 0);
  // Used is 3 - 1 = 2, and 2 of 3 is 66.7 percent, rounded to 67 and not cut to 66.
  EXPECT_EQ(memory_row(3, 1), (json{{"available", true}, {"available_kb", 1}, {"total_kb", 3}, {"used_kb", 2},
                                    {"used_percent", 67}}));
  // More available than the total would wrap around in an unsigned subtraction; the row gives 0
  // used.
  EXPECT_EQ(memory_row(3, 9)["used_kb"], 0);

  // The pair is idle and total: 80, and 10 + 0 + 10 + 80 = 100. The cpu0 line belongs to one core
  // and adds nothing.
  const std::string a = "cpu  10 0 10 80\ncpu0 1 1 1 1\n";
  EXPECT_EQ(cpu_times_from_stat(a), (std::pair<std::uint64_t, std::uint64_t>{80, 100}));  // four numbers: idle alone
  EXPECT_EQ(cpu_times_from_stat("cpu 1 2 3\n"), std::nullopt);
  // The label must be exactly "cpu"; a core's line does not pass for the sum of all cores.
  EXPECT_EQ(cpu_times_from_stat("cpu0 1 2 3 4\n"), std::nullopt);
  // Two equal samples have a total step of 0, which leaves nothing to divide by, so there is no
  // load figure.
  EXPECT_EQ(cpu_load_from_stat_pair(a, a), std::nullopt);
  // The total goes from 100 to 200 and idle from 80 to 180. Both steps are 100, so nothing was
  // busy.
  EXPECT_EQ(cpu_load_from_stat_pair(a, "cpu  10 0 10 180\n"), 0u);    // idle grew by the whole step
  // The total still grows, from 100 to 190, while idle falls from 80 to 70. The negative step
  // counts as 0, so all 90 are busy.
  EXPECT_EQ(cpu_load_from_stat_pair(a, "cpu  110 0 10 70\n"), 100u);  // idle went down: no idle time
  // With five numbers the fifth counts as idle too: the total step is 3, idle is 1 + 1 = 2, and 1
  // busy of 3 is 33 percent.
  EXPECT_EQ(cpu_load_from_stat_pair("cpu 0 0 0 0 0\n", "cpu 1 0 0 1 1\n"), 33u);

  EXPECT_EQ(cpu_model_from_cpuinfo("processor: 0\nmodel name\t: Some CPU @ 2GHz \n"), "Some CPU @ 2GHz");
  EXPECT_EQ(cpu_model_from_cpuinfo("processor: 0\n"), std::nullopt);
  // The empty PRETTY_NAME is passed over and the search goes on to the next line. Double quotes
  // are removed, while the single quotes in the check below stay part of the name.
  EXPECT_EQ(pretty_name_from_os_release("NAME=x\nPRETTY_NAME=\"\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n"),
            "Debian GNU/Linux 12");
  EXPECT_EQ(pretty_name_from_os_release("PRETTY_NAME='single'\n"), "'single'");
}

TEST(SysinfoRows, BatteriesDisksAndVendors) {
  EXPECT_EQ(battery_row("BAT0", "87", "Discharging"),
            (json{{"capacity_percent", 87}, {"name", "BAT0"}, {"status", "Discharging"}}));
  // A capacity that is not a number reads as null; a 0 would look like an empty battery.
  EXPECT_EQ(battery_row("BAT1", "n/a", std::nullopt)["capacity_percent"], nullptr);
  // The counts are in blocks of 4096 bytes: 100 blocks are 409600 bytes in total, 25 are 102400
  // free, and the difference of 307200 is used.
  EXPECT_EQ(disk_row("/", 100, 25, 4096),
            (json{{"free_bytes", 102400}, {"path", "/"}, {"total_bytes", 409600}, {"used_bytes", 307200}}));
  // Twice UINT64_MAX does not fit in 64 bits, so the product stops at the maximum instead of
  // wrapping to a smaller size.
  EXPECT_EQ(disk_row("/", UINT64_MAX, 1, 2)["total_bytes"], UINT64_MAX);
  // Sysfs ends the id with a newline, so white space is trimmed before the match. The match
  // ignores case, and an id without a known name comes back in lower case.
  EXPECT_EQ(drm_gpu_vendor(" 0x8086\n"), "Intel");
  EXPECT_EQ(drm_gpu_vendor("0x10DE"), "NVIDIA");
  EXPECT_EQ(drm_gpu_vendor("0x1AF4"), "0x1af4");
  // The load field holds the short form while the note keeps the full reason.
  const json fallback = gpu_fallback("unavailable — no NVML: missing");
  EXPECT_EQ(fallback["load"], "unavailable — no NVML");
  EXPECT_EQ(fallback["devices"], json::array());
  EXPECT_EQ(fallback["note"], "unavailable — no NVML: missing");
}

TEST(SysinfoReport, SectionsAndTheirFormsWithoutSources) {
  quillmere::testing::TempDataDir dir;
  fs::create_directories(dir.home() / "Documents");
  {
    ScopedEnv no_display("DISPLAY", std::nullopt);
    EXPECT_EQ(screen_info(), (json{{"available", false}}));
  }
  const json disks = disk_info();
  ASSERT_EQ(disks["disks"].size(), 2u);  // "/" then Documents; Downloads does not exist
  EXPECT_EQ(disks["disks"][0]["path"], "/");
  EXPECT_EQ(disks["disks"][1]["path"], (dir.home() / "Documents").string());
  {
    // Documents still exists on disk, but without HOME it cannot be found, which leaves "/" alone.
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(disk_info()["disks"].size(), 1u);
  }
  const json report = system_info_payload();
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  // The whole list of keys is compared, so a section added or dropped has to be changed here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"battery", "disks", "gpu", "identity", "memory", "network", "screens"}));
  // From here on just the shape is checked, since the values depend on the machine that runs the
  // test.
  EXPECT_EQ(report["identity"]["available"], true);
  EXPECT_TRUE(report["identity"]["dmi"].contains("vendor"));
  EXPECT_TRUE(report["network"]["interfaces"].is_array());
  EXPECT_TRUE(report["gpu"].contains("available"));
}

// The GPU section through a stand-in of NVML's library: each device the library hands out is a
// row with every query that failed as null, the library is shut down once per report, and the
// display devices' vendors stand in whenever NVML gives nothing.
class SysinfoGpu : public ::testing::Test {
 protected:
  // A small copy of the kernel's drm directory. Intel appears twice, as a render node and as
  // card1, so the vendor list has to drop the duplicate, and the connector's directory has to be
  // passed over without an error.
  void SetUp() override {
    write_file(dir_.root() / "drm/card0/device/vendor", "0x10de\n");
    write_file(dir_.root() / "drm/renderD128/device/vendor", "0x8086\n");
    write_file(dir_.root() / "drm/card1/device/vendor", "0x8086\n");
    fs::create_directories(dir_.root() / "drm/card0-HDMI-A-1");  // a connector: no device vendor
  }
  json gpu(std::vector<std::string> libraries) { return gpu_info_from(libraries, (dir_.root() / "drm").string()); }
  // A log that does not exist reads as an empty string, which is how a case shows that the library
  // was not even initialized.
  std::string log() {
    std::ifstream in(log_path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  quillmere::testing::TempDataDir dir_;
  // The order of these members matters: the path is built from dir_ and the variable from the
  // path. They are destroyed in reverse, so the variable is restored before the directory goes.
  fs::path log_path_ = dir_.root() / "nvml.log";
  ScopedEnv log_env_{"QM_NVML_STANDIN_LOG", log_path_.string()};
};

TEST_F(SysinfoGpu, DevicesFromNvmlWithFailedQueriesAsNull) {
  ScopedEnv mode("QM_NVML_STANDIN", std::nullopt);
  // The first name cannot be loaded, so the second has to be tried.
  const json section = gpu({"libnvidia-ml-missing.so", QM_NVML_STANDIN});
  const std::uint64_t gib = 1ull << 30;
  // The section is compared as a whole, so a vendor_identities key beside real devices would fail
  // too. The 8 GiB total is 8589934592, which does not fit in 32 bits.
  EXPECT_EQ(section, (json{{"available", true},
                           {"devices",
                            {{{"driver", "550.54.14"}, {"memory_total_bytes", 8 * gib}, {"memory_used_bytes", gib},
                              {"name", "Stand-in GPU 0"}, {"source", "nvml"}, {"temperature_celsius", 54},
                              {"utilization_gpu_percent", 37}, {"utilization_memory_percent", 12}},
                             // Index 1 gave no handle and is skipped; device 2 has no name or temperature.
                             {{"driver", "550.54.14"}, {"memory_total_bytes", 4 * gib}, {"memory_used_bytes", 0},
                              {"name", nullptr}, {"source", "nvml"}, {"temperature_celsius", nullptr},
                              {"utilization_gpu_percent", 5}, {"utilization_memory_percent", 1}}}}}))
      << section.dump();
  EXPECT_EQ(log(), "init\nshutdown\n");
}

TEST_F(SysinfoGpu, WithoutNvmlTheDisplayDevicesVendorsStandIn) {
  const std::vector<std::string> vendors{"Intel", "NVIDIA"};  // sorted, once each
  struct Case {
    const char* mode;
    std::vector<std::string> libraries;
    std::string note_prefix;
    // The exact calls expected from the library. A failed init is not followed by a shutdown,
    // while one that succeeded is, even when it found no device.
    const char* log;
  } cases[] = {
      {"", {"libnvidia-ml-missing.so"}, "unavailable — no NVML: libnvidia-ml-missing.so", ""},
      {"fail-init", {QM_NVML_STANDIN}, "unavailable — no NVML: nvmlInit_v2 failed", "init\n"},
      {"no-devices", {QM_NVML_STANDIN}, "NVML initialized but exposed no device", "init\nshutdown\n"},
  };
  for (const Case& c : cases) {
    // Drops the previous case's lines, so each log holds one report's calls.
    fs::remove(log_path_);
    ScopedEnv mode("QM_NVML_STANDIN", std::string(c.mode));
    const json section = gpu(c.libraries);
    EXPECT_EQ(section["available"], true) << c.mode;
    EXPECT_EQ(section["devices"], json::array()) << c.mode;
    EXPECT_EQ(section["load"], "unavailable — no NVML") << c.mode;
    EXPECT_EQ(section["vendor_identities"], vendors) << c.mode;
    EXPECT_TRUE(section["note"].get<std::string>().starts_with(c.note_prefix)) << section["note"];
    EXPECT_EQ(log(), c.log) << c.mode;
  }
  // No display device at all: nothing to name, and the section says so.
  const json none = gpu_info_from({"libnvidia-ml-missing.so"}, (dir_.root() / "no-drm").string());
  // In the cases above the vendors alone made the section available; with no NVML and no vendor it
  // is not.
  EXPECT_EQ(none["available"], false);
  EXPECT_EQ(none["vendor_identities"], json::array());
}

}  // namespace
}  // namespace quillmere::desktop_assistant
