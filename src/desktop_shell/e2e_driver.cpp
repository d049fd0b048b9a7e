/*
 * Serves script requests from a local socket, one connection at a time, on a thread of its own. A
 * request line becomes a closure on the main thread's queue, which starts the script in the chosen
 * view; the completion callback fills a promise, and the waiting driver thread writes the result
 * back as one line. A stop request shuts the sockets down and also ends the wait for a script, so
 * the thread can leave either wait.
 */
#include "desktop_shell/e2e_driver.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <mutex>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "app/lanes.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

struct PendingScript {
  std::promise<json> answer;
};

void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingScript> pending(static_cast<PendingScript*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    pending->answer.set_value(json{{"error", error != nullptr ? error->message : "the script failed"}});
    if (error != nullptr) g_error_free(error);
    return;
  }
  std::string text;
  // Both empty results are sent as the text "null"; other values are sent in their string form, so
  // 3 arrives as "3".
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    text = "null";
  } else {
    char* s = jsc_value_to_string(value);
    text = s != nullptr ? s : "";
    g_free(s);
  }
  g_object_unref(value);
  pending->answer.set_value(json{{"ok", text}});
}

json run_script(const std::string& body, const std::string& window, const ViewOf& view_of, MainThreadQueue& queue,
                const std::stop_token& stop) {
  // Owned by the posted closure until the view takes it, then by script_done(), which frees it on
  // every path. This function keeps just the future, so it may return on a stop or time-out while
  // the script still runs; the late answer then goes to a result nobody reads.
  auto* pending = new PendingScript();
  std::future<json> answer = pending->answer.get_future();
  queue.post([pending, body, window, view_of] {
    WebKitWebView* view = view_of(window);
    if (view == nullptr) {
      pending->answer.set_value(json{{"error", "there is no window " + window}});
      delete pending;
      return;
    }
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   script_done, pending);
  });
  // Waited for in slices, so the shell's end does not wait for a script its main loop will not run.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (stop.stop_requested()) return json{{"error", "the program is ending"}};
    if (std::chrono::steady_clock::now() >= limit) return json{{"error", "the script did not finish within 60 s"}};
  }
  return answer.get();
}

void serve_connection(int fd, const ViewOf& view_of, MainThreadQueue& queue, const std::stop_token& stop) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t end;
    // One read may bring several requests or part of one: complete lines are handled in order and
    // the rest stays in the buffer for the next read.
    while ((end = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      // With exceptions turned off, bad JSON gives a discarded value, which is no object and so
      // gets the error reply.
      json request = json::parse(line, nullptr, false);
      json reply;
      if (!request.is_object() || !request.contains("js") || !request["js"].is_string()) {
        reply = json{{"error", "expected {\"js\": \"<function body>\"}"}};
      } else {
        const json window = request.value("window", json("main"));
        reply = run_script(request["js"].get<std::string>(), window.is_string() ? window.get<std::string>() : "main",
                           view_of, queue, stop);
      }
      // dump() escapes line breaks inside strings, so the reply stays one line, and bad UTF-8 is
      // replaced instead of throwing.
      std::string out = reply.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) break;
    }
  }
}

// The driver's one thread, joined by stop_e2e_driver().
app::ModuleThread& driver_thread() {
  static app::ModuleThread thread("e2e-driver");
  return thread;
}

// The sockets the driver waits on. Stopping shuts them down, which ends a waiting accept() or
// read(); each is closed only by the driver's thread, under the mutex, so a shut-down never
// reaches a number already reused.
struct DriverSockets {
  std::mutex m;
  int listener = -1;
  int connection = -1;
  void shut_down() {
    std::lock_guard lock(m);
    if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
    if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
  }
  void set_connection(int fd) {
    std::lock_guard lock(m);
    if (connection >= 0) close(connection);
    connection = fd;
  }
  void close_all() {
    // Called before the lock is taken, as set_connection() locks the same non-recursive mutex.
    set_connection(-1);
    std::lock_guard lock(m);
    if (listener >= 0) close(listener);
    listener = -1;
  }
};

}  // namespace

void start_e2e_driver(const std::filesystem::path& socket_path, ViewOf view_of,
                      MainThreadQueue& queue) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = socket_path.string();
  if (fd < 0 || path.size() >= sizeof addr.sun_path) {
    spdlog::warn("e2e driver: cannot open a socket at {}", path);
    if (fd >= 0) close(fd);
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left at this path would make bind() fail.
  unlink(path.c_str());
  // bind() creates the file with this mask applied, so group and others have no access from the
  // start. The mask is process-wide and is put back at once.
  const mode_t old = umask(0077);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old);
  if (!bound || listen(fd, 4) != 0) {
    spdlog::warn("e2e driver: cannot listen at {}: {}", path, std::strerror(errno));
    close(fd);
    return;
  }
  spdlog::info("e2e driver listening at {}", path);
  auto sockets = std::make_shared<DriverSockets>();
  sockets->listener = fd;
  const bool started = driver_thread().start([sockets, view_of = std::move(view_of), &queue](std::stop_token stop) {
    {
      // The inner scope ends before close_all(), since destroying the callback waits for a
      // shut_down() still running on another thread. If the stop came before this line, the
      // callback runs here at once.
      std::stop_callback wake(stop, [sockets] { sockets->shut_down(); });
      while (!stop.stop_requested()) {
        int conn = accept4(sockets->listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
          if (errno == EINTR) continue;
          break;
        }
        sockets->set_connection(conn);
        // A stop that fired before the connection was known shuts it down here.
        if (stop.stop_requested()) sockets->shut_down();
        serve_connection(conn, view_of, queue, stop);
        sockets->set_connection(-1);
      }
    }
    sockets->close_all();
  });
  if (!started) {
    spdlog::warn("e2e driver: already serving");
    // The thread never took the socket over, and DriverSockets has no destructor that would close
    // it.
    close(fd);
  }
}

void stop_e2e_driver() { driver_thread().stop(); }

}  // namespace quillmere::desktop_shell
