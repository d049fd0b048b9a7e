// The viewers' WebSocket with the real `ws` client (tests/support/node/mirror_viewer.mjs) on a live session of the
// stand-ins: the right token gets the size and configuration first, then every picture, and its
// input reaches the device; a wrong token is refused; a viewer that stops reading is cut off while
// another loses nothing; the stop ends every viewer with the end message and a close.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "child_process/spawn.h"
#include "device_preview/adb_standin.h"
#include "device_preview/mirror_standins.h"
#include "device_stream/relay.h"
#include "device_stream/session.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::device_stream {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kJar = "a stand-in server archive";

struct Viewer {
  pid_t pid = -1;
  child_process::Fd out;
  std::string buffer;

  Viewer(const std::string& url, std::vector<std::string> extra = {}) {
    child_process::SpawnSpec launch;
    launch.program = "node";
    launch.args = {std::string(QM_SOURCE_DIR) + "/tests/support/node/mirror_viewer.mjs", url};
    for (auto& e : extra) launch.args.push_back(e);
    launch.working_dir = fs::path(QM_SOURCE_DIR) / "tests/support/node";
    launch.in = child_process::Stdio::Null;
    launch.err = child_process::Stdio::Inherit;
    auto child = child_process::spawn(launch);
    pid = child.value().pid;
    out = std::move(child->out);
  }
  ~Viewer() {
    ::kill(-pid, SIGKILL);
    child_process::reap(pid);
  }
  // The next event line, or null after 30 s.
  json next() {
    for (;;) {
      if (auto nl = buffer.find('\n'); nl != std::string::npos) {
        json j = json::parse(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
        return j;
      }
      pollfd p{out.get(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return nullptr;
      char b[65536];
      ssize_t n = ::read(out.get(), b, sizeof b);
      if (n <= 0) return nullptr;
      buffer.append(b, static_cast<std::size_t>(n));
    }
  }
  // Events up to and including the first that has `key`.
  std::vector<json> until(const char* key) {
    std::vector<json> got;
    for (json j = next(); !j.is_null(); j = next()) {
      got.push_back(j);
      if (j.contains(key)) break;
    }
    return got;
  }
};

struct Rig {
  testing::TempDataDir data;
  testing::MirrorServerHost mirror_host{data, kJar};
  std::optional<testing::AdbStandin> adb;

  Rig(int width, int height, int repeat, int pace_ms = 0) {
    const fs::path stream = data.root() / "s.264", yuv = data.root() / "in.yuv";
    // Noise pictures: x264 cannot shrink them, so each picture is a large message.
    std::string frames(static_cast<std::size_t>(width * height * 3 / 2 * 8), '\0');
    std::uint32_t x = 12345;
    for (char& c : frames) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    testing::write_file(yuv, frames);
    EXPECT_EQ(std::system(fmt::format("x264 --quiet --input-res {}x{} --fps 10 --keyint 4 --bframes 0 --qp 0 -o '{}' "
                                      "'{}' 2>/dev/null",
                                      width, height, stream.native(), yuv.native())
                              .c_str()),
              0);
    adb.emplace(data, json{{"devices", "R58 device usb:1 transport_id:3\n"},
                           {"mirror",
                            {{"socket_prefix", "mirror_"},
                             {"stream", stream.native()},
                             {"width", width},
                             {"height", height},
                             {"frames_after_control", true},
                             {"repeat", repeat},
                             {"pace_ms", pace_ms}}}});
  }
  // A session that ends by itself (the stand-in's stream runs out) cleans up through adb on its
  // reader thread, reading the environment this rig set: its threads are joined before the
  // environment is put back.
  ~Rig() { stop_all_streams(); }
};

bool logged(const testing::AdbStandin& adb, const std::string& line) {
  for (int i = 0; i < 500; ++i) {
    for (auto& l : adb.log())
      if (l == line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Relay, TokenConfigurationFirstInputAndTheEnd) {
  Rig rig(64, 48, 1);
  auto session = stream_start("R58");
  ASSERT_TRUE(session) << session.error();
  const std::string url = session->endpoint();
  ASSERT_TRUE(url.starts_with("ws://127.0.0.1:")) << url;
  ASSERT_TRUE(url.ends_with("/" + session->ws_token));

  Viewer wrong(url.substr(0, url.size() - 1) + (url.back() == 'a' ? "b" : "a"));
  EXPECT_EQ(wrong.next(), (json{{"refused", 403}}));
  Viewer no_token(url.substr(0, url.rfind('/') + 1));
  EXPECT_EQ(no_token.next(), (json{{"refused", 403}}));

  // The query is not part of the path; the key input goes after the configuration arrived.
  Viewer viewer(url + "?v=1", {"--key-after", "2"});
  EXPECT_EQ(viewer.next(), (json{{"open", true}}));
  json size = viewer.next(), config = viewer.next();
  EXPECT_EQ(size["type"], 4);
  EXPECT_EQ(size["bytes"], 9);
  EXPECT_EQ(config["type"], 1);
  EXPECT_TRUE(config["binary"].get<bool>());
  EXPECT_TRUE(logged(*rig.adb, "control 0000000000420000000000000000"));
  int frames = 0;
  for (int i = 0; i < 8; ++i) {
    json f = viewer.next();
    if (f["type"] == 2) ++frames;
  }
  EXPECT_EQ(frames, 8);

  ASSERT_TRUE(stream_stop(session->session_id));
  auto tail = viewer.until("close");
  ASSERT_GE(tail.size(), 2u);
  EXPECT_EQ(tail[tail.size() - 2]["reason"], "the stream was stopped");
  EXPECT_EQ(tail.back()["close"], 1000);
}

TEST(Relay, AStalledViewerIsCutOffAndTheOtherLosesNothing) {
  // 8 noise pictures of 320x240 (about 115 kB each) sent 40 times at 50 a second: far more than a
  // paused socket takes in, at a rate a reading viewer keeps up with.
  Rig rig(320, 240, 40, 20);
  auto session = stream_start("R58");
  ASSERT_TRUE(session) << session.error();
  Viewer stalled(session->endpoint(), {"--stall"});
  Viewer reader(session->endpoint());
  EXPECT_EQ(stalled.next(), (json{{"open", true}}));
  EXPECT_EQ(reader.next(), (json{{"open", true}}));
  // Both are attached (each got the stored messages); the pictures follow the first input.
  EXPECT_EQ(reader.next()["type"], 4);
  EXPECT_EQ(reader.next()["type"], 1);
  auto state = session_state(session->session_id);
  ASSERT_TRUE(state);
  ASSERT_TRUE(inject_keycode_on(*state->control, 0, 3));
  int frames = 0;
  for (int i = 0; i < 320; ++i) {
    json f = reader.next();
    ASSERT_FALSE(f.is_null()) << "after " << frames << " pictures";
    if (f["type"] == 2) ++frames;
  }
  EXPECT_EQ(frames, 320);
  // Cut off by the queue bound, or by its socket staying full; either way it leaves the list.
  std::size_t attached = 0;
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(state->clients->mutex);
      attached = state->clients->clients.size();
    }
    if (attached == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(attached, 1u) << "the stalled viewer is still fed";
  (void)stream_stop(session->session_id);
}

}  // namespace
}  // namespace quillmere::device_stream
