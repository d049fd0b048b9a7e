// Inside the desktop shell: the window registry, the handle the back end talks to, and the
// scheme and IPC handlers. Main thread only, except where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <utility>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_shell/autostart.h"
#include "desktop_shell/channel_registry.h"
#include "desktop_shell/file_dialogs.h"
#include "desktop_shell/main_thread_queue.h"
#include "desktop_shell/quiet_task.h"
#include "desktop_shell/shell.h"
#include "desktop_shell/shell_plugins.h"
#include "desktop_shell/single_instance.h"
#include "desktop_shell/status_tray.h"

namespace quillmere::desktop_shell {

struct ShellWindow {
  std::string label;
  std::string url;  // the page the window was opened with
  ViewId page = 0;  // the page the view shows now: a fresh number for every page it loads
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool maximizable = true;
  bool minimized = false;
  bool always_on_top = false;
  std::optional<std::pair<int, int>> min_size;  // logical pixels
  std::optional<std::pair<int, int>> max_size;
};

// Applies the window's minimum and maximum size to GTK.
void apply_size_limits(const ShellWindow& window);

class ShellCore;

// The application handle of the desktop: safe to call from any thread. Deliveries run on the
// main thread in the order they were made.
class ShellHandle final : public app::AppHandle {
 public:
  explicit ShellHandle(ShellCore& core) : core_(core) {}
  void emit(std::string_view name, const nlohmann::json& payload) override;
  void send_channel(app::ChannelRef channel, const nlohmann::ordered_json& message) override;
  void mute_channel(app::ChannelRef channel) override;
  bool show_and_focus(std::string_view window_label) override;

 private:
  ShellCore& core_;
};

class ShellCore final : public WindowControl {
 public:
  ShellCore(ShellHooks hooks, ShellOptions options);

  int run();

  // Any thread.
  void post(MainThreadQueue::Task task) { queue_.post(std::move(task)); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool has_window(std::string_view label) const;
  ChannelRegistry& channels() { return channels_; }
  // Asks for one flush of every page's queued channel messages within a frame.
  void schedule_flush();

  // Main thread.
  bool show_and_focus(std::string_view label);
  void run_script_in_view(ViewId page, const std::string& script);
  // Flushes the channel messages queued for every page (once a frame) or for one page (when an
  // answer waits behind them).
  void flush_channels();
  void flush_channels(ViewId page);
  void run_script_everywhere(const std::string& script);
  ShellWindow* find_window(std::string_view label);
  ShellWindow* find_window(WebKitWebView* view);
  void handle_ipc(WebKitURISchemeRequest* request);
  void handle_app_asset(WebKitURISchemeRequest* request);
  void handle_scoped_asset(WebKitURISchemeRequest* request);
  void window_destroyed(GtkWidget* widget);
  void window_state_changed(GtkWidget* widget, GdkEventWindowState* event);
  void page_load_changed(WebKitWebView* view, WebKitLoadEvent event);
  gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  gboolean permission_requested(WebKitWebView* view, WebKitPermissionRequest* request);
  void second_start();
  void quit();
  // The application's set-up hook runs once, on the main thread, before the loop serves any
  // window event or call: scheduled ahead of everything else in the loop's first iteration, and
  // run first by a call that arrives before it anyway.
  void schedule_setup();
  void run_setup_once();
  // Runs `call` on the main thread once the set-up hook has said that the back end is up: at once
  // when it has, else after the calls held before it. Main thread only.
  void when_backend_ready(std::function<void()> call);
  bool backend_ready() const { return backend_ready_; }
  // Whether the call to this IPC address may be served before the back end is up (the
  // serves_before_up hook says so for its command).
  bool serves_before_up(std::string_view uri) const;
  ShellHooks& hooks() { return hooks_; }
  const app::AppHandlePtr& handle() const { return handle_; }

  // WindowControl
  Result<nlohmann::json> window_command(std::string_view label, std::string_view command,
                                        const nlohmann::json& args) override;
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
  Status create_window(const WindowConfig& config) override;

 private:
  void register_schemes();
  // `show_now` false: the window is shown later (the main window, by show_main_window).
  ShellWindow& open_window(const WindowConfig& config, bool show_now = true);
  // Once, after the set-up hook: the before_main_shown hook, then the main window shown.
  void show_main_window();
  void deliver(ViewId page, ChannelRegistry::Delivery delivery);
  // The view shows another page (or none): its channels close and it gets a fresh page number.
  void page_left(ShellWindow& window);
  // The set-up hook said that the back end is up: the held calls run, in their order.
  void backend_up();
  // An IPC call, once the back end is up.
  void serve_ipc(WebKitURISchemeRequest* request);

  ShellHooks hooks_;
  ShellOptions options_;
  std::thread::id main_thread_;
  MainThreadQueue queue_;
  ChannelRegistry channels_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  mutable std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;
  ViewId next_page_ = 1;
  app::AppHandlePtr handle_;
  std::unique_ptr<FileDialogs> dialogs_;
  // The icon in the desktop's tray; none where the desktop has no tray.
  std::unique_ptr<StatusTray> tray_;
  Autostart autostart_;
  std::unique_ptr<ShellPlugins> plugins_;
  std::unique_ptr<SingleInstance> instance_;
  bool quitting_ = false;
  WebKitWebContext* context_ = nullptr;  // every window's web view belongs to it
  QuietTask release_memory_;  // freed memory goes back to the system once calls pause
  bool setup_started_ = false;
  bool main_shown_ = false;
  bool backend_ready_ = false;
  std::vector<std::function<void()>> held_calls_;
  bool e2e_probe_started_ = false;
  bool e2e_driver_started_ = false;
};

// The JavaScript that hands an event to a page's bridge.
std::string event_script(std::string_view name, const nlohmann::json& payload);

// GTK's native choosers and message dialogs, parented to `parent` when it is set.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs(std::function<GtkWindow*()> parent);

// The test hook: drives the page through its bridge and appends the findings to `report`.
void run_e2e_probe(WebKitWebView* view, app::AppHandlePtr handle, std::filesystem::path report,
                   const std::filesystem::path& asset_scope);
// The test hook's own commands (served only while the hook is on).
bool is_e2e_command(std::string_view command);
// Joins the hook's threads (its commands' and the driver's); none starts afterwards. Called once
// the main loop has ended.
void stop_e2e_threads();
void handle_e2e_command(const std::string& command, const nlohmann::json& args, app::ViewId page, std::uint64_t call,
                        app::AppHandlePtr handle, app::Responder respond);
void append_report_line(const std::filesystem::path& report, const nlohmann::json& line);

}  // namespace quillmere::desktop_shell
