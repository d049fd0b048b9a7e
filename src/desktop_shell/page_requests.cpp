// The shell's answers to the page's requests: the app scheme's embedded pages, the asset scheme's
// files inside the allowed folders (with byte ranges for media), and the IPC calls, held until
// the back end is up and then handed to the command table or a shell plugin.
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <array>

#include "app/cancel_registry.h"
#include "codec/outside_json.h"
#include "desktop_shell/app_paths.h"
#include "desktop_shell/app_scheme.h"
#include "desktop_shell/asset_hashes.h"
#include "desktop_shell/asset_protocol.h"
#include "desktop_shell/csp.h"
#include "desktop_shell/e2e_driver.h"
#include "desktop_shell/embedded_assets.h"
#include "desktop_shell/ipc_request.h"
#include "desktop_shell/pending_answer.h"
#include "desktop_shell/shell_core.h"

namespace quillmere::desktop_shell {

using nlohmann::json;

namespace {

// Limit on a range that stops short of the file's end, because such a range is held in memory:
// 8388608 bytes.
constexpr std::uint64_t kMaxBoundedRange = 8 * 1024 * 1024;

// Answers a request from memory. The body is copied into the GBytes, so `response` may go away as
// soon as this returns, even if the page has not read the reply yet.
void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& response) {
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(reply, response.mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The reply takes ownership of `headers`, so they are not released here, while the reply, the
  // stream and the bytes each give up the reference this function holds.
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Wraps a JSON value as the answer to a call. A null value becomes the four-character body "null",
// so the page can still parse it.
SchemeResponse ipc_response(int status, const json& value) {
  SchemeResponse r;
  r.status = status;
  r.mime_type = "application/json";
  // With `replace`, bytes that are not valid UTF-8 turn into the replacement character; the
  // default handler would throw here and leave the request unanswered.
  r.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  // The page and the IPC scheme have different origins, so the web engine withholds the answer
  // from the page's script without this header.
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  return r;
}

// Reads the stream to its end and releases it, so the caller must hand over its reference. A null
// stream gives an empty body.
std::string read_body(GInputStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  std::array<char, 16384> buf;
  for (;;) {
    gsize got = 0;
    if (!g_input_stream_read_all(stream, buf.data(), buf.size(), &got, nullptr, nullptr)) break;
    body.append(buf.data(), got);
    // read_all returns fewer bytes than asked only at the end. A body of 20000 bytes takes two
    // rounds, 16384 and then 3616; one of exactly 16384 takes a second round that gets 0.
    if (got < buf.size()) break;
  }
  g_object_unref(stream);
  return body;
}
}  // namespace

// Serves the embedded files. Only the main window's main page gets a first screen built in; other
// windows and other paths take the plain asset route, as does every request when the hook is not
// set.
void ShellCore::handle_app_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<FirstScreen> first;
  ShellWindow* window = find_window(webkit_uri_scheme_request_get_web_view(request));
  if (hooks_.first_screen && window != nullptr && window->label == kMainWindowLabel && path != nullptr &&
      is_main_page_path(path)) {
    run_setup_once();  // the screen is read from the data directory the boot's first steps pin
    first = hooks_.first_screen();
  }
  SchemeResponse response =
      first ? serve_main_page(embedded_assets(), path != nullptr ? path : "/", kContentSecurityPolicy, *first)
            : serve_app_asset(embedded_assets(), path != nullptr ? path : "/", kContentSecurityPolicy);
  if (response.status != 200) spdlog::warn("app scheme: {} for {}", response.status, path != nullptr ? path : "");
  finish_request(request, response);
}

// Serves a file from disk in steps that each may end the request: resolve the path against the
// allowed folders, take the size, settle the range, open, seek. Each early exit must finish the
// request and release what was opened by then.
void ShellCore::handle_scoped_asset(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Asked for on each request rather than kept, so the check runs against the folders allowed at
  // that moment.
  std::vector<std::filesystem::path> roots = asset_scope().roots();
  auto file = resolve_scoped_file(path != nullptr ? path : "", roots);
  if (!file) {
    // The kind of the error decides the status, and the CORS header lets the page's script read
    // the refusal.
    SchemeResponse refusal = text_response(http_status(file.error().kind), file.error().message);
    refusal.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    finish_request(request, refusal);
    return;
  }
  std::error_code ec;
  std::uint64_t size = std::filesystem::file_size(*file, ec);
  if (ec) {
    finish_request(request, text_response(404, "cannot read file"));
    return;
  }
  // Media elements ask for byte ranges; answer one range with 206, anything else with the file.
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header = asked != nullptr ? soup_message_headers_get_one(asked, "Range") : nullptr;
  bool unsatisfiable = false;
  // There are three outcomes: a range to serve, an unsatisfiable one, or neither. The last covers
  // a missing header as well as one that yields no range, and leads to the whole file.
  auto range = range_header != nullptr ? parse_byte_range(range_header, size, unsatisfiable) : std::nullopt;
  if (unsatisfiable) {
    SchemeResponse refusal = text_response(416, "range not satisfiable");
    refusal.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    refusal.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    finish_request(request, refusal);
    return;
  }
  GFile* gfile = g_file_new_for_path(file->c_str());
  GError* error = nullptr;
  GFileInputStream* stream = g_file_read(gfile, nullptr, &error);
  // The open stream does not need the GFile, so it can go before the result is checked.
  g_object_unref(gfile);
  if (stream == nullptr) {
    finish_request(request, text_response(404, error != nullptr ? error->message : "cannot read file"));
    if (error != nullptr) g_error_free(error);
    return;
  }
  // Holds for the whole file; a range narrows it below. It must match what `body` delivers, since
  // it is announced as the reply's length.
  std::uint64_t length = size;
  GInputStream* body = G_INPUT_STREAM(stream);
  GInputStream* partial = nullptr;
  if (range) {
    // The reply reads from the stream's current position, so the stream has to stand at the
    // range's first byte before it is handed over.
    if (!g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range->first), G_SEEK_SET, nullptr, nullptr)) {
      g_object_unref(stream);
      finish_request(request, text_response(500, "cannot seek in file"));
      return;
    }
    // `last` is inclusive. In a file of 1000 bytes, 0-499 gives 500 < 1000 and is read into
    // memory, whereas 500-999 gives 1000 and streams, because the end of the file then ends the
    // body too.
    if (range->last + 1 < size) {
      // A bounded range is read whole (at most kMaxBoundedRange bytes; the client asks again for
      // the rest); an open range streams from the file to its end.
      range->last = std::min(range->last, range->first + kMaxBoundedRange - 1);
      std::string bytes(range->last - range->first + 1, '\0');
      gsize got = 0;
      g_input_stream_read_all(G_INPUT_STREAM(stream), bytes.data(), bytes.size(), &got, nullptr, nullptr);
      bytes.resize(got);
      // A short read moves the end back so that the headers describe what is really sent: with
      // first = 100 and 300 bytes read, last becomes 399.
      range->last = range->first + (got == 0 ? 0 : got - 1);
      GBytes* chunk = g_bytes_new(bytes.data(), bytes.size());
      partial = g_memory_input_stream_new_from_bytes(chunk);
      g_bytes_unref(chunk);
      // From here the reply reads the copy. `stream` still owns the open file and is released at
      // the end along with `partial`.
      body = partial;
    }
    // Both ends count, hence the + 1: 500-999 is 500 bytes.
    length = range->last - range->first + 1;
  }
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(body, static_cast<gint64>(length));
  const std::string_view mime_type = mime_type_for(file->string());
  webkit_uri_scheme_response_set_content_type(reply, std::string(mime_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // The policy depends on the MIME type; types for which there is none go out without the header.
  if (auto policy = asset_document_policy(mime_type)) {
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(*policy).c_str());
  }
  // `range` still being set is what makes this a partial reply; the whole file goes out without an
  // explicit status or Content-Range.
  if (range) {
    webkit_uri_scheme_response_set_status(reply, 206, nullptr);
    std::string content_range = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) + "/" +
                                std::to_string(size);
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  if (partial != nullptr) g_object_unref(partial);
  // Dropping these references does not cut the reply short, because WebKit holds its own for as
  // long as it reads the body.
  g_object_unref(stream);
}

// Decides when a call is served; serve_ipc decides how. The window is looked up only after
// run_setup_once.
void ShellCore::handle_ipc(WebKitURISchemeRequest* request) {
  // No command is served before the back end is up: a call that comes earlier waits for it (the
  // page starts while the boot's last steps run) and is served then, in its order.
  run_setup_once();
  ShellWindow* window = find_window(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A caller without a window is refused at once; a question that needs nothing of the boot's
  // later steps is answered at once.
  if (backend_ready_ || window == nullptr || (uri != nullptr && serves_before_up(uri))) {
    serve_ipc(request);
    return;
  }
  // The id is copied because the window may be gone by the time the callback runs; comparing ids
  // later also reveals a window that has moved on to another page.
  const ViewId page = window->page;
  // WebKit's own reference may end when this handler returns, so the waiting callback keeps one
  // and gives it back on both of its paths.
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  when_backend_ready([this, held, page] {
    // The call belongs to the page that made it: when its window closed or shows another page
    // meanwhile, it is answered without running.
    ShellWindow* now = find_window(webkit_uri_scheme_request_get_web_view(held));
    if (now == nullptr || now->page != page) {
      finish_request(held, ipc_response(409, json("the page that made this call was left before the program was ready")));
    } else {
      // serve_ipc takes a reference of its own for answers that come later, so the release below
      // does not end a running call.
      serve_ipc(held);
    }
    g_object_unref(held);
  });
}

// A call that brings channels has to wait whatever its command is. So does one whose URI cannot be
// parsed, which then gets its 400 from serve_ipc.
bool ShellCore::serves_before_up(std::string_view uri) const {
  if (!hooks_.serves_before_up) return false;
  auto target = parse_ipc_uri(uri);
  return target && target->channels.empty() && hooks_.serves_before_up(target->command);
}

// Checks run from the outside in: the caller, the HTTP method, the URI, then the bridge's own
// commands. Only what passes them opens channels and reaches a plugin or the command table, and
// from there on the answer goes through one PendingAnswer.
void ShellCore::serve_ipc(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ShellWindow* window = find_window(view);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* view_uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  CallerVerdict verdict = check_ipc_caller(origin != nullptr ? std::optional<std::string_view>(origin) : std::nullopt,
                                           window != nullptr, view_uri != nullptr ? view_uri : "");
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Past this point `window` is used without a null test, so check_ipc_caller must not accept a
  // call that has no window.
  if (verdict != CallerVerdict::Accepted) {
    spdlog::warn("ipc: refused {} (origin {}, page {})", uri != nullptr ? uri : "", origin != nullptr ? origin : "none",
                 view_uri != nullptr ? view_uri : "none");
    finish_request(request, ipc_response(403, json(refusal_message(verdict))));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method != nullptr ? method : "";
  // The web engine may ask for permission with OPTIONS before it sends a cross-origin POST. The
  // caller check above applies to this question too.
  if (verb == "OPTIONS") {
    SchemeResponse preflight = ipc_response(204, json());
    // A 204 reply carries no content, so the "null" written by ipc_response is removed.
    preflight.body.clear();
    preflight.headers.emplace_back("Access-Control-Allow-Methods", "POST");
    preflight.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_request(request, preflight);
    return;
  }
  if (verb != "POST") {
    finish_request(request, ipc_response(405, json("IPC calls are POST requests")));
    return;
  }
  auto target = parse_ipc_uri(uri != nullptr ? uri : "");
  if (!target) {
    finish_request(request, ipc_response(400, json(target.error())));
    return;
  }
  const ViewId page = window->page;
  // Handled before the channels are opened below, since the channels named by a close would
  // otherwise be opened again.
  if (target->command == kBridgeAbort || target->command == kBridgeClose) {
    // The page gave up a call (its AbortSignal fired) or closed channels: the call's stop signal
    // fires, the channels are muted.
    if (target->command == kBridgeAbort && target->call != 0) {
      app::cancel_registry().cancel(app::kCallCancelKind, app::call_cancel_id(page, target->call),
                                    app::StopReason::Aborted);
    }
    if (target->command == kBridgeClose) {
      for (app::ChannelId channel : target->channels) channels_.mute(app::ChannelRef{page, channel});
    }
    finish_request(request, ipc_response(200, json()));
    return;
  }
  // Opened before the command starts, so that a message it sends right away finds its channel. The
  // page id is part of the key, which keeps equal channel numbers of two pages apart.
  for (app::ChannelId channel : target->channels) channels_.open(app::ChannelRef{page, channel});
  std::string body = read_body(webkit_uri_scheme_request_get_http_body(request));

  // This reference lives until `finish` releases it. `finish` must therefore run exactly once,
  // which PendingAnswer ensures however many parties try to answer.
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  auto finish = [this, held](const app::CommandAnswer& a) {
    finish_request(held, ipc_response(a.ok ? 200 : 400, a.value));
    g_object_unref(held);
    release_memory_.activity();
  };
  PendingAnswer::Finish answer_call = finish;
  if (!target->channels.empty()) {
    // The call's channels end with it, and its answer waits until the page has had every message
    // sent before it and the end marks.
    answer_call = [this, page, ids = target->channels, finish](const app::CommandAnswer& a) {
      // `a` is copied into the callback because the reference is good only during this call, while
      // the callback may run later.
      channels_.end_call(page, ids, [finish, a] { finish(a); });
      flush_channels(page);
    };
  }
  auto pending = PendingAnswer::create(
      target->command, std::move(answer_call), [this](std::function<void()> task) { post(std::move(task)); },
      [this] { return on_main_thread(); });

  // Without the report option, these names get no special treatment and go to the command table
  // like any other.
  bool hook_command = options_.e2e_report && is_e2e_command(target->command);
  if (target->command.starts_with("plugin:") || hook_command) {
    // A call without a body counts as one with no arguments, so handlers get an object in either
    // case.
    json args = json::object();
    if (target->raw_bytes) {
      pending->answer({false, json("Command " + target->command + " takes keyed arguments, not bytes")});
      return;
    }
    if (!body.empty()) {
      auto parsed = codec::parse_outside_json(body);
      if (parsed) args = std::move(*parsed);
      // Valid JSON is not enough: a body of [1,2] parses but is refused, since arguments are
      // looked up by key.
      if (!parsed || !args.is_object()) {
        pending->answer({false, json("invalid args for command " + target->command + ": expected a JSON object")});
        return;
      }
    }
    try {
      if (hook_command) {
        handle_e2e_command(target->command, args, page, target->call, handle_, pending->responder());
        return;
      }
      plugins_->handle(target->command, args, window->label, pending->responder());
    } catch (const std::exception& e) {
      spdlog::error("ipc: command {} failed: {}", target->command, e.what());
      pending->answer({false, json("Command " + target->command + " failed: " + e.what())});
    }
    return;
  }

  app::CommandCall call;
  call.name = target->command;
  // An empty JSON call is given "{}" so that the command can parse it; an empty byte payload stays
  // empty, as zero bytes are a valid value there.
  call.payload = body.empty() && !target->raw_bytes ? "{}" : std::move(body);
  call.raw_bytes_payload = target->raw_bytes;
  call.webview_label = window->label;
  call.view = page;
  call.call_id = target->call;
  call.respond = pending->responder();
  bool known = false;
  try {
    // The responder moves away with the call, so from here the shell can answer only through
    // `pending`. Without a dispatch hook, every command counts as unknown.
    known = hooks_.dispatch ? hooks_.dispatch(std::move(call)) : false;
  } catch (const std::exception& e) {
    // A fault of one command must not take the window down; the page gets it as the error.
    spdlog::error("ipc: command {} failed: {}", target->command, e.what());
    pending->answer({false, json("Command " + target->command + " failed: " + e.what())});
    return;
  }
  // The responder may already have been dropped with the unused call. Its error is only posted to
  // the main thread, so this more exact message gets in first.
  if (!known) pending->answer({false, json("Command " + target->command + " not found")});
}

}  // namespace quillmere::desktop_shell
