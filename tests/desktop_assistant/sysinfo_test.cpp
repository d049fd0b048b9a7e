// The system report: its parsers fed the kernel's texts, its rows from figures, the sections'
// forms when a source is missing, and the whole report's shape on this machine.
#include <gtest/gtest.h>

#include "desktop_assistant/sysinfo.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

TEST(SysinfoParsers, MemoryProcessorAndOsTexts) {
  EXPECT_EQ(mem_pair_from_meminfo("MemTotal: 100 kB\nMemFree: 5 kB\n"), std::nullopt);
  EXPECT_EQ(mem_pair_from_meminfo("MemTotal:       16000 kB\nMemAvailable:  4000\nMemAvailable: 6000 kB\n"),
            (std::pair<std::uint64_t, std::uint64_t>{16000, 6000}));
  EXPECT_EQ(memory_row(0, 0)["used_percent"], 0);
  EXPECT_EQ(memory_row(3, 1), (json{{"available", true}, {"available_kb", 1}, {"total_kb", 3}, {"used_kb", 2},
                                    {"used_percent", 67}}));
  EXPECT_EQ(memory_row(3, 9)["used_kb"], 0);

  const std::string a = "cpu  10 0 10 80\ncpu0 1 1 1 1\n";
  EXPECT_EQ(cpu_times_from_stat(a), (std::pair<std::uint64_t, std::uint64_t>{80, 100}));  // four numbers: idle alone
  EXPECT_EQ(cpu_times_from_stat("cpu 1 2 3\n"), std::nullopt);
  EXPECT_EQ(cpu_times_from_stat("cpu0 1 2 3 4\n"), std::nullopt);
  EXPECT_EQ(cpu_load_from_stat_pair(a, a), std::nullopt);
  EXPECT_EQ(cpu_load_from_stat_pair(a, "cpu  10 0 10 180\n"), 0u);    // idle grew by the whole step
  EXPECT_EQ(cpu_load_from_stat_pair(a, "cpu  110 0 10 70\n"), 100u);  // idle went down: no idle time
  EXPECT_EQ(cpu_load_from_stat_pair("cpu 0 0 0 0 0\n", "cpu 1 0 0 1 1\n"), 33u);

  EXPECT_EQ(cpu_model_from_cpuinfo("processor: 0\nmodel name\t: Some CPU @ 2GHz \n"), "Some CPU @ 2GHz");
  EXPECT_EQ(cpu_model_from_cpuinfo("processor: 0\n"), std::nullopt);
  EXPECT_EQ(pretty_name_from_os_release("NAME=x\nPRETTY_NAME=\"\"\nPRETTY_NAME=\"Debian GNU/Linux 12\"\n"),
            "Debian GNU/Linux 12");
  EXPECT_EQ(pretty_name_from_os_release("PRETTY_NAME='single'\n"), "'single'");
}

TEST(SysinfoRows, BatteriesDisksAndVendors) {
  EXPECT_EQ(battery_row("BAT0", "87", "Discharging"),
            (json{{"capacity_percent", 87}, {"name", "BAT0"}, {"status", "Discharging"}}));
  EXPECT_EQ(battery_row("BAT1", "n/a", std::nullopt)["capacity_percent"], nullptr);
  EXPECT_EQ(disk_row("/", 100, 25, 4096),
            (json{{"free_bytes", 102400}, {"path", "/"}, {"total_bytes", 409600}, {"used_bytes", 307200}}));
  EXPECT_EQ(disk_row("/", UINT64_MAX, 1, 2)["total_bytes"], UINT64_MAX);
  EXPECT_EQ(drm_gpu_vendor(" 0x8086\n"), "Intel");
  EXPECT_EQ(drm_gpu_vendor("0x10DE"), "NVIDIA");
  EXPECT_EQ(drm_gpu_vendor("0x1AF4"), "0x1af4");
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
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(disk_info()["disks"].size(), 1u);
  }
  const json report = system_info_payload();
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"battery", "disks", "gpu", "identity", "memory", "network", "screens"}));
  EXPECT_EQ(report["identity"]["available"], true);
  EXPECT_TRUE(report["identity"]["dmi"].contains("vendor"));
  EXPECT_TRUE(report["network"]["interfaces"].is_array());
  EXPECT_TRUE(report["gpu"].contains("available"));
}

}  // namespace
}  // namespace quillmere::desktop_assistant
