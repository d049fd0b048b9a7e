#include "office_bridge/bridge_server.h"

#include <atomic>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/log.h"
#include "office_bridge/queue.h"
#include "office_bridge/session.h"
#include "office_bridge/token.h"

namespace quillmere::office_bridge {

using nlohmann::json;

namespace {

struct Server {
  std::mutex mu;
  bool started = false;
  std::unique_ptr<HttpListener> listener;
};

Server& server() {
  static auto* s = new Server();
  return *s;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
    if (n < 0 || i + static_cast<std::size_t>(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += static_cast<std::size_t>(n) + 1;
  }
  return true;
}

}  // namespace

void start_server(app::AppHandlePtr app, std::uint16_t port) {
  std::lock_guard lock(server().mu);
  if (server().started) return;
  server().started = true;
  const std::string address = fmt::format("127.0.0.1:{}", port);
  auto listener = std::make_unique<HttpListener>();
  auto st = listener->start(port, [app](HttpExchange& exchange) { handle_request(exchange, app); });
  if (!st) {
    app::log_error(app::kEngineTarget,
                   "[OnlyOffice bridge] cannot bind {}: {} \u2014 bridge feature OFF (port occupied? change the one "
                   "constant in queue + code.js)",
                   address, st.error());
    return;
  }
  app::log_info(app::kEngineTarget,
                "[OnlyOffice bridge] listening on {} \u2014 ping / send-to-chat / commands/stream / results",
                fmt::format("127.0.0.1:{}", listener->port()));
  server().listener = std::move(listener);
}

std::uint16_t server_port() {
  std::lock_guard lock(server().mu);
  return server().listener ? server().listener->port() : 0;
}

void stop_server() {
  std::unique_ptr<HttpListener> listener;
  {
    std::lock_guard lock(server().mu);
    listener = std::move(server().listener);
    server().started = false;
  }
  if (listener) listener->stop();
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i) acc |= static_cast<unsigned char>(a[i] ^ b[i]);
  return acc == 0;
}

bool request_authorized(const HttpExchange& exchange, const std::optional<std::string>& query) {
  auto token = bridge_token();
  if (!token) return false;
  if (auto header = exchange.header("X-QM-Bridge-Token")) return constant_time_eq(*header, *token);
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "token") {
      return constant_time_eq(piece.substr(eq + 1), *token);
    }
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

bool origin_allowed(const std::optional<std::string>& origin) {
  if (!origin) return true;
  std::string_view o = *origin;
  if (o == "null") return true;
  constexpr std::string_view scheme = "http://";
  if (!o.starts_with(scheme)) return false;
  o.remove_prefix(scheme.size());
  const auto colon = o.find(':');
  const std::string_view host = o.substr(0, colon);
  if (host != "localhost" && host != "127.0.0.1") return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view port = o.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void respond_json(HttpExchange& exchange, int status, const json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const std::exception&) {
    body = "{}";
  }
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  if (origin_allowed(exchange.header("Origin"))) headers.emplace_back("Access-Control-Allow-Origin", "*");
  exchange.respond(status, headers, body);
}

void respond_error(HttpExchange& exchange, int status, std::string_view text) {
  respond_json(exchange, status, json{{"error", std::string(text)}});
}

void respond_preflight(HttpExchange& exchange) {
  std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"}};
  if (origin_allowed(exchange.header("Origin"))) headers.emplace_back("Access-Control-Allow-Origin", "*");
  headers.emplace_back("Access-Control-Allow-Headers",
                       exchange.header("Access-Control-Request-Headers").value_or("Content-Type"));
  exchange.respond(204, headers, "");
}

std::optional<json> read_json_body(HttpExchange& exchange, std::optional<std::uint64_t> cap,
                                   std::string_view too_large_text) {
  if (cap && exchange.declared_length() && *exchange.declared_length() > *cap) {
    respond_error(exchange, 413, too_large_text);
    return std::nullopt;
  }
  auto body = exchange.read_body(cap);
  if (auto* err = std::get_if<HttpExchange::BodyError>(&body)) {
    if (*err == HttpExchange::BodyError::kTooLarge) {
      respond_error(exchange, 413, too_large_text);
    } else {
      respond_error(exchange, 400, "unreadable body");
    }
    return std::nullopt;
  }
  const std::string& text = std::get<std::string>(body);
  if (!valid_utf8(text)) {
    respond_error(exchange, 400, "unreadable body");
    return std::nullopt;
  }
  try {
    return json::parse(text);
  } catch (const std::exception&) {
    respond_error(exchange, 400, "invalid JSON");
    return std::nullopt;
  }
}

void handle_request(HttpExchange& exchange, const app::AppHandlePtr& app) {
  const std::string& method = exchange.method();
  const std::string& target = exchange.target();
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  const std::optional<std::string> query =
      q == std::string::npos ? std::nullopt : std::optional<std::string>(target.substr(q + 1));
  const bool is_ping = method == "GET" && path == "/qm-bridge/ping";
  if (!is_ping && !request_authorized(exchange, query)) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] 401 for {} {} (missing/wrong token)", method, path);
    respond_error(exchange, 401, "unauthorized");
    return;
  }
  if (is_ping) return respond_json(exchange, 200, json::object());
  if (method == "GET" && path == "/qm-bridge/commands/stream") return handle_commands_stream(exchange, query, app);
  if (method == "POST" && path == "/qm-bridge/send-to-chat") return handle_send_to_chat(exchange, app);
  if (method == "POST" && path == "/qm-bridge/results") return handle_results(exchange);
  if (method == "POST" && path == "/qm-bridge/hello") return handle_hello(exchange, app);
  if (method == "POST" && path == "/qm-bridge/copy-path") return handle_copy_path(exchange, app);
  if (method == "OPTIONS") return respond_preflight(exchange);
  app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] 404 for {} {}", method, path);
  respond_error(exchange, 404, "not found");
}

void handle_commands_stream(HttpExchange& exchange, const std::optional<std::string>& query,
                            const app::AppHandlePtr& app) {
  std::optional<std::string> doc;
  if (query) {
    std::string_view rest = *query;
    while (true) {
      const auto amp = rest.find('&');
      const std::string_view piece = rest.substr(0, amp);
      if (piece.starts_with("docId=")) {
        if (piece.size() > 6) doc = std::string(piece.substr(6));
        break;
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  auto& bridge = state();
  app::log_info(app::kEngineTarget, "[OnlyOffice bridge] command stream connected (doc: {}, streams: {}, queued: {})",
                doc.value_or("<unknown>"), bridge.stream_count(), bridge.undelivered_len());
  auto [id, receiver] = bridge.connect_stream(doc);
  on_stream_connected(app, doc);
  bool ok = exchange.write_raw(kStreamHead);
  std::string frame;
  while (ok) {
    const auto got = receiver.receive(frame, std::chrono::seconds(1));
    if (got == FrameChannel::Wait::kClosed) break;
    // A connector that went away is found here at once, not only when a write fails: a TCP write
    // into a closed peer can still succeed once.
    if (exchange.peer_gone()) {
      ok = false;
      app::log_info(app::kEngineTarget, "[OnlyOffice bridge] stream write ended: the connector closed the connection");
      break;
    }
    const std::string_view bytes = got == FrameChannel::Wait::kFrame ? std::string_view(frame) : ": keepalive\n\n";
    for (std::size_t pos = 0; ok && pos < bytes.size(); pos += 4096) {
      ok = exchange.write_raw(bytes.substr(pos, 4096));
    }
    if (!ok) app::log_info(app::kEngineTarget, "[OnlyOffice bridge] stream write ended: write failed");
  }
  bridge.disconnect_stream(id);
  app::log_info(app::kEngineTarget, "[OnlyOffice bridge] command stream closed (conn {})", id);
  on_stream_dropped(app);
}

void handle_results(HttpExchange& exchange) {
  auto body = read_json_body(exchange, kResultsCap, "result too large");
  if (!body) return;
  if (!body->is_object() || !body->contains("cmd_id") || !(*body)["cmd_id"].is_string()) {
    return respond_error(exchange, 400, "missing cmd_id");
  }
  const std::string cmd_id = (*body)["cmd_id"].get<std::string>();
  const auto ok_it = body->find("ok");
  const bool ok = ok_it != body->end() && ok_it->is_boolean() && ok_it->get<bool>();
  ConnectorResult outcome{ok, body->value(ok ? "result" : "error", json(nullptr))};
  if (!state().deliver_result(cmd_id, std::move(outcome))) {
    app::log_warn(app::kEngineTarget, "[OnlyOffice bridge] late/unknown result for cmd {} \u2014 ignored", cmd_id);
  }
  respond_json(exchange, 200, json::object());
}

void handle_hello(HttpExchange& exchange, const app::AppHandlePtr& app) {
  auto body = read_json_body(exchange, kHelloCap, "hello too large");
  if (!body) return;
  auto str = [&](const char* key) -> std::string {
    if (!body->is_object()) return {};
    auto it = body->find(key);
    return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string doc_id = str("doc_id");
  if (doc_id.empty()) return respond_error(exchange, 400, "missing doc_id");
  std::optional<bool> dirty;
  if (auto it = body->find("dirty"); it != body->end() && it->is_boolean()) dirty = it->get<bool>();
  bool dirty_known = false;
  if (auto it = body->find("dirty_known"); it != body->end() && it->is_boolean()) dirty_known = it->get<bool>();
  // The file the connector itself reports, when the editors tell it: only an absolute path counts.
  std::optional<std::string> reported;
  if (auto p = str("doc_path"); !p.empty() && p.front() == '/') reported = p;
  const std::string title = str("doc_title");
  on_hello(app, doc_id, title, str("editor_type"), dirty, dirty_known, reported);
  app::log_info(app::kEngineTarget, "[OnlyOffice bridge] hello: doc {} ({})", doc_id, title);
  respond_json(exchange, 200, json::object());
}

}  // namespace quillmere::office_bridge
