// The mirroring session end to end on the real adb client: the verified server pushed, the reverse
// tunnel made, the stand-in server started through adb's shell connects back and streams an
// x264-made H.264 stream; a viewer gets the video size, the codec configuration (the stream's own
// SPS and PPS) and every picture; input reaches the control connection; the stop ends the viewer,
// kills the server's shell and removes the tunnel. A stream of another codec ends the session by
// itself with the reason, and the emulator registered for it is reaped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include "android_adb/emulator_children.h"
#include "child_process/spawn.h"
#include "device_preview/adb_standin.h"
#include "device_preview/mirror_standins.h"
#include "device_stream/session.h"
#include "device_stream/wire.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::device_stream {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kJar = "a stand-in server archive";

// Eight pictures of 64x48 from x264, a key frame every four (x264 makes the first an IDR and the
// fifth an IDR with --keyint 4 and no scene cuts on flat pictures).
fs::path make_stream(const fs::path& dir) {
  const fs::path yuv = dir / "in.yuv", out = dir / "out.264";
  std::string frames;
  for (int f = 0; f < 8; ++f) frames += std::string(64 * 48 * 3 / 2, static_cast<char>(16 + f * 20));
  testing::write_file(yuv, frames);
  const std::string cmd = "x264 --quiet --input-res 64x48 --fps 10 --keyint 4 --bframes 0 -o '" + out.native() +
                          "' '" + yuv.native() + "' 2>/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return out;
}

struct Rig {
  testing::TempDataDir data;
  testing::MirrorServerHost mirror_host{data, kJar};
  fs::path stream = make_stream(data.root());
  std::optional<testing::AdbStandin> adb;

  explicit Rig(json mirror) {
    mirror["socket_prefix"] = "mirror_";
    mirror["stream"] = stream.native();
    mirror.emplace("width", 64);
    mirror.emplace("height", 48);
    adb.emplace(data, json{{"devices", "R58 device usb:1 model:SM_A5 transport_id:3\n"}, {"mirror", mirror}});
  }
  // A session that ends by itself cleans up through adb on its reader thread, reading the
  // environment this rig set: its threads are joined before the environment is put back.
  ~Rig() { stop_all_streams(); }
};

std::vector<std::string> take(ClientQueue& q, std::size_t n, bool until_closed = false) {
  std::vector<std::string> got;
  std::unique_lock lock(q.mutex);
  while (got.size() < n || until_closed) {
    if (!q.cv.wait_for(lock, std::chrono::seconds(20), [&] { return !q.messages.empty() || !q.alive; })) break;
    if (q.messages.empty()) break;
    got.push_back(std::move(q.messages.front()));
    q.messages.pop_front();
  }
  return got;
}

// A stand-in emulator (a sleeping child) registered under the session the way the start chain
// registers the emulator it booted: its pid, or -1.
pid_t register_emulator_standin(const std::string& session_id) {
  child_process::SpawnSpec sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"600"};
  sleeper.in = sleeper.out = sleeper.err = child_process::Stdio::Null;
  auto emulator = child_process::spawn(sleeper);
  if (!emulator) return -1;
  std::lock_guard lock(android_adb::emulator_children().mutex);
  android_adb::emulator_children().by_session[session_id] = emulator->pid;
  return emulator->pid;
}

bool logged(const testing::AdbStandin& adb, const std::string& line_start) {
  for (int i = 0; i < 500; ++i) {
    for (auto& l : adb.log())
      if (l.starts_with(line_start)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(StreamSession, StreamsInjectsAndStops) {
  Rig rig(json::object());
  auto session = stream_start("R58");
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(session->session_id.starts_with("stream-"));
  EXPECT_EQ(session->session_id.size(), 15u);
  EXPECT_EQ(session->ws_token.size(), 64u);
  EXPECT_EQ(session_serial(session->session_id), "R58");
  EXPECT_TRUE(logged(*rig.adb, "pushed /data/local/tmp/mirror-server.jar 25"));
  const std::string scid = session->session_id.substr(7);
  EXPECT_TRUE(logged(*rig.adb, "reverse:forward:localabstract:mirror_" + scid + ";tcp:"));
  EXPECT_TRUE(logged(*rig.adb, "shell:CLASSPATH=/data/local/tmp/mirror-server.jar app_process / org.example.Mirror 5.0.1 scid=" +
                                   scid + " log_level=info audio=false send_device_meta=false max_size=1280 "
                                          "video_bit_rate=4000000 stay_awake=true"));

  auto state = session_state(session->session_id);
  ASSERT_TRUE(state);
  // A viewer attached after the first packets gets the size and configuration first.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto viewer = attach_viewer(*state);
  auto first = take(*viewer, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], size_message(64, 48));
  ASSERT_EQ(first[1][0], 1);
  auto units = extract_sps_pps(testing::read_file(rig.stream));
  ASSERT_TRUE(units);
  EXPECT_EQ(first[1], config_message(64, 48, units->first, units->second));

  // Input: a key code and a touch reach the control connection whole.
  handle_input_frame(*state, std::string("\x07\x00\x00\x00\x00\x42", 6));
  EXPECT_TRUE(logged(*rig.adb, "control 0000000000420000000000000000"));
  EXPECT_TRUE(inject_touch_on(*state->control, *state->video_size, 65535, 0, 0));
  EXPECT_TRUE(logged(*rig.adb, "control 0200fffffffffffffffe0000003f0000000000400030ffff0000000000000000"))
      << ::testing::PrintToString(rig.adb->log());

  ASSERT_TRUE(stream_stop(session->session_id));
  EXPECT_EQ(session_serial(session->session_id), std::nullopt);
  auto rest = take(*viewer, 0, true);
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), ended_message("the stream was stopped"));
  EXPECT_TRUE(logged(*rig.adb, "mirror: shell closed"));
  EXPECT_TRUE(logged(*rig.adb, "reverse:killforward:localabstract:mirror_" + scid));
  auto again = stream_stop(session->session_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no live stream session `" + session->session_id +
                               "` — the stream was never started or is already stopped");
}

// The device's stream closes once its server is killed; the reader seeing that close after a stop
// must not clean up again: one tunnel removal, and the emulator left to the stop's caller.
TEST(StreamSession, AStopCleansUpOnce) {
  Rig rig(json::object());
  for (int round = 0; round < 3; ++round) {
    auto session = stream_start("R58");
    ASSERT_TRUE(session) << session.error();
    const pid_t emulator = register_emulator_standin(session->session_id);
    ASSERT_GT(emulator, 0);
    auto state = session_state(session->session_id);
    ASSERT_TRUE(state);
    auto viewer = attach_viewer(*state);
    ASSERT_TRUE(stream_stop(session->session_id));
    EXPECT_TRUE(logged(*rig.adb, "mirror: shell closed"));
    stop_all_streams();  // joins the session's reader, which has seen its stream close by now
    const std::string removal = "reverse:killforward:localabstract:mirror_" + session->session_id.substr(7);
    EXPECT_EQ(std::ranges::count(rig.adb->log(), removal), 1) << "round " << round;
    EXPECT_EQ(::kill(emulator, 0), 0) << "round " << round << ": the stop reaped the emulator";
    EXPECT_TRUE(android_adb::kill_emulator_for_session(session->session_id)) << "round " << round;
    auto got = take(*viewer, 0, true);
    EXPECT_EQ(std::ranges::count(got, ended_message("the stream was stopped")), 1) << "round " << round;
  }
}

TEST(StreamSession, EveryPictureReachesAViewerFromTheStart) {
  // The stand-in sends its pictures after the first control message, which follows the attach.
  Rig rig(json{{"frames_after_control", true}});
  auto session = stream_start("R58");
  ASSERT_TRUE(session) << session.error();
  auto state = session_state(session->session_id);
  ASSERT_TRUE(state);
  auto viewer = attach_viewer(*state);
  ASSERT_TRUE(inject_keycode_on(*state->control, 0, 3));
  // The size and configuration, then eight pictures, two of them key frames (a key every four).
  std::size_t frames = 0, keys = 0;
  for (auto& m : take(*viewer, 10)) {
    if (m[0] != 2) continue;
    ++frames;
    if (m[1] == 1) ++keys;
  }
  (void)stream_stop(session->session_id);
  EXPECT_EQ(frames, 8u);
  EXPECT_EQ(keys, 2u);
}

TEST(StreamSession, AnotherCodecEndsTheSessionAndReapsItsEmulator) {
  Rig rig(json{{"codec", 0x68323635}});
  // A stand-in emulator registered under the session the way the start chain does it.
  auto session = stream_start("R58");
  ASSERT_TRUE(session) << session.error();
  const pid_t emulator = register_emulator_standin(session->session_id);
  ASSERT_GT(emulator, 0);
  auto state = session_state(session->session_id);
  std::shared_ptr<ClientQueue> viewer;
  if (state) viewer = attach_viewer(*state);
  for (int i = 0; i < 500 && session_serial(session->session_id); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(session_serial(session->session_id), std::nullopt);
  if (viewer) {
    auto got = take(*viewer, 0, true);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), ended_message("the device streams codec 0x68323635, not h264"));
  }
  // The reaper may run before the registration above lands: then the stop chain's kill does it.
  (void)android_adb::kill_emulator_for_session(session->session_id);
  EXPECT_EQ(::kill(emulator, 0), -1) << "the emulator stand-in is still alive";
  EXPECT_TRUE(logged(*rig.adb, "reverse:killforward:localabstract:mirror_" + session->session_id.substr(7)));
}

TEST(StreamSession, ADeviceThatNeverConnectsIsCleanedUp) {
  Rig rig(json{{"socket_prefix_override", true}, {"stderr", "server: cannot start\n"}});
  // The stand-in looks for a tunnel under another name, so nothing ever connects.
  rig.mirror_host.write_settings("other_");
  auto session = stream_start("R58");
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with("the device's video connection never arrived (the device never connected) — "
                                          "the server's own log:\n"))
      << session.error();
  EXPECT_TRUE(logged(*rig.adb, "reverse:killforward:localabstract:other_"));
}

}  // namespace
}  // namespace quillmere::device_stream
