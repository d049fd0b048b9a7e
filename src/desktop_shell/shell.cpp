#include "desktop_shell/shell.h"

#include <glib-unix.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>

#include "app/cancel_registry.h"
#include "app/log.h"
#include "app/process_memory.h"
#include "desktop_shell/app_paths.h"
#include "desktop_shell/app_scheme.h"
#include "desktop_shell/asset_protocol.h"
#include "desktop_shell/e2e_driver.h"
#include "desktop_shell/gl_drivers.h"
#include "desktop_shell/ipc_request.h"
#include "desktop_shell/log_files.h"
#include "desktop_shell/shell_core.h"
#include "desktop_shell/window_raise.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

// Channel messages reach a page at most once a frame, in one script however many there are.
constexpr guint kChannelFlushMs = 16;
// How long the calls must pause before the heap's free pages are given back.
constexpr guint kReleaseMemoryAfterMs = 2000;

void on_app_request(WebKitURISchemeRequest* request, gpointer core) {
  static_cast<ShellCore*>(core)->handle_app_asset(request);
}
void on_ipc_request(WebKitURISchemeRequest* request, gpointer core) {
  static_cast<ShellCore*>(core)->handle_ipc(request);
}
void on_asset_request(WebKitURISchemeRequest* request, gpointer core) {
  static_cast<ShellCore*>(core)->handle_scoped_asset(request);
}

gboolean drain_queue(gpointer queue) {
  static_cast<MainThreadQueue*>(queue)->drain();
  return G_SOURCE_REMOVE;
}

gboolean flush_channels_now(gpointer core) {
  static_cast<ShellCore*>(core)->flush_channels();
  return G_SOURCE_REMOVE;
}

// The answers that wait for a page to have run a delivery script.
struct AfterDelivery {
  std::vector<ChannelRegistry::After> after;
};

void delivery_ran(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AfterDelivery> waiting(static_cast<AfterDelivery*>(data));
  // The script may have failed (the page was left meanwhile); the answers are finished anyway.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  for (auto& after : waiting->after) after();
}

gboolean on_quit_signal(gpointer core) {
  static_cast<ShellCore*>(core)->quit();
  return G_SOURCE_CONTINUE;
}

gboolean run_setup(gpointer core) {
  static_cast<ShellCore*>(core)->run_setup_once();
  return G_SOURCE_REMOVE;
}

// A 32 x 32 RGBA default icon: a ring with a tail, drawn once.
GdkPixbuf* default_icon() {
  static std::array<guchar, 32 * 32 * 4> pixels = [] {
    std::array<guchar, 32 * 32 * 4> px{};
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        double dx = x - 15.5, dy = y - 14.5;
        double r2 = dx * dx + dy * dy;
        bool ring = r2 >= 8.0 * 8.0 && r2 <= 12.5 * 12.5;
        bool tail = x >= 18 && x <= 28 && y >= 24 && y <= 29 && (x - y) >= -8 && (x - y) <= 1;
        guchar* p = &px[(y * 32 + x) * 4];
        if (ring || tail) {
          p[0] = 0x5b, p[1] = 0x4b, p[2] = 0xd6, p[3] = 0xff;
        }
      }
    }
    return px;
  }();
  return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
}

}  // namespace

std::string event_script(std::string_view name, const json& payload) {
  return "window.__quillmere_ipc&&window.__quillmere_ipc.event(" + script_json(json(std::string(name))) + "," +
         script_json(payload) + ");";
}

// ---- ShellHandle ----

void ShellHandle::emit(std::string_view name, const json& payload) {
  core_.post([&core = core_, script = event_script(name, payload)] { core.run_script_everywhere(script); });
}

void ShellHandle::send_channel(app::ChannelRef channel, const nlohmann::ordered_json& message) {
  // Muting is judged when the message is sent: a message sent before the mute is still delivered.
  if (core_.channels().send(channel, message)) core_.schedule_flush();
}

void ShellHandle::mute_channel(app::ChannelRef channel) { core_.channels().mute(channel); }

bool ShellHandle::show_and_focus(std::string_view window_label) {
  if (core_.on_main_thread()) return core_.show_and_focus(window_label);
  if (!core_.has_window(window_label)) return false;
  core_.post([&core = core_, label = std::string(window_label)] { core.show_and_focus(label); });
  return true;
}

// ---- ShellCore ----

ShellCore::ShellCore(ShellHooks hooks, ShellOptions options)
    : hooks_(std::move(hooks)),
      options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      queue_([this] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, &queue_, nullptr); }),
      autostart_(Autostart::for_current_user()),
      release_memory_(kReleaseMemoryAfterMs, [] { app::release_free_memory(); }) {
  handle_ = std::make_shared<ShellHandle>(*this);
}

bool ShellCore::has_window(std::string_view label) const {
  std::lock_guard lock(labels_mutex_);
  return labels_.find(label) != labels_.end();
}

ShellWindow* ShellCore::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label == label) return w.get();
  }
  return nullptr;
}

ShellWindow* ShellCore::find_window(WebKitWebView* view) {
  if (view == nullptr) return nullptr;
  for (auto& w : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

bool ShellCore::show_and_focus(std::string_view label) {
  ShellWindow* w = find_window(label);
  if (w == nullptr) return false;
  raise_to_front(w->window);
  return true;
}

void ShellCore::run_script_in_view(ViewId page, const std::string& script) {
  for (auto& w : windows_) {
    if (w->page == page) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
      return;
    }
  }
}

void ShellCore::schedule_flush() {
  // g_timeout_add_full is safe from any thread: the source runs on the main loop.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kChannelFlushMs, flush_channels_now, this, nullptr);
}

void ShellCore::flush_channels() {
  for (auto& [page, delivery] : channels_.take_all()) deliver(page, std::move(delivery));
}

void ShellCore::flush_channels(ViewId page) { deliver(page, channels_.take(page)); }

void ShellCore::deliver(ViewId page, ChannelRegistry::Delivery delivery) {
  ShellWindow* target = nullptr;
  for (auto& w : windows_) {
    if (w->page == page) target = w.get();
  }
  if (target == nullptr) {
    // The page is gone: nothing is delivered, and the waiting answers are finished now.
    for (auto& after : delivery.after) after();
    return;
  }
  if (delivery.script.empty() && delivery.after.empty()) return;
  // Scripts run in the page in the order they are handed over, and their completions come back in
  // that order too: an answer finished on this completion reaches the page after every message
  // queued before it (an answer with nothing queued still waits for the scripts already on their way).
  std::string script = delivery.script.empty() ? std::string("void 0;") : std::move(delivery.script);
  GAsyncReadyCallback done = nullptr;
  AfterDelivery* waiting = nullptr;
  if (!delivery.after.empty()) {
    waiting = new AfterDelivery{std::move(delivery.after)};
    done = delivery_ran;
  }
  webkit_web_view_evaluate_javascript(target->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, done, waiting);
}

void ShellCore::page_left(ShellWindow& window) {
  for (auto& after : channels_.close_view(window.page)) after();
  app::cancel_registry().close_scope(app::view_scope(window.page));
  window.page = next_page_++;
}

void ShellCore::run_script_everywhere(const std::string& script) {
  for (auto& w : windows_) {
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

void ShellCore::emit_to(std::string_view label, std::string_view event, const json& payload) {
  auto deliver = [this, label = std::string(label), script = event_script(event, payload)] {
    if (ShellWindow* w = find_window(label)) run_script_in_view(w->page, script);
  };
  if (on_main_thread()) {
    deliver();
  } else {
    post(std::move(deliver));
  }
}

void ShellCore::schedule_setup() {
  // At high priority the set-up runs in the loop's first iteration, alone: the web view's own
  // work (page loads, IPC) is dispatched at lower priorities, and a default idle source would
  // wait until that work pauses, so a busy page could call commands before the back end is up.
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, this, nullptr);
}

void ShellCore::run_setup_once() {
  if (setup_started_) return;
  setup_started_ = true;
  if (hooks_.setup) {
    hooks_.setup(handle_, [this] { post([this] { backend_up(); }); });
  } else {
    backend_up();
  }
  show_main_window();
}

void ShellCore::show_main_window() {
  ShellWindow* w = find_window(kMainWindowLabel);
  if (w == nullptr || main_shown_) return;
  main_shown_ = true;
  if (hooks_.before_main_shown) hooks_.before_main_shown(*this);
  gtk_widget_show_all(GTK_WIDGET(w->window));
}

void ShellCore::when_backend_ready(std::function<void()> call) {
  if (backend_ready_) {
    call();
    return;
  }
  held_calls_.push_back(std::move(call));
}

void ShellCore::backend_up() {
  if (backend_ready_) return;
  backend_ready_ = true;
  // A held call may hold further ones only by arriving later, so the list is taken whole.
  std::vector<std::function<void()>> held = std::move(held_calls_);
  held_calls_.clear();
  // For the start-up benchmark: whether the page had to wait for the boot's last steps.
  spdlog::info("boot timing: {} page commands waited for the back end", held.size());
  for (auto& call : held) call();
  release_memory_.activity();
}

void ShellCore::page_load_changed(WebKitWebView* view, WebKitLoadEvent event) {
  ShellWindow* w = find_window(view);
  if (w == nullptr) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    // Windows show the application's own pages only.
    if (uri == nullptr || !is_app_page(uri)) {
      spdlog::warn("window {}: refused to load {}", w->label, uri != nullptr ? uri : "");
      webkit_web_view_stop_loading(view);
    }
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    page_left(*w);
    if (uri == nullptr || !is_app_page(uri)) {
      // Something else got through: put the window's own page back. Until then the foreign page
      // reaches no command (IPC checks the page the window shows).
      spdlog::warn("window {}: left the application's pages for {}; loading {} again", w->label,
                   uri != nullptr ? uri : "", w->url);
      webkit_web_view_load_uri(view, w->url.c_str());
    }
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (options_.e2e_report && w->label == kMainWindowLabel && !e2e_probe_started_ && uri != nullptr &&
        is_app_page(uri)) {
      e2e_probe_started_ = true;
      run_e2e_probe(view, handle_, *options_.e2e_report, options_.asset_scope);
    }
    if (options_.e2e_driver && w->label == kMainWindowLabel && !e2e_driver_started_) {
      e2e_driver_started_ = true;
      start_e2e_driver(*options_.e2e_driver, [this](const std::string& label) -> WebKitWebView* {
        ShellWindow* window = find_window(label);
        return window != nullptr ? window->view : nullptr;
      }, queue_);
    }
  }
}

gboolean ShellCore::decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Pages open windows through the shell only. (Navigations are judged once they commit, in
  // page_load_changed: a decision here cannot tell the window's own page from one of its frames.)
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  ShellWindow* w = find_window(view);
  spdlog::warn("window {}: refused to open a new window", w != nullptr ? w->label : "?");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void ShellCore::page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
  ShellWindow* w = find_window(view);
  if (w == nullptr) return;
  page_left(*w);
  // A page process that crashed is started again rather than leaving the window blank; one ended on
  // request (the window is closing) is left alone.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  spdlog::error("window {}: the page process ended ({}); reloading", w->label,
                reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  webkit_web_view_load_uri(view, w->url.c_str());
}

gboolean ShellCore::permission_requested(WebKitWebView* view, WebKitPermissionRequest* request) {
  ShellWindow* w = find_window(view);
  if (w == nullptr || !hooks_.permission || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  bool audio = webkit_user_media_permission_is_for_audio_device(media);
  bool video = webkit_user_media_permission_is_for_video_device(media);
  // One WebKit request may ask for both devices; it is granted only when every part is allowed.
  std::vector<app::PermissionDecision> decisions;
  if (audio) decisions.push_back(hooks_.permission(w->label, app::PermissionKind::Microphone));
  if (video) decisions.push_back(hooks_.permission(w->label, app::PermissionKind::Camera));
  if (decisions.empty()) decisions.push_back(hooks_.permission(w->label, app::PermissionKind::Other));
  bool any_deny = std::find(decisions.begin(), decisions.end(), app::PermissionDecision::Deny) != decisions.end();
  bool all_allow = std::all_of(decisions.begin(), decisions.end(),
                               [](app::PermissionDecision d) { return d == app::PermissionDecision::Allow; });
  if (any_deny) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (all_allow) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;  // the web view's own handling decides
}

void ShellCore::window_destroyed(GtkWidget* widget) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [widget](const auto& w) { return GTK_WIDGET(w->window) == widget; });
  if (it == windows_.end()) return;
  std::string label = (*it)->label;
  for (auto& after : channels_.close_view((*it)->page)) after();
  app::cancel_registry().close_scope(app::view_scope((*it)->page));
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  windows_.erase(it);
  if (hooks_.window_destroyed) hooks_.window_destroyed(label);
  if (windows_.empty()) quit();
}

void ShellCore::window_state_changed(GtkWidget* widget, GdkEventWindowState* event) {
  for (auto& w : windows_) {
    if (GTK_WIDGET(w->window) != widget) continue;
    w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // GTK 3 has no switch for this: a window that may not be maximized is put back at once.
    if (!w->maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0) {
      gtk_window_unmaximize(w->window);
    }
  }
}

void ShellCore::second_start() {
  bool shown = show_and_focus(kMainWindowLabel);
  app::log_info(app::kEngineTarget,
                "[495K-E] second engine spawn surfaced in the running instance (single-instance backstop)");
  if (options_.e2e_report) {
    append_report_line(*options_.e2e_report, json{{"second_start", {{"main_shown", shown}, {"windows", windows_.size()}}}});
  }
}

void ShellCore::quit() {
  if (quitting_) return;
  quitting_ = true;
  gtk_main_quit();
}

void ShellCore::register_schemes() {
  // A context that keeps no website data on disk: the page stores nothing in the web engine (its
  // data goes through the commands), so the network process opens no databases for it.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  context_ = context;
  // The smallest memory caches: every resource is the program's own and served from memory.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kAppScheme, kIpcScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_asset_request, this, nullptr);
  if (hooks_.website_data) {
    std::optional<std::filesystem::path> dir;
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
    if (manager && !webkit_website_data_manager_is_ephemeral(manager)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      if (const char* base = webkit_website_data_manager_get_base_data_directory(manager)) dir = base;
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    hooks_.website_data(std::move(dir));
  }
}

Status ShellCore::create_window(const WindowConfig& config) {
  if (has_window(config.label)) return fail("a window labelled " + config.label + " already exists");
  open_window(config);
  return {};
}

ShellWindow& ShellCore::open_window(const WindowConfig& config, bool show_now) {
  const std::string& label = config.label;
  const std::string& url = config.url;
  auto entry = std::make_unique<ShellWindow>();
  entry->label = label;
  entry->url = url;
  entry->page = next_page_++;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  entry->window = GTK_WINDOW(window);
  gtk_window_set_title(entry->window, config.title.c_str());
  gtk_window_set_default_size(entry->window, config.width, config.height);
  if (config.min_width || config.min_height) {
    entry->min_size = std::pair{config.min_width.value_or(1), config.min_height.value_or(1)};
    apply_size_limits(*entry);
  }
  if (config.center) gtk_window_set_position(entry->window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(entry->window, config.resizable);
  gtk_window_set_decorated(entry->window, config.decorations);
  gtk_window_set_accept_focus(entry->window, config.focus);
  entry->maximizable = config.maximizable;
  if (config.transparent) {
    // An RGBA visual where the screen has one, and a web view without a background.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, visual);
    }
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  entry->view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // Under the end-to-end driver the microphone is the web engine's own mock device (a test
  // display has no sound card).
  if (options_.e2e_driver) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page is one application, not a browser: no back-forward page cache, no WebGL, and
  // compositing in software only (no GPU buffers kept per layer).
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (config.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer core) {
                     static_cast<ShellCore*>(core)->window_destroyed(w);
                   }),
                   this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget* w, GdkEventWindowState* e, gpointer core) -> gboolean {
                     static_cast<ShellCore*>(core)->window_state_changed(w, e);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer core) {
                     static_cast<ShellCore*>(core)->page_load_changed(v, e);
                   }),
                   this);
  g_signal_connect(view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer core) -> gboolean {
                     return static_cast<ShellCore*>(core)->decide_policy(v, d, t);
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer core) {
                     static_cast<ShellCore*>(core)->page_process_ended(v, reason);
                   }),
                   this);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* r, gpointer core) -> gboolean {
                     return static_cast<ShellCore*>(core)->permission_requested(v, r);
                   }),
                   this);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(label);
  }
  windows_.push_back(std::move(entry));
  ShellWindow& created = *windows_.back();
  webkit_web_view_load_uri(view, url.c_str());
  if (show_now) {
    gtk_widget_show_all(window);
    if (!config.visible) gtk_widget_hide(window);
  }
  return created;
}

int ShellCore::run() {
  // A later start only hands over to the running instance.
  auto instance = SingleInstance::acquire(options_.instance_name, options_.args,
                                          [this](std::vector<std::string>, std::string) { second_start(); });
  if (!instance) {
    std::fprintf(stderr, "quillmere-engine: %s\n", instance.error().c_str());
    return 1;
  }
  if (!*instance) return 0;
  instance_ = std::move(*instance);
  asset_scope().allow(options_.asset_scope);

  if (auto logs = install_log_files(options_.log_dir); !logs) spdlog::warn("{}", logs.error());

  if (!gtk_init_check(nullptr, nullptr)) {
    spdlog::error("cannot open a display");
    return 1;
  }
  gtk_window_set_default_icon(default_icon());
  dialogs_ = make_gtk_file_dialogs([this]() -> GtkWindow* {
    ShellWindow* w = find_window(kMainWindowLabel);
    return w != nullptr ? w->window : nullptr;
  });
  if (hooks_.dialogs_ready) {
    hooks_.dialogs_ready(*dialogs_, [this](std::function<void()> task) { post(std::move(task)); });
  }
  if (hooks_.windows_ready) {
    hooks_.windows_ready(*this, [this](std::function<void()> task) { post(std::move(task)); });
  }
  plugins_ = std::make_unique<ShellPlugins>(ShellPluginDeps{handle_.get(), this, dialogs_.get(), &autostart_});
  register_schemes();
  // The page starts loading now; the window shows once the set-up's first steps have run and
  // given it its start size (run_setup_once), in the loop's first iteration.
  open_window(main_window_config(), /*show_now=*/false);
  // Where the desktop offers a tray: the icon shows the main window, its menu also quits.
  tray_ = StatusTray::show({.activate = [this] { show_and_focus(kMainWindowLabel); },
                            .menu = {{"Quillmere", [this] { show_and_focus(kMainWindowLabel); }},
                                     {"Quit", [this] { quit(); }}}});

  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  schedule_setup();
  gtk_main();
  tray_.reset();

  // Every call still running and every named work learns that the program exits.
  app::cancel_registry().stop_all();
  stop_e2e_threads();
  if (hooks_.exit) hooks_.exit();
  spdlog::default_logger()->flush();
  return 0;
}

ShellOptions default_shell_options(std::vector<std::string> args) {
  ShellOptions options;
  options.args = std::move(args);
  options.asset_scope = asset_scope_root();
  options.log_dir = app_log_dir();
  options.instance_name = instance_name_for(app_data_dir());
  if (const char* report = std::getenv("QUILLMERE_E2E_REPORT"); report != nullptr && report[0] != '\0') {
    options.e2e_report = std::filesystem::path(report);
  }
  if (const char* driver = std::getenv("QUILLMERE_E2E_DRIVER"); driver != nullptr && driver[0] != '\0') {
    options.e2e_driver = std::filesystem::path(driver);
  }
  return options;
}

Status allow_asset_folder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return fail("asset scope folders must be absolute: " + folder.string());
  asset_scope().allow(folder);
  return {};
}

int run_shell(ShellHooks hooks, ShellOptions options) {
  // The web views composite in software only (open_window), so WebKit's renderer that shares GPU
  // buffers with its page processes is never used; unless it is turned off before the first web
  // context exists, that context still brings up an EGL display (and a software GL driver) for it,
  // the largest single cost between the display connection and the page process start. A value
  // the user has set stands. Set before any thread of the shell reads the environment.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The page's script engine runs without its optimising compiler tier: the interpreter and the
  // baseline compiler serve a page of this size within a frame, and the optimiser's code and
  // compiled output cost the page process about 4 MB. Inherited by the page processes; a value the
  // user has set stands.
  g_setenv("JSC_useDFGJIT", "0", FALSE);
  keep_gl_drivers_out_of_process();
  // The core lives until the process ends: the application handle may be kept by any service.
  auto* core = new ShellCore(std::move(hooks), std::move(options));
  return core->run();
}

}  // namespace quillmere::desktop_shell
