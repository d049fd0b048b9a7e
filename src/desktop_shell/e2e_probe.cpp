// Test hook of the end-to-end test (active only when the program gets QUILLMERE_E2E_REPORT). Once
// the main page has loaded, a probe runs in the page's own world through the page's bridge:
//   1. it listens for two events, opens a channel and calls an unknown command with it;
//   2. the shell then emits an event from the back end and sends five messages on the channel,
//      mutes it and sends one more (which must not arrive);
//   3. the probe collects what arrived, emits an event through the event plugin, calls one of the
//      program's commands and a plugin command the capability refuses, opens and closes a second
//      window, lets a frame of another origin try a command, fetches files through the asset protocol, and times round
//      trips page -> command dispatcher -> page.
// The findings are appended to the report file as one JSON line {"probe": {...}}. Last, the page
// tries to navigate away from the application's pages, and what it then shows is appended as {"navigation": ..}.
#include <spdlog/spdlog.h>

#include <fstream>

#include "desktop_shell/shell_core.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

constexpr const char* kPhaseOne = R"JS(
const q = window.quillmere;
if (!q) return JSON.stringify({error: 'the page has no bridge'});
const st = window.__qm_e2e = {events: [], messages: [], backend: null, channelCall: null};
q.listen('e2e-backend', (p) => { st.backend = p; });
q.listen('e2e-page', (p) => { st.events.push(p); });
const ch = new q.Channel((m) => st.messages.push(m));
try { await q.invoke('e2e_probe_missing', {onStream: ch}); st.channelCall = 'answered ok'; }
catch (e) { st.channelCall = e; }
return JSON.stringify({channelId: String(ch.id)});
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
await until(() => st.backend !== null && st.messages.length >= 5, 5000);
await sleep(250);
const out = {page: location.href, title: document.title};
out.backend_event = st.backend;
out.channel_messages = st.messages;
out.channel_call = st.channelCall;
await q.invoke('plugin:event|emit', {event: 'e2e-page', payload: {n: 7}});
await until(() => st.events.length >= 1, 5000);
out.page_event = st.events.length ? st.events[0] : null;
try {
  out.command_answer = {ok: await q.invoke('qm_trace', {kind: 'e2e', level: 'info', message: 'page probe'})};
} catch (e) { out.command_answer = {error: e}; }
try { await q.invoke('plugin:log|log', {}); out.refused = null; } catch (e) { out.refused = e; }
try { await q.invoke('', {}); out.empty_name = null; } catch (e) { out.empty_name = e; }
try { out.app_version = await q.invoke('plugin:app|version'); } catch (e) { out.app_version = {error: e}; }
try {
  await q.invoke('plugin:webview|create_webview_window',
                 {label: 'settings-window', url: 'binding-overlay.html', title: 'Probe window'});
  const title = await q.invoke('plugin:window|title', {label: 'settings-window'});
  const windows = await q.invoke('plugin:window|get_all_windows');
  await q.invoke('plugin:window|destroy', {label: 'settings-window'});
  out.second_window = {title, windows};
} catch (e) { out.second_window = {error: e}; }
try { out.monitor = await q.invoke('plugin:window|current_monitor'); } catch (e) { out.monitor = {error: e}; }
try { eval('1'); out.eval_blocked = false; } catch (e) { out.eval_blocked = true; }
const fetchAsset = async (path, range) => {
  try {
    const r = await fetch('asset://localhost/' + encodeURIComponent(path), range ? {headers: {Range: range}} : {});
    return {status: r.status, body: r.ok ? await r.text() : null};
  } catch (e) { return {status: 0, error: String(e)}; }
};
// A frame of another origin inside the page tries a command.
out.frame_call = await new Promise((resolve) => {
  const timer = setTimeout(() => resolve('no answer'), 5000);
  window.addEventListener('message', (e) => {
    if (e.data && e.data.frameIpc !== undefined) { clearTimeout(timer); resolve(e.data.frameIpc); }
  });
  const frame = document.createElement('iframe');
  frame.src = 'asset://localhost/' + encodeURIComponent(scope + '/frame.html');
  document.body.appendChild(frame);
});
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
  if (!first || !first->contains("channelId")) {
    append_report_line(probe->report,
                       json{{"probe_error", first ? first->dump() : first.error()}});
    return;
  }
  app::ChannelId channel = std::stoull((*first)["channelId"].get<std::string>());
  probe->handle->emit("e2e-backend", json{{"from", "shell"}});
  for (int i = 0; i < 5; ++i) probe->handle->send_channel(channel, json{{"seq", i}});
  probe->handle->mute_channel(channel);
  probe->handle->send_channel(channel, json{{"seq", 99}});
  WebKitWebView* view = probe->view;
  GVariant* args = probe_arguments(*probe);
  webkit_web_view_call_async_javascript_function(view, kPhaseTwo, -1, args, nullptr, nullptr, nullptr,
                                                 phase_two_done, probe.release());
}

}  // namespace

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
