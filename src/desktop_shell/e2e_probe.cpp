// Test hook of the end-to-end test (active only when the program gets QUILLMERE_E2E_REPORT). Once
// the main page has loaded, a probe runs in the page's own world through the page's bridge:
//   1. it listens for two events and calls the hook's stream command (e2e_probe_stream, below)
//      twice: five messages, a mute and one more message (which must not arrive); then 2000
//      messages sent from another thread just before the answer (all must arrive first, in
//      order, and the channel's end with them); and it calls an unknown command with a channel;
//   2. the shell then emits an event from the back end;
//   3. the probe collects what arrived, emits an event through the event plugin, calls one of the
//      program's commands and a plugin command the capability refuses, opens and closes a second
//      window, lets a frame of another origin try a command, opens pages and pictures of the data
//      directory that carry script, fetches files through the asset protocol, and times round
//      trips page -> command dispatcher -> page.
// The findings are appended to the report file as one JSON line {"probe": {...}}. Last, the page
// tries to navigate away from the application's pages, and what it then shows is appended as {"navigation": ..}.
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/cancel_registry.h"
#include "app/lanes.h"
#include "app/command_args.h"

#include "desktop_shell/e2e_driver.h"
#include "desktop_shell/shell_core.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

constexpr const char* kPhaseOne = R"JS(
const q = window.quillmere;
if (!q) return JSON.stringify({error: 'the page has no bridge'});
const st = window.__qm_e2e = {events: [], backend: null};
q.listen('e2e-backend', (p) => { st.backend = p; });
q.listen('e2e-page', (p) => { st.events.push(p); });
const reason = (e) => (e instanceof q.CommandError ? e.value : {transport: String(e && e.message)});
const out = {};
// A command that sends five messages, mutes its channel and sends one more, then answers.
const muted = [];
const mch = new q.Channel((m) => muted.push(m));
try { await q.invoke('e2e_probe_stream', {onStream: mch, count: 5, mute: true}); } catch (e) { out.muted_error = reason(e); }
out.channel_messages = muted;
// A command that sends many messages from a worker and answers at once: the answer comes after
// every message and after the channel's end.
const seen = [];
let ended = -1;
const ch = new q.Channel((m) => seen.push(m.seq));
ch.onend = () => { ended = seen.length; };
try {
  const answer = await q.invoke('e2e_probe_stream', {onStream: ch, count: 2000});
  out.stream = {answer, at_answer: seen.length, in_order: seen.every((v, i) => v === i), ended_at: ended};
} catch (e) { out.stream = {error: reason(e)}; }
try { await q.invoke('e2e_probe_missing', {onStream: new q.Channel()}); out.channel_call = 'answered ok'; }
catch (e) { out.channel_call = reason(e); out.error_is_error = e instanceof Error; }
// A call the page aborts: the promise rejects at once with the signal's reason, and the back end's
// stop signal fires for the abort.
const stopped = new Promise((resolve) => q.listen('e2e-stopped', resolve));
const abort = new AbortController();
const enrolled = new Promise((resolve) => q.listen('e2e-waiting', resolve));
const waiting = q.invoke('e2e_probe_wait', {}, {signal: abort.signal});
// Aborted once the back end runs the call (not on a timer that a loaded machine could outrun).
await Promise.race([enrolled, new Promise((r) => setTimeout(r, 10000))]);
abort.abort();
try { await waiting; out.aborted = 'answered'; } catch (e) { out.aborted = e.name; if (e.value !== undefined) out.aborted_value = e.value; }
out.stopped = await Promise.race([stopped, new Promise((r) => setTimeout(() => r('no stop'), 10000))]);
st.first = out;
return JSON.stringify({ready: true});
)JS";

constexpr const char* kPhaseTwo = R"JS(
const q = window.quillmere;
const st = window.__qm_e2e;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond, ms) => {
  const t0 = performance.now();
  while (!cond() && performance.now() - t0 < ms) await sleep(10);
  return cond();
};
const reason = (e) => (e instanceof q.CommandError ? e.value : {transport: String(e && e.message)});
await until(() => st.backend !== null, 5000);
const out = Object.assign({page: location.href, title: document.title}, st.first);
out.backend_event = st.backend;
await q.invoke('plugin:event|emit', {event: 'e2e-page', payload: {n: 7}});
await until(() => st.events.length >= 1, 5000);
out.page_event = st.events.length ? st.events[0] : null;
try {
  out.command_answer = {ok: await q.invoke('qm_trace', {kind: 'e2e', level: 'info', message: 'page probe'})};
} catch (e) { out.command_answer = {error: reason(e)}; }
try { await q.invoke('plugin:log|log', {}); out.refused = null; } catch (e) { out.refused = reason(e); }
try { await q.invoke('', {}); out.empty_name = null; } catch (e) { out.empty_name = reason(e); }
try { out.app_version = await q.invoke('plugin:app|version'); } catch (e) { out.app_version = {error: reason(e)}; }
try {
  await q.invoke('plugin:webview|create_webview_window',
                 {label: 'settings-window', url: 'binding-overlay.html', title: 'Probe window'});
  const title = await q.invoke('plugin:window|title', {label: 'settings-window'});
  const windows = await q.invoke('plugin:window|get_all_windows');
  await q.invoke('plugin:window|destroy', {label: 'settings-window'});
  out.second_window = {title, windows};
} catch (e) { out.second_window = {error: reason(e)}; }
try { out.monitor = await q.invoke('plugin:window|current_monitor'); } catch (e) { out.monitor = {error: reason(e)}; }
try { eval('1'); out.eval_blocked = false; } catch (e) { out.eval_blocked = true; }
const fetchAsset = async (path, range) => {
  try {
    const r = await fetch('asset://localhost/' + encodeURIComponent(path), range ? {headers: {Range: range}} : {});
    return {status: r.status, body: r.ok ? await r.text() : null};
  } catch (e) { return {status: 0, error: String(e)}; }
};
// A frame of another origin inside the page tries a command. Its address (a loopback server
// of the test) is kept in the data directory.
const frameUrl = await fetchAsset(scope + '/frame-url.txt');
out.frame_call = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve('no answer'), 5000);
  window.addEventListener('message', (e) => {
    if (e.data && e.data.frameIpc !== undefined) { clearTimeout(timer); resolve(e.data.frameIpc); }
  });
  const frame = document.createElement('iframe');
  frame.src = (frameUrl.body || '').trim();
  document.body.appendChild(frame);
});
// Pages and pictures of the data directory that carry script: opened through the asset scheme
// they load (the frame's load event comes after their inline script would have run) but their
// script never runs. What each posted before its load event, and whether it loaded, is reported.
const assetScript = {};
window.addEventListener('message', (e) => {
  if (e.data && e.data.assetScript !== undefined) assetScript[e.data.assetScript] = 'script ran';
});
for (const name of ['page.html', 'picture.svg']) {
  await new Promise((resolve) => {
    const timer = setTimeout(() => { assetScript[name] = assetScript[name] || 'no load'; resolve(); }, 10000);
    const frame = document.createElement('iframe');
    frame.onload = () => setTimeout(() => {
      clearTimeout(timer);
      assetScript[name] = assetScript[name] || 'loaded, no script';
      resolve();
    }, 0);
    frame.src = 'asset://localhost/' + encodeURIComponent(scope + '/' + name);
    document.body.appendChild(frame);
  });
}
out.asset_script = assetScript;
out.asset_range = await fetchAsset(scope + '/probe.txt', 'bytes=7-9');
out.asset_open_range = await fetchAsset(scope + '/probe.txt', 'bytes=7-');
out.asset_inside = await fetchAsset(scope + '/probe.txt');
out.asset_dotdot = await fetchAsset(scope + '/../outside.txt');
out.asset_link = await fetchAsset(scope + '/link.txt');
// The page's clock is coarse (about 1 ms), so the mean comes from the whole run.
const n = 200;
const times = [];
const start = performance.now();
for (let i = 0; i < n; i++) {
  const t = performance.now();
  try { await q.invoke('e2e_probe_missing', {i}); } catch (e) {}
  times.push(performance.now() - t);
}
const total = performance.now() - start;
times.sort((a, b) => a - b);
out.round_trip_ms = {calls: n, mean: total / n, median: times[n >> 1], p90: times[Math.floor(n * 0.9)],
                     max: times[n - 1]};
return JSON.stringify(out);
)JS";

// Last: the page tries to leave for a page that is not the application's (one that loads fine);
// a moment later the window must show its own page again.
constexpr const char* kPhaseThree = R"JS(
location.href = 'asset://localhost/' + encodeURIComponent(scope + '/frame.html');
return JSON.stringify('sent');
)JS";

struct Probe {
  WebKitWebView* view;
  app::AppHandlePtr handle;
  std::filesystem::path report;
  std::string scope;
};

GVariant* probe_arguments(const Probe& probe) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "scope", g_variant_new_string(probe.scope.c_str()));
  return g_variant_builder_end(&builder);
}

// The JSON text the probe returned, or the error.
Result<json> finish_call(WebKitWebView* view, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(view, result, &error);
  if (value == nullptr) {
    std::string message = error != nullptr ? error->message : "the probe failed";
    if (error != nullptr) g_error_free(error);
    return fail(message);
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  g_object_unref(value);
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("the probe returned no JSON: " + text);
  return parsed;
}

gboolean report_navigation(gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  const char* uri = webkit_web_view_get_uri(probe->view);
  append_report_line(probe->report, json{{"navigation", {{"uri", uri != nullptr ? uri : ""}}}});
  return G_SOURCE_REMOVE;
}

void phase_three_done(GObject* source, GAsyncResult* result, gpointer data) {
  // The call may fail: the page it ran in is being left.
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  g_timeout_add(2000, report_navigation, data);
}

void phase_two_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  auto findings = finish_call(WEBKIT_WEB_VIEW(source), result);
  if (findings) {
    append_report_line(probe->report, json{{"probe", *findings}});
  } else {
    append_report_line(probe->report, json{{"probe_error", findings.error()}});
    return;
  }
  WebKitWebView* view = probe->view;
  GVariant* args = probe_arguments(*probe);
  webkit_web_view_call_async_javascript_function(view, kPhaseThree, -1, args, nullptr, nullptr, nullptr,
                                                 phase_three_done, probe.release());
}

void phase_one_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Probe> probe(static_cast<Probe*>(data));
  auto first = finish_call(WEBKIT_WEB_VIEW(source), result);
  if (!first || !first->contains("ready")) {
    append_report_line(probe->report,
                       json{{"probe_error", first ? first->dump() : first.error()}});
    return;
  }
  probe->handle->emit("e2e-backend", json{{"from", "shell"}});
  WebKitWebView* view = probe->view;
  GVariant* args = probe_arguments(*probe);
  webkit_web_view_call_async_javascript_function(view, kPhaseTwo, -1, args, nullptr, nullptr, nullptr,
                                                 phase_two_done, probe.release());
}

}  // namespace

namespace {

// The hook's command threads, joined when the shell's main loop has ended.
app::ThreadGroup& e2e_threads() {
  static app::ThreadGroup group("e2e-probe");
  return group;
}

}  // namespace

void stop_e2e_threads() {
  e2e_threads().stop();
  stop_e2e_driver();
}

bool is_e2e_command(std::string_view command) { return command == "e2e_probe_stream" || command == "e2e_probe_wait"; }

void handle_e2e_command(const std::string& command, const json& args, app::ViewId page, std::uint64_t call,
                        app::AppHandlePtr handle, app::Responder respond) {
  if (command == "e2e_probe_wait") {
    // Emits "e2e-waiting" once it can be stopped, waits (on a thread of the hook's group, at most
    // 30 s) until its stop signal fires or the shell ends, then emits "e2e-stopped" with the
    // reason and answers.
    auto stop = std::make_shared<app::StopSignal>();
    auto ticket = std::make_shared<app::CancelRegistry::Ticket>(app::cancel_registry().enroll(
        {std::string(app::kCallCancelKind), app::call_cancel_id(page, call)}, app::view_scope(page), stop));
    handle->emit("e2e-waiting", json::object());
    std::stop_token call_token = stop->token();
    (void)e2e_threads().spawn([stop, ticket, handle = std::move(handle), respond = std::move(respond)](std::stop_token token) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait_for(lock, token, std::chrono::seconds(30), [] { return false; });
      auto reason = stop->reason();
      handle->emit("e2e-stopped", json{{"reason", reason == app::StopReason::Aborted    ? "aborted"
                                                  : reason == app::StopReason::ViewClosed ? "view closed"
                                                  : reason ? "other" : "not stopped"}});
      ticket->release();
      respond({true, nullptr});
    }, std::move(call_token));
    return;
  }
  // Sends `count` messages {"seq": i} on the call's channel from a thread of the group and answers
  // right after the last one; with "mute", mutes the channel after them and sends one more.
  auto text = args.value("onStream", std::string());
  auto id = app::parse_channel_value(text);
  if (!id) {
    respond({false, json("e2e_probe_stream needs a channel")});
    return;
  }
  int count = args.value("count", 0);
  bool mute = args.value("mute", false);
  (void)e2e_threads().spawn([handle = std::move(handle), respond = std::move(respond), ref = app::ChannelRef{page, *id},
                             count, mute](std::stop_token) {
    for (int i = 0; i < count; ++i) handle->send_channel(ref, json{{"seq", i}});
    if (mute) {
      handle->mute_channel(ref);
      handle->send_channel(ref, json{{"seq", 99}});
    }
    respond({true, json{{"sent", count}}});
  });
}

void append_report_line(const std::filesystem::path& report, const json& line) {
  std::ofstream out(report, std::ios::app | std::ios::binary);
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  out.flush();
  if (!out.good()) spdlog::warn("e2e report: cannot append to {}", report.string());
}

void run_e2e_probe(WebKitWebView* view, app::AppHandlePtr handle, std::filesystem::path report,
                   const std::filesystem::path& asset_scope) {
  auto* probe = new Probe{view, std::move(handle), std::move(report), asset_scope.string()};
  GVariant* args = probe_arguments(*probe);
  webkit_web_view_call_async_javascript_function(view, kPhaseOne, -1, args, nullptr, nullptr, nullptr,
                                                 phase_one_done, probe);
}

}  // namespace quillmere::desktop_shell
