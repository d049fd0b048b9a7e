// notify_os and taskbar_badge_set through the table, on a private session bus (dbus-daemon with a
// config in the test's folder): the Notify arguments a stand-in notification service receives, its
// answers (an id, the refusal id 0, no service at all), the LauncherEntry signal a listener on the
// bus sees, and the log lines; neither command ever fails.
#include "desktop_integration/shell_notices.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "app/call_probe.h"
#include "app/command_table.h"
#include "app/log_capture.h"
#include "child_process/spawn.h"
#include "program/modules.h"
#include "support/private_session_bus.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_integration {
namespace {

namespace fs = std::filesystem;
using app::CommandContext;
using app::CommandTable;
using quillmere::testing::CallProbe;
using quillmere::testing::LogCapture;
using quillmere::testing::LogRecord;
using quillmere::testing::read_file;
using quillmere::testing::read_pipe_line;
using quillmere::testing::ScopedEnv;

// Runs the notification and badge commands against a private session bus, so the desktop of
// whoever runs the tests is not involved. A command goes through the table and must answer ok with
// null; what happened on the bus is then read from two other places, the log records and the far
// end. For notifications the far end is a separate service process that writes its calls to a
// file, and for badges it is a listener on the bus. A service must be started before the command
// that needs it, and stopped before another takes its name.
class DesktopBus : public ::testing::Test {
 protected:
  void SetUp() override {
    program::register_module_commands(table_, "desktop_integration");
    bus_.emplace(dir_.root());
    address_ = bus_->address();
    ASSERT_FALSE(address_.empty());
  }
  void TearDown() override {
    // The service goes before the bus it is connected to. The guard skips tests that started none,
    // where the pid is still -1.
    if (service_pid_ > 0) child_process::stop_group(service_pid_, std::chrono::milliseconds(500));
    bus_.reset();
  }
  void start_service(const std::string& id) {
    child_process::SpawnSpec plan{.program = QM_NOTIFY_STANDIN};
    // The child gets the private bus address, the id it is to answer with and its log file through
    // the environment. The id is therefore fixed for the life of the process.
    plan.extra_environment = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "QM_NOTIFY_ID=" + id,
                              "QM_NOTIFY_LOG=" + calls_path().string()};
    // Standard output is left out here because the ready line is read from it.
    plan.in = plan.err = child_process::Stdio::Null;
    auto service = child_process::spawn(plan);
    ASSERT_TRUE(service) << service.error();
    service_pid_ = service->pid;
    // Waits until the service owns its name. Without this, a Notify call could reach the bus too
    // early and fail as if there were no service.
    ASSERT_EQ(read_pipe_line(service->out.get()), "ready");
  }
  fs::path calls_path() const { return dir_.root() / "notify-calls.txt"; }
  // The service creates the file on its first call, so a missing file reads as no calls.
  std::string calls() const { return fs::exists(calls_path()) ? read_file(calls_path()) : ""; }

  // Runs one command; it must answer ok with null, whatever happened on the bus.
  void call(const char* command, const std::string& payload) {
    CallProbe probe;
    ASSERT_TRUE(table_.dispatch(probe.call(command, payload), CommandContext{}));
    auto answer = probe.wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << command << ": " << answer->value.dump();
    EXPECT_EQ(answer->value, nullptr) << command;
  }

  quillmere::testing::TempDataDir dir_;
  CommandTable table_;
  std::optional<quillmere::testing::PrivateSessionBus> bus_;
  std::string address_;
  pid_t service_pid_ = -1;
};

// Requires exactly one record, so an extra log line fails the test too. The prefix form is for
// messages that end in an error text the test does not fix.
void expect_one_record(const LogCapture& logs, const char* target, spdlog::level::level_enum level,
                       const std::string& text, bool prefix = false) {
  auto records = logs.records();
  // Stops here on a wrong count, because the lines below read the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, target);
  EXPECT_EQ(records[0].level, level);
  if (prefix)
    EXPECT_TRUE(records[0].text.starts_with(text)) << records[0].text;
  else
    EXPECT_EQ(records[0].text, text);
}

// The arguments of one Notify call as the service prints them: app name, replaces_id 0, no icon,
// summary, body, no actions, no hints, the server's default timeout.
std::string notify_args(const std::string& summary, const std::string& body) {
  // Doubled braces are fmt's escape for single ones, so the hints print as "@a{sv} {}". The texts
  // are put between single quotes unescaped, which suits only plain words without quotes.
  return fmt::format("('Quillmere', uint32 0, '', '{}', '{}', @as [], @a{{sv}} {{}}, -1)\n", summary, body);
}

TEST_F(DesktopBus, NotifySendsTheServiceItsArgumentsAndLogsTheAnswer) {
  struct Case {
    const char* id;
    spdlog::level::level_enum level;
    const char* line;
  };
  for (const Case& c : {Case{"7", spdlog::level::info, "[notifications] sent: Task due"},
                        Case{"0", spdlog::level::debug, "[notifications] the shell refused the notification (id 0)"}}) {
    SCOPED_TRACE(c.id);
    // The service appends to its log, so the line from the previous case has to go first.
    fs::remove(calls_path());
    start_service(c.id);
    LogCapture logs;
    call("notify_os", R"({"title":"Task due","body":"Write the report"})");
    expect_one_record(logs, "quillmere_engine::notifications", c.level, c.line);
    // No wait is needed: the service closes its log before it replies, and the record checked
    // above depends on the id in that reply.
    EXPECT_EQ(calls(), notify_args("Task due", "Write the report"));
    // Stopped inside the loop so that the next case's service can own the same bus name.
    child_process::stop_group(service_pid_, std::chrono::milliseconds(500));
    // Marks the service as gone, so TearDown does not stop the same pid a second time.
    service_pid_ = -1;
  }
}

// The same title twice is two notifications: nothing is replaced.
TEST_F(DesktopBus, TheSameTitleTwiceIsTwoNewNotifications) {
  start_service("3");
  call("notify_os", R"({"title":"Ping","body":"a"})");
  call("notify_os", R"({"title":"Ping","body":"b"})");
  EXPECT_EQ(calls(), notify_args("Ping", "a") + notify_args("Ping", "b"));
}

// A title from the page cannot forge a log record of its own.
TEST_F(DesktopBus, TheLoggedTitleIsEscaped) {
  start_service("1");
  LogCapture logs;
  // In the raw string, \n is a JSON escape that becomes a real line break once parsed. The log
  // must show it as a backslash and an n, on one line.
  call("notify_os", R"({"title":"a\n[info] forged","body":""})");
  expect_one_record(logs, "quillmere_engine::notifications", spdlog::level::info,
                    "[notifications] sent: a\\n[info] forged");
}

// The bus is running but nothing owns the notification name, so the connection works and the call
// itself fails.
TEST_F(DesktopBus, WithoutANotificationServiceOnlyADebugLineIsWritten) {
  LogCapture logs;
  call("notify_os", R"({"title":"t","body":"b"})");
  expect_one_record(logs, "quillmere_engine::notifications", spdlog::level::debug,
                    "[notifications] Notify call failed: ", /*prefix=*/true);
}

TEST_F(DesktopBus, WithoutASessionBusBothCommandsStillAnswer) {
  // Points the session address at a socket that does not exist, so here the connection fails
  // before a call can be made.
  ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.root() / "no-such-bus").string());
  {
    // The inner block ends this capture before the badge command runs, so each capture holds the
    // record of one command.
    LogCapture logs;
    call("notify_os", R"({"title":"t","body":"b"})");
    expect_one_record(logs, "quillmere_engine::notifications", spdlog::level::debug,
                      "[notifications] DBus session connection failed: ", true);
  }
  LogCapture logs;
  call("taskbar_badge_set", R"({"count":2,"visible":true})");
  expect_one_record(logs, "quillmere_engine::taskbar", spdlog::level::debug,
                    "[taskbar-badge] DBus session connection failed: ", true);
}

// Listens on the bus for LauncherEntry Update signals, on a context of the test thread.
class UpdateListener {
 public:
  explicit UpdateListener(const std::string& address) : context_(g_main_context_new()) {
    // GDBus delivers signals to the context that is the thread's default at the time of
    // subscribing, so this has to come before the subscription.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // After a failed connection bus_ stays null. The destructor checks for that but still pops and
    // releases the context.
    if (!bus_) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    // The null sender accepts a signal from any connection, since the program's bus name is not
    // known here; interface, member and path still have to match.
    subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                                       "/com/canonical/unity/launcherentry/0", nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
    // A round trip after the subscription: the bus has its match rule before anything is sent.
    GVariant* id = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id) g_variant_unref(id);
  }
  ~UpdateListener() {
    if (bus_) {
      // Unsubscribing comes before the close and the release, because the subscription holds a raw
      // pointer to this object.
      g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // The next signal's body, printed; empty when none came within a generous wait.
  std::string next() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Signals arrive only while this context is iterated. The comma joins the non-blocking
    // iteration and a 1 ms sleep into one loop body, which repeats for up to 20 seconds.
    while (bodies_.empty() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context_, FALSE),
        usleep(1000);
    if (bodies_.empty()) return "";
    std::string body = bodies_.front();
    // Bodies are handed out oldest first and removed, so each call returns a new signal.
    bodies_.erase(bodies_.begin());
    return body;
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer self) {
    // Printing with type annotations is what puts "int64" into the text the badge test expects.
    gchar* text = g_variant_print(parameters, TRUE);
    static_cast<UpdateListener*>(self)->bodies_.emplace_back(text);
    g_free(text);
  }
  GMainContext* context_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::string> bodies_;
};

TEST_F(DesktopBus, TheBadgeIsOneUpdateSignalWithTheCountAsGiven) {
  struct Case {
    std::int64_t count;
    bool visible;
  };
  // Created before the first command, so its subscription is in place when the first signal is
  // sent.
  UpdateListener listener(address_);
  // Hiding sends the count and count-visible false; counts pass unclamped, negative ones too.
  for (const Case& c : {Case{0, false}, Case{-5, true}, Case{std::numeric_limits<std::int64_t>::max(), true}}) {
    SCOPED_TRACE(c.count);
    LogCapture logs;
    call("taskbar_badge_set", fmt::format(R"({{"count":{},"visible":{}}})", c.count, c.visible));
    expect_one_record(logs, "quillmere_engine::taskbar", spdlog::level::info,
                      fmt::format("[taskbar-badge] Update emitted (count={}, visible={})", c.count, c.visible));
    // The count is an int64 and goes out unchanged, even at the type's largest value. The progress
    // fields are sent as zero and hidden in each of these cases.
    EXPECT_EQ(listener.next(),
              fmt::format("('application://{}.desktop', {{'count': <int64 {}>, 'count-visible': <{}>, "
                          "'progress': <0.0>, 'progress-visible': <false>}})",
                          QM_APPLICATION_ID, c.count, c.visible));
  }
}

// The cases are a count given as text, a missing "visible" and a missing "body". The table still
// accepts the dispatch; the failure comes in the answer.
TEST(DesktopNotices, BadArgumentsAreTheTablesUsualErrors) {
  CommandTable table;
  program::register_module_commands(table, "desktop_integration");
  for (auto [command, payload] : {std::pair{"taskbar_badge_set", R"({"count":"3","visible":true})"},
                                  std::pair{"taskbar_badge_set", R"({"count":3})"},
                                  std::pair{"notify_os", R"({"title":"t"})"}}) {
    CallProbe probe;
    ASSERT_TRUE(table.dispatch(probe.call(command, payload), CommandContext{}));
    auto answer = probe.wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << command << " " << payload;
  }
}

}  // namespace
}  // namespace quillmere::desktop_integration
