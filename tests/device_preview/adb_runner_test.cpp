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

TEST(RealAdb, NotProvisionedStartsNothing) {
  testing::TempDataDir data;
  auto r = android_adb::run_adb({"devices", "-l"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("adb is not provisioned at ", 0), 0u);
}

}  // namespace
}  // namespace quillmere::device_preview
