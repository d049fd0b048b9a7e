// Compositor geometry: the rectangles read from Sway's tree and Hyprland's replies, the lookups and
// margins of the ring, the sockets' framing and size caps against servers of the test's own, and a
// real headless sway run as an unprivileged user with its own runtime folder.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "binding_overlay/wayland_geometry.h"
#include "child_process/spawn.h"
#include "support/temp_dir.h"

namespace quillmere::binding_overlay {
namespace {

using nlohmann::json;
using quillmere::testing::ScopedEnv;

// A rectangle is accepted when its four members are JSON integers. A fraction, a number in quotes,
// a missing member or a value that is no object gives nullopt. Negative positions are kept, since
// a window may start left of or above the layout's origin.
TEST(ParseRect, IntegersOnly) {
  EXPECT_EQ(parse_rect(json{{"x", -5}, {"y", 2}, {"width", 30}, {"height", 40}}), (WaylandRect{-5, 2, 30, 40}));
  EXPECT_EQ(parse_rect(json{{"x", 1.5}, {"y", 2}, {"width", 30}, {"height", 40}}), std::nullopt);
  EXPECT_EQ(parse_rect(json{{"x", "1"}, {"y", 2}, {"width", 30}, {"height", 40}}), std::nullopt);
  EXPECT_EQ(parse_rect(json{{"x", 1}, {"y", 2}, {"width", 30}}), std::nullopt);
  EXPECT_EQ(parse_rect(json::array()), std::nullopt);
  // 4294967297 is 2^32 + 1: an integer too wide for the field is cut to its low 32 bits, here 1,
  // and the rectangle is not refused.
  EXPECT_EQ(parse_rect(json{{"x", 4294967297LL}, {"y", 0}, {"width", 1}, {"height", 1}})->x, 1) << "low 32 bits";
}

// The tree mixes the cases the walk has to tell apart: nested and floating containers, a window
// named by its X11 class, an empty title, a split without an app id, and an output without a name.
TEST(SwayTree, OutputsAndWindowsUnderEveryNode) {
  const json tree = json::parse(R"({"type":"root","nodes":[
    {"type":"output","name":"HEADLESS-1","rect":{"x":0,"y":0,"width":1920,"height":1080},"nodes":[
      {"type":"workspace","name":"1","rect":{"x":0,"y":0,"width":1920,"height":1080},"nodes":[
        {"type":"con","name":"vim a.txt","app_id":"Foot","rect":{"x":10,"y":20,"width":800,"height":600}},
        {"type":"con","name":"Mozilla","app_id":null,"window_properties":{"class":"Firefox"},
         "rect":{"x":900,"y":20,"width":800,"height":600}},
        {"type":"con","name":"","app_id":"empty-title","rect":{"x":0,"y":0,"width":1,"height":1}},
        {"type":"con","name":"split","nodes":[
          {"type":"con","name":"nested","app_id":"foot","rect":{"x":0,"y":700,"width":100,"height":100}}]}],
       "floating_nodes":[
        {"type":"floating_con","name":"float","app_id":"pavucontrol","rect":{"x":5,"y":5,"width":50,"height":60}}]}]},
    {"type":"output","name":"","rect":{"x":0,"y":0,"width":1,"height":1}}]})");
  GeometryFrame frame;
  walk_sway_tree(tree, frame);
  // The second output has an empty name and is dropped, as the map's key is the name.
  EXPECT_EQ(frame.outputs, (std::map<std::string, WaylandRect>{{"HEADLESS-1", {0, 0, 1920, 1080}}}));
  // The four are "vim a.txt", "Mozilla", "nested" and "float". The window with the empty title and
  // the container "split", which has neither app id nor rectangle, are left out, but the walk
  // still goes down into "split" to find "nested".
  EXPECT_EQ(frame.windows.size(), 4u);
  // The tree says "Foot" and the lookup "foot": letter case does not separate app ids.
  EXPECT_EQ(frame.lookup("foot", "vim a.txt"), (WaylandRect{10, 20, 800, 600}));
  // This window's app_id is null, as for X11 clients under sway, so its app name comes from
  // window_properties.class.
  EXPECT_EQ(frame.lookup("firefox", "Mozilla"), (WaylandRect{900, 20, 800, 600}));
  // Without a window of that title, the lookup falls back to the app id when exactly one window
  // has it, so a title that changed since it was read still finds its window.
  EXPECT_EQ(frame.lookup("pavucontrol", "renamed"), (WaylandRect{5, 5, 50, 60})) << "the one window of the app";
  EXPECT_EQ(frame.lookup("foot", "renamed"), std::nullopt) << "two foot windows: no guess";
  EXPECT_EQ(frame.lookup("", "renamed"), std::nullopt);
  // The centre decides which output holds a window. Here it is x = 1900 + 40 / 2 = 1920, and an
  // output from 0 with width 1920 ends at 1919, so the right edge itself is already outside.
  EXPECT_EQ(frame.containing_output({1900, 1000, 40, 40}), std::nullopt) << "centre past the right edge";
  EXPECT_EQ(frame.containing_output({10, 20, 800, 600}), (WaylandRect{0, 0, 1920, 1080}));
}

// Hyprland gives a place and a size as two-element arrays and has no tree. A client with a zero
// width, an empty class or an incomplete "at" is skipped without losing the others.
TEST(HyprlandReplies, ClientsWithPlaceAndSize) {
  const json clients = json::parse(R"([
    {"class":"Kitty","title":"shell","at":[10,20],"size":[800,600]},
    {"class":"kitty","title":"shell","at":[30,40],"size":[100,100]},
    {"class":"zero","title":"t","at":[0,0],"size":[0,300]},
    {"class":"","title":"t","at":[0,0],"size":[10,10]},
    {"class":"short","title":"t","at":[0],"size":[10,10]}])");
  const json monitors = json::parse(R"([{"name":"DP-1","x":0,"y":0,"width":2560,"height":1440},{"x":1}])");
  const auto frame = frame_from_hyprland(clients, monitors);
  // Both kitty clients share the key of lower-case class and title, so they take one entry; the
  // other three are skipped.
  EXPECT_EQ(frame.windows.size(), 1u);
  EXPECT_EQ(frame.lookup("kitty", "shell"), (WaylandRect{30, 40, 100, 100})) << "the later one wins";
  // The monitor that has just an "x" is skipped.
  EXPECT_EQ(frame.outputs.size(), 1u);
  // Replies of the wrong JSON type, an object and a string here, give an empty frame and no
  // exception.
  EXPECT_TRUE(frame_from_hyprland(json::object(), json("x")).windows.empty());
}

// Margins are top, right, bottom, left: the distance from each edge of the output to the ring,
// which reaches 4 pixels beyond the window.
TEST(Margins, RingBeyondTheWindowClippedToTheOutput) {
  const WaylandRect output{0, 0, 1920, 1080};
  // Top and left are 100 - 4 = 96, right is 1920 - (100 + 800 + 4) = 1016, bottom is 1080 - (100 +
  // 600 + 4) = 376.
  EXPECT_EQ(compute_margins({100, 100, 800, 600}, output), (Margins{96, 1016, 376, 96}));
  // The left edge would be at -10 - 4 = -14 and the top at -4; both are clipped to 0. Right is
  // 1920 - (790 + 4) = 1126.
  EXPECT_EQ(compute_margins({-10, 0, 800, 600}, output), (Margins{0, 1126, 476, 0}));
  EXPECT_EQ(compute_margins({3000, 0, 800, 600}, output), std::nullopt);
  // 2147483000 + 2000 does not fit in 32 signed bits. A sum that wrapped to a negative number
  // could make this far-off window seem to touch the output.
  EXPECT_EQ(compute_margins({2147483000, 2147483000, 2000, 2000}, output), std::nullopt) << "no overflow";
}

// A one-connection server of the test's own on a Unix socket: it reads what the client sends, then
// answers `reply` and closes.
class SocketServer {
 public:
  // `read_first` is the exact length of the request the test expects: the server waits for that
  // many bytes, or for the client to close, before it answers. The socket listens before the
  // constructor returns, so a client may connect at once.
  SocketServer(std::filesystem::path path, std::string reply, std::size_t read_first)
      : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is copied without its terminator; the zeroed `addr` supplies it.
    std::memcpy(addr.sun_path, path_.c_str(), path_.native().size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this, reply = std::move(reply), read_first] {
      while (true) {
        const int c = ::accept(fd_, nullptr, nullptr);
        // The way out of the loop: the destructor's shutdown makes the blocked accept fail.
        if (c < 0) return;
        std::string got(read_first, '\0');
        std::size_t have = 0;
        while (have < read_first) {
          const ssize_t n = ::read(c, got.data() + have, read_first - have);
          if (n <= 0) break;
          have += static_cast<std::size_t>(n);
        }
        // Recorded before the reply goes out, so a client that holds the whole reply finds its
        // request here.
        requests.push_back(got.substr(0, have));
        std::size_t sent = 0;
        while (sent < reply.size()) {
          // A client that refuses a reply closes early, while bytes may still be unsent.
          // MSG_NOSIGNAL turns that into an error that ends the loop, where SIGPIPE would kill the
          // test process.
          const ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(c);
      }
    });
  }
  // The order matters: shutdown wakes the thread out of accept, and join then waits for it, since
  // it uses this object's members. Without the shutdown the join could wait forever.
  ~SocketServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::vector<std::string> requests;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
};

// The 14 bytes before a sway payload: 6 of magic, then the payload's length and the message type
// as 4 bytes each in the machine's byte order. Requests and replies share the layout, so this
// builds the server's answers and also the request expected from the client.
std::string sway_header(std::uint32_t length, const char* magic = "i3-ipc") {
  std::string h(magic, 6);
  const std::uint32_t type = 4;
  h.append(reinterpret_cast<const char*>(&length), 4);
  h.append(reinterpret_cast<const char*>(&type), 4);
  return h;
}

TEST(SwayFraming, RequestMagicAndCaps) {
  quillmere::testing::TempDir dir;
  const std::string body = R"({"type":"output","name":"X","rect":{"x":0,"y":0,"width":5,"height":5}})";
  {
    SocketServer server(dir.path() / "ok.sock", sway_header(static_cast<std::uint32_t>(body.size())) + body, 14);
    auto frame = SwayIpcProvider(dir.path() / "ok.sock").query();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->outputs.at("X"), (WaylandRect{0, 0, 5, 5}));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0], sway_header(0)) << "GET_TREE with no payload";
  }
  {
    // The length, 2, matches the body "{}", which leaves the magic as the one thing wrong.
    SocketServer server(dir.path() / "magic.sock", sway_header(2, "i3-ipX") + "{}", 14);
    auto frame = SwayIpcProvider(dir.path() / "magic.sock").query();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "sway reply: bad magic");
  }
  {
    // A header that announces 4 GiB is refused before anything is allocated for it.
    SocketServer server(dir.path() / "huge.sock", sway_header(0xFFFFFFF0u), 14);
    auto frame = SwayIpcProvider(dir.path() / "huge.sock").query();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "sway reply: 4294967280 bytes is more than the 16777216 this program reads");
  }
  // No server listens here, so connect itself fails. Just the prefix is compared, as the rest is
  // the system's own wording.
  auto nobody = SwayIpcProvider(dir.path() / "none.sock").query();
  ASSERT_FALSE(nobody);
  EXPECT_TRUE(nobody.error().starts_with("sway connect: ")) << nobody.error();
}

TEST(HyprlandSocket, RequestsAndCap) {
  quillmere::testing::TempDir dir;
  {
    // 9 is the length of "j/clients". Hyprland's replies carry no length header; the server's
    // close marks the end.
    SocketServer server(dir.path() / "h.sock", R"([{"name":"DP-1","x":0,"y":0,"width":10,"height":10}])", 9);
    auto reply = HyprctlProvider(dir.path() / "h.sock").request("j/clients");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(server.requests, std::vector<std::string>{"j/clients"});
  }
  {
    // With no announced length to refuse, the cap has to be applied while reading. Ten bytes over
    // it are enough.
    SocketServer server(dir.path() / "big.sock", std::string(kMaxCompositorReply + 10, ' '), 9);
    auto reply = HyprctlProvider(dir.path() / "big.sock").request("j/clients");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "hypr read: the reply is larger than 16777216 bytes");
  }
}

TEST(DetectProvider, SwaySocketFirstThenHyprland) {
  quillmere::testing::TempDir dir;
  {
    // Both compositors are announced and sway wins. Nothing serves this path, so the provider is
    // chosen without connecting.
    ScopedEnv sway("SWAYSOCK", "/x/sway.sock");
    ScopedEnv hypr("HYPRLAND_INSTANCE_SIGNATURE", "sig");
    auto p = detect_geometry_provider();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name(), "sway-ipc");
  }
  ScopedEnv no_sway("SWAYSOCK", std::nullopt);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  ScopedEnv hypr("HYPRLAND_INSTANCE_SIGNATURE", "qm-test-signature");
  // Hyprland's folder may also be under /tmp/hypr. If one of this name exists there, a provider
  // could rightly be found, so the check is left out.
  if (!std::filesystem::exists("/tmp/hypr/qm-test-signature")) {
    EXPECT_FALSE(detect_geometry_provider() && detect_geometry_provider()->name() == "hyprland-ipc");
  }
  std::filesystem::create_directories(dir.path() / "hypr/qm-test-signature");
  // An empty regular file is enough, because the test goes no further than detection and sends no
  // request.
  quillmere::testing::write_file(dir.path() / "hypr/qm-test-signature/.socket.sock", "");
  auto p = detect_geometry_provider();
  ASSERT_TRUE(p);
  // A sway of this user found in /run/user/<uid> comes first; otherwise Hyprland's socket.
  EXPECT_TRUE(p->name() == "hyprland-ipc" || p->name() == "sway-ipc");
}

TEST(RealSway, OutputsOfAHeadlessSway) {
  quillmere::testing::TempDir dir;
  const auto runtime = dir.path() / "run";
  std::filesystem::create_directories(runtime);
  quillmere::testing::write_file(dir.path() / "config", "output * bg #000000 solid_color\n");
  child_process::SpawnSpec launch;
  // sway refuses root: as root it runs as the unprivileged user nobody, which owns its runtime folder.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    ::chmod(dir.path().c_str(), 0755);
    launch.program = "setpriv";
    launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "sway", "-c", (dir.path() / "config").string()};
  } else {
    launch.program = "sway";
    launch.args = {"-c", (dir.path() / "config").string()};
  }
  ::chmod(runtime.c_str(), 0700);
  // Starting from an empty environment keeps the display variables of the desktop running the test
  // away from sway. The headless backend, the pixman software renderer and the allowance for no
  // input devices let it run on a machine without screen, GPU or keyboard.
  launch.environment = child_process::EnvironmentBase::Empty;
  launch.extra_environment = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.string(), "WLR_BACKENDS=headless",
                            "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1", "HOME=" + dir.path().string()};
  launch.in = launch.out = launch.err = child_process::Stdio::Null;
  auto sway = child_process::spawn(launch);
  ASSERT_TRUE(sway) << sway.error();
  std::filesystem::path socket;
  // Sway puts its process id in the socket's name, so the folder is searched for the prefix, for
  // up to about 10 seconds. A listing error just leads to the next try.
  for (int i = 0; i < 400 && socket.empty(); ++i) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(runtime, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with("sway-ipc.")) socket = it->path();
    if (socket.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Empty means no query was made, which the assertion below reports apart from a query that
  // failed.
  std::optional<Result<GeometryFrame>> frame;
  // The socket can appear before the output does, so a good reply without HEADLESS-1 is asked for
  // again.
  for (int i = 0; i < 200 && !socket.empty(); ++i) {
    frame = SwayIpcProvider(socket).query();
    if (*frame && (*frame)->outputs.contains("HEADLESS-1")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Stopped before the assertions: a failing ASSERT returns from the test at once and would leave
  // sway running.
  child_process::stop_group(sway->pid, std::chrono::milliseconds(1000));
  ASSERT_FALSE(socket.empty()) << "sway made no IPC socket";
  ASSERT_TRUE(frame && *frame) << (frame ? frame->error() : "no query");
  // The headless output, beside sway's own scratchpad output "__i3".
  ASSERT_TRUE((*frame)->outputs.contains("HEADLESS-1"));
  const auto rect = (*frame)->outputs.at("HEADLESS-1");
  EXPECT_GT(rect.width, 0);
  EXPECT_GT(rect.height, 0);
  EXPECT_EQ((*frame)->containing_output({10, 10, 100, 100}), rect);
}

}  // namespace
}  // namespace quillmere::binding_overlay
