// The real adb client, placed where the program's SDK keeps it, against the test's own adb server
// (adb_standin.py, the host protocol over a loopback socket): the device table, the shell runs of
// wake and launch (the monkey refused, then the resolved activity started), and the failure text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "android_adb/adb.h"
#include "device_preview/device_ops.h"
#include "device_preview/devices.h"
#include "device_preview/adb_standin.h"
#include "support/temp_dir.h"

namespace quillmere::device_preview {
namespace {

using testing::AdbStandin;
namespace fs = std::filesystem;

TEST(RealAdb, TableShellAndFailure) {
  testing::TempDataDir data;
  AdbStandin adb(data, {{"devices", "R58 device usb:1 model:SM_A5 transport_id:3\nemulator-5554 offline transport_id:1\n"},
                        {"shell",
                         {{"input keyevent KEYCODE_WAKEUP", ""},
                          {"cmd package resolve-activity --brief com.x", "priority=0\ncom.x/.Main\n"},
                          {"am start -n com.x/.Main", "Starting: Intent { cmp=com.x/.Main }\n"}}}});
  auto rows = list_devices();
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].model, "SM_A5");
  EXPECT_EQ((*rows)[1].state, "offline");

  EXPECT_TRUE(wake_screen("R58"));
  ASSERT_TRUE(launch_package("R58", "com.x"));
  EXPECT_EQ(adb.shell_log(), (std::vector<std::string>{"input keyevent KEYCODE_WAKEUP",
                                                       "monkey -p com.x -c android.intent.category.LAUNCHER 1",
                                                       "cmd package resolve-activity --brief com.x",
                                                       "am start -n com.x/.Main"}));

  auto missing = launch_package("R58", "com.y");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("adb -s R58 shell cmd package resolve-activity --brief com.y failed (exit Some(1)):\n", 0),
            0u)
      << missing.error();
  EXPECT_NE(missing.error().find("no such command in the stand-in"), std::string::npos);
}

// The agent names the package (or the build's metadata does): a text that the device's shell would
// read as more than a name never reaches it.
TEST(RealAdb, OnlyAPackageNameReachesTheDeviceShell) {
  testing::TempDataDir data;
  AdbStandin adb(data, {{"devices", "R58 device usb:1 transport_id:3\n"},
                        {"shell", {{"cmd package resolve-activity --brief com.z", "com.z/.Main;reboot\n"}}}});
  for (const char* hostile : {"com.x; reboot", "com.x$(reboot)", "com.x`id`", "-p com.x", "com..x", ""}) {
    auto r = launch_package("R58", hostile);
    ASSERT_FALSE(r) << hostile;
    EXPECT_NE(r.error().find("is not an Android package name"), std::string::npos) << r.error();
  }
  EXPECT_TRUE(adb.shell_log().empty()) << ::testing::PrintToString(adb.shell_log());
  // A launcher activity the device answers is checked too before `am start` gets it.
  auto odd = launch_package("R58", "com.z");
  ASSERT_FALSE(odd);
  EXPECT_NE(odd.error().find("which is not a component name: refused"), std::string::npos) << odd.error();
  EXPECT_EQ(adb.shell_log().back(), "cmd package resolve-activity --brief com.z");
}

TEST(Names, PackagesAndComponents) {
  struct Case {
    const char* text;
    bool package;
    bool component;
  };
  const Case cases[] = {
      {"com.example.app", true, false},      {"a", true, false},
      {"com.example_2.App", true, false},    {"com.1x", false, false},
      {"com.x/.Main", false, true},          {"com.x/com.x.ui.Main$Inner", false, true},
      {"com.x/.Main;id", false, false},      {"com.x/a/b", false, false},
      {"com.x/", false, false},              {".x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_package_name(c.text), c.package) << c.text;
    EXPECT_EQ(is_component_name(c.text), c.component) << c.text;
  }
}

TEST(RealAdb, NotProvisionedStartsNothing) {
  testing::TempDataDir data;
  auto r = android_adb::run_adb({"devices", "-l"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("adb is not provisioned at ", 0), 0u);
}

}  // namespace
}  // namespace quillmere::device_preview

namespace quillmere::device_preview {
namespace {

// A console that asks no auth token makes the real client's `emu avd name` print nothing; the
// emulator is then recognised by its own property, so a running preview AVD is attached to.
TEST(RealAdb, RunningEmulatorRecognisedByItsPropertyWhenTheConsolePrintsNothing) {
  testing::TempDataDir data;
  // The console's port is known only once the stand-in runs: the device table names it then.
  const fs::path devices = data.root() / "devices.txt";
  AdbStandin adb(data, {{"console", true},
                        {"devices_file", devices.native()},
                        {"shell", {{"getprop ro.boot.qemu.avd_name", "quillmere-preview\n"}}}});
  std::string port;
  for (int i = 0; i < 200 && port.empty(); ++i) {
    for (const auto& e : fs::directory_iterator(data.root()))
      if (e.path().extension() == ".console") port = testing::read_file(e.path());
    if (port.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(port.empty());
  const std::string serial = "emulator-" + port;
  testing::write_file(devices, serial + " device transport_id:1\n");
  auto raw = android_adb::run_adb({"-s", serial, "emu", "avd", "name"});
  ASSERT_TRUE(raw) << raw.error();
  EXPECT_EQ(emu_avd_name_from_output(*raw), std::nullopt) << *raw;
  EXPECT_EQ(emu_avd_name(serial), "quillmere-preview");
  auto rows = list_devices();
  ASSERT_TRUE(rows);
  EXPECT_EQ(attachable_serial("quillmere-preview", *rows, &emu_avd_name), serial);
}

}  // namespace
}  // namespace quillmere::device_preview
