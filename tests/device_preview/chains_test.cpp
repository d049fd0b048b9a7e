// The start and stop chains on the USB track with the real adb client and the stand-ins: the pick,
// wake, install, launch and stream with their progress events and the start record; the stop by the
// agent's latest session with its note; the refusals in words.
#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "device_preview/adb_standin.h"
#include "device_preview/chains.h"
#include "device_preview/mirror_standins.h"
#include "device_stream/session.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::device_preview {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kJar = "a stand-in server archive";

struct Rig {
  testing::TempDataDir data;
  testing::MirrorServerHost mirror_host{data, kJar};
  std::optional<testing::AdbStandin> adb;
  fs::path ws = data.data() / "ws";

  Rig() {
    const fs::path stream = data.root() / "one.264";
    const fs::path yuv = data.root() / "in.yuv";
    testing::write_file(yuv, std::string(64 * 48 * 3 / 2 * 2, '\x40'));
    EXPECT_EQ(std::system(("x264 --quiet --input-res 64x48 --fps 10 -o '" + stream.native() + "' '" + yuv.native() +
                           "' 2>/dev/null")
                              .c_str()),
              0);
    testing::write_debug_build(ws, "PK apk bytes");
    adb.emplace(data, testing::usb_phone_script("R58 device usb:1 model:SM_A5 transport_id:3\n",
                                                {{"socket_prefix", "mirror_"},
                                                 {"stream", stream.native()},
                                                 {"width", 64},
                                                 {"height", 48}}));
  }
  // A stream session that ends by itself cleans up through adb on its reader thread, reading the
  // environment this rig set: its threads are joined before the environment is put back.
  ~Rig() { device_stream::stop_all_streams(); }
};

std::vector<json> progress_of(const app::HeadlessAppHandle& app) {
  std::vector<json> out;
  for (auto& r : app.records())
    if (r.event == "device-preview-progress") out.push_back(r.payload);
  return out;
}

TEST(Chains, UsbStartThenStopByTheAgentsLatestSession) {
  Rig rig;
  auto app = std::make_shared<app::HeadlessAppHandle>();
  StartRequest req{"ada", rig.ws.native(), SourceUsb{}, "ignored-avd", std::nullopt, std::nullopt, "out"};
  auto started = preview_start_chain(req, ProgressReporter(app, "n-1"));
  ASSERT_TRUE(started) << started.error();
  const json& r = *started;
  EXPECT_EQ(r["serial"], "R58");
  EXPECT_EQ(r["device_label"], "SM_A5");
  EXPECT_EQ(r["installed"], true);
  EXPECT_EQ(r["launched"], true);
  EXPECT_EQ(r["provisioned"], false);
  EXPECT_FALSE(r.contains("avd"));
  EXPECT_TRUE(r["session"].get<std::string>().starts_with("stream-"));
  for (const char* k : {"wake_ms", "install_ms", "launch_ms", "total_ms"}) EXPECT_TRUE(r["timings"][k].is_number()) << k;
  ASSERT_EQ(r["notes"].size(), 1u);
  EXPECT_TRUE(r["notes"][0].get<std::string>().starts_with("resolved the APK from the build's output-metadata.json: "));
  EXPECT_NE(r["notes"][0].get<std::string>().find("(package com.example.app, versionCode 3)"), std::string::npos);
  std::vector<std::string> stages;
  for (auto& p : progress_of(*app)) {
    EXPECT_EQ(p["nonce"], "n-1");
    stages.push_back(p["stage"]);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"installing_apk", "launching", "streaming"}));
  bool installed = false;
  for (auto& l : rig.adb->log())
    if (l == "shell:pm 'install' '-r' '/data/local/tmp/app-debug.apk'") installed = true;
  EXPECT_TRUE(installed) << ::testing::PrintToString(rig.adb->log());

  auto stopped = preview_stop_chain("ada", std::nullopt, false);
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ((*stopped)["stopped"], r["session"]);
  EXPECT_EQ((*stopped)["emulator_killed"], false);
  EXPECT_EQ((*stopped)["device_stopped"], false);
  EXPECT_TRUE((*stopped)["note"].get<std::string>().starts_with("the stream is down — the EMULATOR KEEPS RUNNING"));
  EXPECT_FALSE(stopped->contains("already_ended"));
  auto none = preview_stop_chain("ada", "  ", false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no live device preview session for you — start one with device_preview_start first");

  // An explicit id of an ended session: already ended; stop_device on a USB device fails in the note.
  auto ended = preview_stop_chain("ada", r["session"].get<std::string>(), true);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ((*ended)["already_ended"], true);
  EXPECT_EQ((*ended)["device_note"], "the session's device serial is unknown: no emulator was stopped");
  EXPECT_EQ((*ended)["note"], "that session had already ended on its own");
}

TEST(Chains, FailuresReportTheFailedStage) {
  Rig rig;
  auto app = std::make_shared<app::HeadlessAppHandle>();
  StartRequest req{"bob", rig.ws.native(), SourceAvd{"pixel"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto r = preview_start_chain(req, ProgressReporter(app, ""));
  ASSERT_FALSE(r);
  auto events = progress_of(*app);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["stage"], "failed");
  EXPECT_EQ(events.back()["detail"], r.error());
  EXPECT_EQ(events.back()["nonce"], "");
  EXPECT_TRUE(events.back()["current"].is_null());
  // No SDK emulator here: the AVD track either has no KVM or cannot provision without a pin.
  EXPECT_FALSE(r.error().empty());

  // A reporter without an application handle sends nothing, "failed" included.
  ProgressReporter silent(nullptr, "x");
  silent.failed("nothing");
}

}  // namespace
}  // namespace quillmere::device_preview
