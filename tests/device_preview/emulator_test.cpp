// The AVD track with the real adb client, the adb stand-in and a stand-in emulator program
// (fake_emulator.py in the SDK's emulator folder): the headless boot waits out an emulator that is
// offline while it boots, holds the AVD's lock while it runs, gives up with the emulator's own log
// when it never registers (and kills it), and the whole start chain boots, streams and is stopped
// with its emulator.
#include <gtest/gtest.h>

#include <signal.h>

#include "android_adb/emulator_children.h"
#include "app/headless_app_handle.h"
#include "device_preview/adb_standin.h"
#include "device_preview/chains.h"
#include "device_preview/emulator.h"
#include "device_preview/mirror_standins.h"
#include "device_preview/verdicts.h"
#include "device_stream/session.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::device_preview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kJar = "a stand-in server archive";

struct AvdRig {
  testing::TempDataDir data;
  testing::MirrorServerHost mirror_host{data, kJar};
  std::optional<testing::AdbStandin> adb;
  fs::path sdk = data.data() / "toolchains" / "android-sdk";
  fs::path avd_home = data.data() / "toolchains" / "android-user" / "avd";

  explicit AvdRig(const std::string& mode = "boot") {
    fs::create_directories(sdk / "emulator");
    fs::create_symlink(fs::path(QM_SOURCE_DIR) / "tests/device_preview/fake_emulator.py", sdk / "emulator" / "emulator");
    fs::create_directories(avd_home / "quillmere-preview.avd");
    testing::write_file(avd_home / "quillmere-preview.avd" / "config.ini",
                        "image.sysdir.1=system-images/android-36/default/x86_64/\n");
    const fs::path stream = data.root() / "s.264", yuv = data.root() / "in.yuv";
    testing::write_file(yuv, std::string(64 * 48 * 3 / 2 * 2, '\x50'));
    EXPECT_EQ(std::system(("x264 --quiet --input-res 64x48 --fps 10 -o '" + stream.native() + "' '" + yuv.native() +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    testing::write_file(sdk / "emulator" / "standin.json",
                        json{{"mode", mode},
                             {"serial", "emulator-5556"},
                             {"existing", "emulator-5554 device transport_id:1\n"},
                             {"devices_file", (data.root() / "devices.txt").native()},
                             {"shell_file", (data.root() / "shell.json").native()},
                             {"shell", {{"input keyevent KEYCODE_WAKEUP", ""}}}}
                            .dump());
    adb.emplace(data, json{{"devices", "emulator-5554 device transport_id:1\n"},
                           {"devices_file", (data.root() / "devices.txt").native()},
                           {"shell_file", (data.root() / "shell.json").native()},
                           {"shell", {{"getprop ro.boot.qemu.avd_name", "other\n"}}},
                           {"mirror",
                            {{"socket_prefix", "mirror_"}, {"stream", stream.native()}, {"width", 64}, {"height", 48}}}});
  }
  // As at the program's exit: the sessions' threads and the boot's log readers (ended with their
  // emulators) are joined, before the environment is put back.
  ~AvdRig() {
    device_stream::stop_all_streams();
    join_boot_log_threads();
  }
  fs::path lock() const { return avd_home / "quillmere-preview.avd" / "multiinstance.lock"; }
};

TEST(EmulatorBoot, WaitsOutOfflineHoldsTheLockAndIsKilledWhenDone) {
  AvdRig rig;
  std::vector<std::uint64_t> polls;
  auto booted = boot_avd_headless_returning_child(
      "quillmere-preview", [&](std::uint64_t, std::uint64_t total) { polls.push_back(total); },
      BootTiming{std::chrono::seconds(30), std::chrono::milliseconds(50)});
  ASSERT_TRUE(booted) << booted.error();
  // emulator-5554 was there before the spawn: never taken for the new one.
  EXPECT_EQ(booted->serial, "emulator-5556");
  EXPECT_FALSE(polls.empty());
  EXPECT_EQ(polls.front(), 30u);
  EXPECT_EQ(testing::read_file(rig.sdk / "emulator" / "args.txt"),
            "-avd quillmere-preview -no-window -no-audio -gpu host -no-snapshot");
  // Its getprop ran while it was still offline (refused), and the wait went on.
  int refused_polls = 0;
  for (auto& l : rig.adb->log())
    if (l == "host:tport:serial:emulator-5556") ++refused_polls;
  EXPECT_GE(refused_polls, 1);
  auto held = avd_lock_verdict("quillmere-preview", rig.lock());
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().starts_with("the AVD quillmere-preview is already in use by a live emulator"));
  android_adb::kill_and_reap(booted->child);
  EXPECT_TRUE(avd_lock_verdict("quillmere-preview", rig.lock()));
}

TEST(EmulatorBoot, NeverRegisteringEndsWithItsOwnLogAndNoEmulator) {
  AvdRig rig("silent");
  auto booted = boot_avd_headless_returning_child("quillmere-preview", [](std::uint64_t, std::uint64_t) {},
                                                  BootTiming{std::chrono::seconds(2), std::chrono::milliseconds(50)});
  ASSERT_FALSE(booted);
  EXPECT_TRUE(booted.error().starts_with("the emulator never registered with adb within 2s: its own log:\n"))
      << booted.error();
  EXPECT_NE(booted.error().find("emulator: starting quillmere-preview"), std::string::npos) << booted.error();
  // Killed: its lock is free again.
  EXPECT_TRUE(avd_lock_verdict("quillmere-preview", rig.lock()));
}

TEST(AvdTrack, StartBootsStreamsAndTheStopKillsTheEmulator) {
  if (!kvm_verdict("/dev/kvm")) GTEST_SKIP() << "no usable /dev/kvm here: the AVD track is refused before the boot";
  AvdRig rig;
  auto app = std::make_shared<app::HeadlessAppHandle>();
  StartRequest req{"eve", rig.data.data().native(), SourceAvd{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto started = preview_start_chain(req, ProgressReporter(app, "n"));
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["avd"], "quillmere-preview");
  EXPECT_EQ((*started)["device_label"], "AVD quillmere-preview");
  EXPECT_EQ((*started)["serial"], "emulator-5556");
  EXPECT_EQ((*started)["provisioned"], false);
  EXPECT_GT((*started)["timings"]["boot_ms"].get<std::uint64_t>(), 0u);
  std::vector<std::string> stages;
  for (auto& r : app->records())
    if (r.event == "device-preview-progress") stages.push_back(r.payload["stage"]);
  ASSERT_GE(stages.size(), 3u);
  EXPECT_EQ(stages.front(), "booting");
  EXPECT_EQ(stages.back(), "streaming");
  {
    std::lock_guard lock(android_adb::emulator_children().mutex);
    EXPECT_EQ(android_adb::emulator_children().by_session.count((*started)["session"].get<std::string>()), 1u);
  }
  auto stopped = preview_stop_chain("eve", std::nullopt, false);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["emulator_killed"], true);
  EXPECT_EQ((*stopped)["device_stopped"], true);
  EXPECT_EQ((*stopped)["note"], "the stream is down and the emulator is stopped: nothing keeps running");
  EXPECT_TRUE(avd_lock_verdict("quillmere-preview", rig.lock()));
}

}  // namespace
}  // namespace quillmere::device_preview
