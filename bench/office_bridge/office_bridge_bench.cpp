// The office bridge beside plain sockets in the same run. Goals: a command reaches the
// connector's stream under 10 ms after it is routed (EnqueueToStreamRead beside PlainLoopbackWrite
// of the same bytes); a posted result wakes its caller at once, within 1 ms of the POST's answer
// (CallRoundTrip beside PostRoundTrip, a POST answered without any waiting caller); the session
// watch over 10 office windows costs at most 1 % of one core at its 2 s period, so one cycle
// stays under 20 ms: WatchCycleTenWindows beside the bare listing of the same windows, and on a
// real X display (an Xvfb with openbox of the benchmark's own, 10 editor windows among 5 others)
// WatchCycleTenX11Windows beside one plain X round trip, with the share of one core it takes.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "office_bridge/bridge_server.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"
#include "office_bridge/token.h"
#include "office_bridge/x11_windows.h"
#include "scripted_connector.h"

namespace {

using namespace quillmere::office_bridge;
using namespace quillmere::office_bridge::testing;
using nlohmann::json;

struct Bridge {
  Bridge() {
    dir = std::filesystem::temp_directory_path() / ("qm-bench-office-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    start_server(nullptr, 0);
    port = server_port();
    token = *bridge_token();
  }
  ~Bridge() {
    stop_server();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::string token;
};

// A document id of its own for each run, so a stream of an earlier run still being closed never
// takes this run's commands.
std::string fresh_doc() {
  static int n = 0;
  return "bench-doc-" + std::to_string(++n);
}

void await_stream(const std::string& doc) {
  for (;;) {
    for (const auto& e : state().stream_inventory_ms()) {
      if (e.doc_id == doc) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Bridge& bridge() {
  static Bridge b;
  return b;
}

void EnqueueToStreamRead(benchmark::State& s) {
  auto& b = bridge();
  const std::string doc = fresh_doc();
  ScriptedConnector c(b.port, b.token, doc);
  await_stream(doc);
  const json params = {{"text", std::string(200, 'x')}};
  for (auto _ : s) {
    state().notify("word_insert_text", params, doc);
    auto cmd = c.stream().next_command(std::chrono::seconds(5));
    if (!cmd) s.SkipWithError("no frame");
  }
}
BENCHMARK(EnqueueToStreamRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PlainLoopbackWrite(benchmark::State& s) {
  int fds[2];
  ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  const std::string frame = "data: " + json{{"cmd_id", "0"}, {"op", "word_insert_text"}, {"params", {{"text", std::string(200, 'x')}}}}.dump() + "\n\n";
  char buf[4096];
  for (auto _ : s) {
    ::send(fds[0], frame.data(), frame.size(), 0);
    std::size_t got = 0;
    while (got < frame.size()) got += static_cast<std::size_t>(::recv(fds[1], buf, sizeof buf, 0));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(PlainLoopbackWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

void CallRoundTrip(benchmark::State& s) {
  auto& b = bridge();
  const std::string doc = fresh_doc();
  ScriptedConnector c(b.port, b.token, doc);
  await_stream(doc);
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    while (!stop) {
      if (auto cmd = c.stream().next_command(std::chrono::milliseconds(100))) c.answer(*cmd, true, json{{"ok", 1}});
    }
  });
  for (auto _ : s) {
    auto r = state().call("get_document_name", nullptr, doc, std::chrono::seconds(5));
    if (!std::holds_alternative<json>(r)) s.SkipWithError("call failed");
  }
  stop = true;
  answerer.join();
}
BENCHMARK(CallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void PostRoundTrip(benchmark::State& s) {
  auto& b = bridge();
  for (auto _ : s) {
    auto a = request(b.port, "POST", "/qm-bridge/results", {{"X-QM-Bridge-Token", b.token}}, R"({"cmd_id":"none","ok":true})");
    if (a.status != 200) s.SkipWithError("post failed");
  }
}
BENCHMARK(PostRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::vector<VisibleWindow> ten_windows() {
  std::vector<VisibleWindow> w;
  for (int i = 0; i < 10; ++i) {
    w.push_back({static_cast<std::uint64_t>(1000 + i), "desktopeditors", "Doc" + std::to_string(i) + ".docx \u2014 ONLYOFFICE",
                 i == 0, WindowGeometry{0, 0, 800, 600}});
  }
  return w;
}

void WatchCycleTenWindows(benchmark::State& s) {
  set_window_source([]() -> quillmere::Result<std::vector<VisibleWindow>> { return ten_windows(); });
  std::string previous;
  std::map<std::uint64_t, std::string> titles;
  for (auto _ : s) benchmark::DoNotOptimize(watch_cycle(nullptr, previous, titles));
  set_window_source(nullptr);
}
BENCHMARK(WatchCycleTenWindows)->Unit(benchmark::kMicrosecond);

void ListingTenWindows(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(ten_windows());
}
BENCHMARK(ListingTenWindows)->Unit(benchmark::kMicrosecond);

// An X display of the benchmark's own: Xvfb, openbox listing its clients, and the windows.
class XDesk {
 public:
  XDesk() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/openbox", X_OK) != 0) {
      error_ = "Xvfb and openbox are needed (scripts/install-deps.sh installs them)";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    char buf[32] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n <= 0) {
      error_ = "Xvfb gave no display";
      return;
    }
    display_ = ":" + std::string(buf, static_cast<std::size_t>(n - (buf[n - 1] == '\n' ? 1 : 0)));
    ::setenv("DISPLAY", display_.c_str(), 1);
    wm_ = spawn({"openbox", "--sm-disable"});
    conn_ = xcb_connect(display_.c_str(), nullptr);
    if (xcb_connection_has_error(conn_)) {
      error_ = "xcb connect failed";
      return;
    }
    for (int i = 0; i < 15; ++i) {
      const bool editor = i % 3 != 2;
      make_window(editor ? "desktopeditors" : "xterm",
                  editor ? "Doc" + std::to_string(i) + ".docx \u2014 ONLYOFFICE" : "terminal " + std::to_string(i));
    }
    for (int i = 0; i < 1000; ++i) {
      auto listed = x11_visible_windows();
      if (listed && listed->size() == 15) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "the window manager did not list the 15 windows";
  }
  ~XDesk() {
    if (conn_) xcb_disconnect(conn_);
    for (pid_t p : {wm_, xvfb_}) {
      if (p > 0) {
        ::kill(p, SIGTERM);
        ::waitpid(p, nullptr, 0);
      }
    }
  }
  const std::string& error() const { return error_; }
  xcb_connection_t* conn() { return conn_; }

 private:
  static pid_t spawn(std::vector<std::string> argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    return pid;
  }
  void make_window(const std::string& instance, const std::string& title) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const xcb_window_t w = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const std::string cls = instance + '\0' + instance + '\0';
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(cls.size()), cls.data());
    auto* utf8 = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 11, "UTF8_STRING"), nullptr);
    auto* name = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, 12, "_NET_WM_NAME"), nullptr);
    if (utf8 && name) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, name->atom, utf8->atom, 8,
                          static_cast<std::uint32_t>(title.size()), title.data());
    }
    std::free(utf8);
    std::free(name);
    xcb_map_window(conn_, w);
    xcb_flush(conn_);
  }
  pid_t xvfb_ = -1, wm_ = -1;
  std::string display_, error_;
  xcb_connection_t* conn_ = nullptr;
};

XDesk& xdesk() {
  static XDesk d;
  return d;
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The watch's cycle as it runs in the program: a connection of its own to the display, the
// manager's client list, each window's class, title and geometry, then the comparison.
void WatchCycleTenX11Windows(benchmark::State& s) {
  auto& d = xdesk();
  if (!d.error().empty()) {
    s.SkipWithError(d.error().c_str());
    return;
  }
  set_window_source(&x11_visible_windows);
  std::string previous;
  std::map<std::uint64_t, std::string> titles;
  const double cpu_before = thread_cpu_seconds();
  for (auto _ : s) benchmark::DoNotOptimize(watch_cycle(nullptr, previous, titles));
  const double cpu_per_cycle = (thread_cpu_seconds() - cpu_before) / static_cast<double>(s.iterations());
  const std::size_t editors = oo_windows().size();
  set_window_source(nullptr);
  if (editors != 10) s.SkipWithError("the listing did not hold the 10 editor windows");
  // The watch runs once every 2 s: its share of one core, in percent (goal: at most 1).
  s.counters["core_pct_at_2s"] = cpu_per_cycle / 2.0 * 100.0;
}
BENCHMARK(WatchCycleTenX11Windows)->Unit(benchmark::kMicrosecond);

// Baseline: one plain round trip to the same X server.
void X11RoundTrip(benchmark::State& s) {
  auto& d = xdesk();
  if (!d.error().empty()) {
    s.SkipWithError(d.error().c_str());
    return;
  }
  for (auto _ : s) std::free(xcb_get_input_focus_reply(d.conn(), xcb_get_input_focus(d.conn()), nullptr));
}
BENCHMARK(X11RoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
