/*
 * Listens on the local machine for a Thunderbird add-on's WebSocket link, sends it commands and
 * takes in its results and events. start() fills one process-wide slot with a shared Bridge; each
 * connection gets a thread that checks the hello and its token, becomes the current peer and reads
 * frames until the link ends. A command registers a waiter under its id, sends, and blocks until a
 * reading thread hands over the result, the link drops or time runs out. Events go to the page and
 * into a ring kept apart from the Bridge.
 */
#include "mail_bridge/bridge.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/log.h"
#include "fsio/file_io.h"
#include "identity/known_sender.h"
#include "layout/data_folders.h"
#include "mail_bridge/token.h"
#include "websocket/connection.h"
#include "websocket/server.h"

namespace quillmere::mail_bridge {

namespace fs = std::filesystem;
namespace ws = quillmere::websocket;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;

// One command's place for its answer. The caller and the thread that settles it both hold a
// shared_ptr, so neither frees it under the other when a timeout and a result cross.
struct Waiter {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::expected<json, CommandError>> answer;

  void give(std::expected<json, CommandError> a) {
    {
      std::lock_guard lock(mutex);
      // The first answer stands, so a later one cannot overwrite what the caller is moving out.
      if (answer) return;
      answer = std::move(a);
    }
    done.notify_all();
  }
};

struct Peer {
  std::string tb_version;
  json accounts;
  std::shared_ptr<ws::Connection> connection;
};

// State shared by callers, the accepting thread and the connection threads. peer_mutex guards the
// peer, pending_mutex the waiters, threads_mutex the thread list and `stopping`. Connection
// threads hold the Bridge and the Bridge holds them, a cycle that stop() breaks by emptying the
// list.
struct Bridge {
  app::AppHandlePtr app;
  BridgeOptions options;
  std::unique_ptr<ws::Server> server;
  std::string bind_error;

  std::mutex peer_mutex;
  std::optional<Peer> peer;
  // Raised under peer_mutex at each accepted hello but read without it in the receive loop, hence
  // atomic.
  std::atomic<std::uint64_t> generation{0};

  std::mutex pending_mutex;
  std::map<std::uint64_t, std::shared_ptr<Waiter>> pending;
  std::atomic<std::uint64_t> next_id{1};

  struct ConnThread {
    // Set as the thread's last act, so finished threads can be picked out without blocking on a
    // join.
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex threads_mutex;
  std::list<ConnThread> threads;
  bool stopping = false;
};

// The event ring outlives every link and every restart of the server.
struct EventRing {
  std::mutex mutex;
  std::map<std::string, std::deque<json>> by_name;
};
EventRing& event_ring() {
  static EventRing ring;
  return ring;
}

std::mutex& bridge_mutex() {
  static std::mutex m;
  return m;
}
// Touch the slot only with bridge_mutex() held. current() hands out a counted copy, which keeps
// the Bridge alive for a caller even after stop().
std::shared_ptr<Bridge>& bridge_slot() {
  static std::shared_ptr<Bridge> b;
  return b;
}
std::shared_ptr<Bridge> current() {
  std::lock_guard lock(bridge_mutex());
  return bridge_slot();
}

std::uint64_t now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void emit(const app::AppHandlePtr& app, std::string_view name, const json& payload, std::string_view what) {
  if (!app) return;
  // An exception escaping a connection thread would end the process, so a failed emit is only
  // logged.
  try {
    app->emit(name, payload);
  } catch (const std::exception& e) {
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] {} emit failed: {}", what, e.what());
  }
}

// The snapshot comes from the slot, not from `b`, and locks bridge_mutex and then peer_mutex in
// turn, so the caller must hold neither.
void emit_state(const Bridge& b) { emit(b.app, "thunderbird-bridge-state", hello_snapshot(), "state"); }

void fail_all_pending(Bridge& b, const CommandError& error) {
  // The map is swapped out under the lock and answered outside it, so pending_mutex is not held
  // while a waiter's own mutex is taken.
  std::map<std::uint64_t, std::shared_ptr<Waiter>> taken;
  {
    std::lock_guard lock(b.pending_mutex);
    taken.swap(b.pending);
  }
  for (auto& [_, w] : taken) w->give(std::unexpected(error));
}

// Takes the answer out of the frame: an attachment's text is not copied again.
void resolve_result(Bridge& b, json& frame) {
  const auto id = frame.find("id");
  if (id == frame.end() || !id->is_number_unsigned()) {
    if (!(id != frame.end() && id->is_number_integer() && id->get<std::int64_t>() >= 0)) {
      app::log_warn(app::kEngineTarget, "[Thunderbird bridge] a result frame without an id: ignored");
      return;
    }
  }
  const std::uint64_t key = id->get<std::uint64_t>();
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(b.pending_mutex);
    auto it = b.pending.find(key);
    // No entry means the command timed out or was already settled: a late or repeated result is
    // ignored.
    if (it == b.pending.end()) return;
    waiter = it->second;
    b.pending.erase(it);
  }
  const auto ok = frame.find("ok");
  // Only a boolean true is success; a missing `ok` or the text "true" takes the error branch.
  // Success without `data` answers null.
  if (ok != frame.end() && ok->is_boolean() && ok->get<bool>()) {
    const auto data = frame.find("data");
    waiter->give(data == frame.end() ? json() : std::move(*data));
    return;
  }
  const auto error = frame.find("error");
  waiter->give(std::unexpected(CommandError{
      CommandFailure::kAnswered,
      error != frame.end() && error->is_string() ? error->get<std::string>() : "unknown Thunderbird error"}));
}

// New mail's senders as the user's contacts know them, added each time the page is told (the
// ring keeps what the add-on sent: the book is sealed while the window is locked, and the mail
// kept then is told again at the next sign-in).
std::vector<identity::ContactEntry> contact_book() {
  auto data = layout::DataDir::find();
  return data ? identity::load_v2(*data) : std::vector<identity::ContactEntry>{};
}

void add_senders(json& payload, const std::vector<identity::ContactEntry>& book) {
  if (!payload.is_object()) return;
  if (const auto messages = payload.find("messages"); messages != payload.end())
    identity::add_known_senders(book, *messages);
}

void forward_event(Bridge& b, const json& frame) {
  const auto ev = frame.find("event");
  const std::string name = ev != frame.end() && ev->is_string() ? ev->get<std::string>() : "unknown";
  const auto pl = frame.find("payload");
  const json payload = pl == frame.end() ? json() : *pl;
  app::log_info(app::kEngineTarget, "[Thunderbird bridge] event: {} ({} B): ring + hub emit", name,
                payload.dump().size());
  if (name == "send-to-chat" && b.app) b.app->show_and_focus("main");
  store_event_ring(name, payload);
  if (name != kNewMailEvent) {
    emit(b.app, "thunderbird-mail-event", frame, "event");
    return;
  }
  // The senders go into a copy. A frame without a payload gets a null one here, which
  // add_senders() passes over.
  json told = frame;
  add_senders(told["payload"], contact_book());
  emit(b.app, "thunderbird-mail-event", told, "event");
}

std::string type_text(const json& frame) {
  const auto t = frame.find("type");
  if (t == frame.end() || !t->is_string()) return "None";
  return fmt::format("Some(\"{}\")", t->get<std::string>());
}

// The index of the quote that closes the JSON string opened at `open`, or npos (truncated).
std::size_t string_end(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  for (;;) {
    const std::size_t q = text.find('"', at);
    if (q == std::string_view::npos) return q;
    // An odd run of backslashes escapes the quote; in an even run they escape each other. In
    // "a\"b" opened at 0, the quote at 3 has one before it and is skipped, and the one at 5 closes
    // the string.
    std::size_t slashes = 0;
    while (q - slashes > open + 1 && text[q - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return q;
    at = q + 1;
  }
}

// [begin, end) of the contents of the first `"content_base64": "…"` member outside every string,
// when that string holds no escape; nullopt otherwise (the usual parse then takes the frame).
std::optional<std::pair<std::size_t, std::size_t>> bulk_value(std::string_view text) {
  static constexpr std::string_view kKey = "\"content_base64\"";
  auto skip_space = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    return i;
  };
  // Strings are skipped whole, so the key's spelling inside another string is not taken for the
  // member. In {"content_base64":"QUJD"} the key spans 1 to 16, the value opens at 18 and the
  // result is [19, 23).
  std::size_t i = 0;
  while ((i = text.find('"', i)) != std::string_view::npos) {
    const std::size_t close = string_end(text, i);
    if (close == std::string_view::npos) return std::nullopt;
    if (text.substr(i, close + 1 - i) == kKey) {
      std::size_t k = skip_space(close + 1);
      if (k < text.size() && text[k] == ':') {
        k = skip_space(k + 1);
        if (k >= text.size() || text[k] != '"') return std::nullopt;
        const std::size_t end = string_end(text, k);
        // With an escape inside, the raw text would differ from the decoded value and could not be
        // used in its place.
        if (end == std::string_view::npos || text.substr(k + 1, end - k - 1).find('\\') != std::string_view::npos)
          return std::nullopt;
        return std::pair{k + 1, end};
      }
    }
    i = close + 1;
  }
  return std::nullopt;
}

// One connection, on its own thread, from its hello to its end.
void serve(const std::shared_ptr<Bridge>& b, std::shared_ptr<ws::Connection> conn, std::stop_token stop) {
  // Bad JSON parses to a discarded value, so it fails the is_object() test below just as a timeout
  // or a binary frame does.
  auto first = conn->receive(b->options.hello_timeout, stop);
  json hello;
  if (first && *first && !(*first)->binary) hello = json::parse((*first)->data, nullptr, false);
  if (!hello.is_object() || hello.value("type", json()) != "hello") {
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] a peer connected without a hello: dropped");
    conn->close(ws::kCloseNormal, "hello expected");
    return;
  }
  // Asked for anew at each hello. Without a token source, or when it yields none, the peer is
  // refused.
  const auto expected = b->options.token ? b->options.token() : std::nullopt;
  const auto given = hello.find("token");
  if (!expected || given == hello.end() || !given->is_string() ||
      !token_matches(*expected, given->get_ref<const std::string&>())) {
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] a peer's hello carried no valid bridge token: dropped");
    conn->close(4001, "bridge token refused");
    return;
  }
  const auto version = hello.find("tb_version");
  const std::string tb_version = version != hello.end() && version->is_string() ? version->get<std::string>() : "unknown";
  const auto acc = hello.find("accounts");
  const json accounts = acc == hello.end() ? json() : *acc;

  std::uint64_t g = 0;
  {
    // Counter and peer change under one lock, so the closing check sees them together. A second
    // valid hello replaces the peer: the old thread, with g = 1 against generation 2, leaves its
    // loop and does not touch the new peer.
    std::lock_guard lock(b->peer_mutex);
    g = ++b->generation;
    b->peer = Peer{tb_version, accounts, conn};
  }
  app::log_info(app::kEngineTarget, "[Thunderbird bridge] hello: Thunderbird {}: accounts: {}", tb_version,
                accounts.is_array() ? accounts.size() : 0);
  persist_accounts_state(accounts);
  emit_state(*b);

  while (!stop.stop_requested()) {
    // The short wait lets a quiet connection notice a stop or a newer generation; the idle limit
    // set in start() is what reports a dead peer.
    auto got = conn->receive(std::chrono::milliseconds(200), stop);
    if (!got) {
      const auto& e = got.error();
      if (e.kind == ws::Error::Kind::kIdle)
        app::log_warn(app::kEngineTarget, "[Thunderbird bridge] dead peer (no frame for {} s): closing",
                      b->options.dead_peer_after.count() / 1000);
      else if (e.kind != ws::Error::Kind::kClosed && e.kind != ws::Error::Kind::kCancelled)
        app::log_warn(app::kEngineTarget, "[Thunderbird bridge] read failed: {}: closing", e.message);
      break;
    }
    if (b->generation.load() != g) break;
    if (!*got) continue;
    if ((*got)->binary) continue;
    json frame = parse_frame((*got)->data);  // the text is let go of before the frame is handled
    if (frame.is_discarded()) {
      app::log_warn(app::kEngineTarget, "[Thunderbird bridge] dropped a non-JSON frame");
      continue;
    }
    // value() throws on JSON that is no object, so arrays and bare values get a null type and end
    // in the warning below.
    const json type = frame.is_object() ? frame.value("type", json()) : json();
    if (type == "result") {
      resolve_result(*b, frame);
    } else if (type == "event") {
      forward_event(*b, frame);
    } else if (type != "ka") {
      app::log_warn(app::kEngineTarget, "[Thunderbird bridge] unknown frame type {}: ignored",
                    frame.is_object() ? type_text(frame) : "None");
    }
  }

  // Only the thread whose generation is still current clears the peer. The announcements follow
  // after the lock is released, since emit_state() takes peer_mutex itself.
  bool emptied = false;
  {
    std::lock_guard lock(b->peer_mutex);
    if (b->generation.load() == g) {
      b->peer.reset();
      emptied = true;
    }
  }
  if (emptied) {
    // Commands already sent may have been carried out before the link broke, hence kMaybeDelivered
    // rather than kNotSent.
    fail_all_pending(*b, CommandError{CommandFailure::kMaybeDelivered, std::string(kDisconnected)});
    app::log_info(app::kEngineTarget, "[Thunderbird bridge] the Mailextension disconnected");
    emit_state(*b);
  }
  conn->close(ws::kCloseNormal, {});
}

void on_connection(const std::weak_ptr<Bridge>& weak, std::unique_ptr<ws::Connection> conn) {
  auto b = weak.lock();
  if (!b) return;
  // Declared before the lock guard, so on the `stopping` return the mutex is released before the
  // connection is torn down.
  std::shared_ptr<ws::Connection> shared(std::move(conn));
  std::lock_guard lock(b->threads_mutex);
  if (b->stopping) return;
  // Threads of ended connections are joined here, so the list holds the live ones.
  b->threads.remove_if([](const Bridge::ConnThread& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The connection is handed to serve() whole, so its teardown (which waits for the socket's
  // timers) ends on this thread before it counts as done: the join above runs on the server's
  // accepting thread and must never wait, or every later peer waits with it.
  b->threads.push_back(Bridge::ConnThread{done, std::jthread([b, shared = std::move(shared), done](std::stop_token stop) mutable {
                                            serve(b, std::move(shared), stop);
                                            done->store(true);
                                          })});
}

}  // namespace

void start(app::AppHandlePtr app, BridgeOptions options) {
  std::lock_guard lock(bridge_mutex());
  // A filled slot, listening or failed to bind, makes a further start() do nothing; stop() empties
  // it. The mutex is held to the end, so a peer that connects at once waits in emit_state() until
  // the slot is filled.
  if (bridge_slot()) return;
  auto b = std::make_shared<Bridge>();
  b->app = std::move(app);
  b->options = std::move(options);
  ws::ServerOptions so;
  so.address = "127.0.0.1";
  so.port = b->options.port;
  so.limits.max_message_bytes = kMaxMessageBytes;
  so.limits.idle_timeout = b->options.dead_peer_after;
  // With pings off, the idle limit above depends on the peer's own frames; a "ka" frame is read
  // and otherwise passed over.
  so.limits.keep_alive_pings = false;
  so.limits.receive_queue = 16;
  // A web page (an http or https Origin) never reaches the add-on's side of the link.
  so.check = [](const ws::UpgradeRequest& request) -> std::optional<int> {
    const auto origin = request.header("origin");
    if (origin && (origin->starts_with("http://") || origin->starts_with("https://"))) return 403;
    return std::nullopt;
  };
  // The Bridge owns the server, so a strong reference in the server's callback would form a cycle.
  std::weak_ptr<Bridge> weak = b;
  auto server = ws::Server::listen(std::move(so), [weak](std::unique_ptr<ws::Connection> c, ws::UpgradeRequest) {
    on_connection(weak, std::move(c));
  });
  if (!server) {
    b->bind_error = fmt::format("cannot bind 127.0.0.1:{}: {} \xE2\x80\x94 bridge feature OFF (port {} occupied? kill the "
                                "conflict and restart the engine)",
                                b->options.port, server.error().message, b->options.port);
    bridge_slot() = b;  // off for the life of the process: a second start does not retry
    return;
  }
  b->server = std::move(*server);
  bridge_slot() = b;
}

void stop() {
  std::shared_ptr<Bridge> b;
  {
    std::lock_guard lock(bridge_mutex());
    // Emptied and unlocked before the joins: connection threads reach current() through
    // emit_state() and would wait for bridge_mutex while this thread waited for them.
    b.swap(bridge_slot());
  }
  if (!b) return;
  // Listening ends first, then `stopping` turns away a connection still being handed over, so no
  // thread enters the list after it has been taken.
  b->server.reset();
  std::list<Bridge::ConnThread> threads;
  {
    std::lock_guard lock(b->threads_mutex);
    b->stopping = true;
    threads.swap(b->threads);
  }
  // All are asked before the first join, so they wind down side by side.
  for (auto& t : threads) t.thread.request_stop();
  threads.clear();  // joins
  {
    std::lock_guard lock(b->peer_mutex);
    b->peer.reset();
  }
  // A command registered after the connection threads drained the map is answered here instead of
  // waiting out its timeout.
  fail_all_pending(*b, CommandError{CommandFailure::kMaybeDelivered, std::string(kDisconnected)});
}

Result<std::uint16_t> listening() {
  auto b = current();
  if (!b) return fail("the bridge was not started");
  if (!b->server) return fail(b->bind_error);
  return b->server->port();
}

std::uint16_t port() {
  auto b = current();
  return b && b->server ? b->server->port() : 0;
}

// Blocks until the command is settled, so it must not run on the connection's reading thread,
// which has to deliver the result. kNotSent means the command never left, kMaybeDelivered that it
// may have been carried out, kAnswered that Thunderbird replied with an error.
std::expected<json, CommandError> command_detailed(std::string_view cmd, const json& params) {
  auto b = current();
  if (!b) return std::unexpected(CommandError{CommandFailure::kNotSent, std::string(kNotLinked)});
  const std::uint64_t id = b->next_id.fetch_add(1);
  auto waiter = std::make_shared<Waiter>();
  {
    // Registered before the peer is read and the frame sent: a fast result finds its waiter, and a
    // link that breaks in between can fail it without waiting for the timeout.
    std::lock_guard lock(b->pending_mutex);
    b->pending[id] = waiter;
  }
  auto drop = [&] {
    std::lock_guard lock(b->pending_mutex);
    b->pending.erase(id);
  };
  std::shared_ptr<ws::Connection> conn;
  {
    // The pointer is copied and the lock dropped, so a slow send does not hold up is_connected()
    // or a new hello, and a connection replaced meanwhile stays alive until the send returns.
    std::lock_guard lock(b->peer_mutex);
    if (b->peer) conn = b->peer->connection;
  }
  if (!conn) {
    drop();
    return std::unexpected(CommandError{CommandFailure::kNotSent, std::string(kNotLinked)});
  }
  const json frame = {{"cmd", std::string(cmd)}, {"id", id}, {"params", params}, {"type", "cmd"}};
  if (auto sent = conn->send(ws::Message{false, frame.dump()}, std::chrono::milliseconds(5'000)); !sent) {
    drop();
    // A frame that could not be queued never left: no need to fear a double action.
    return std::unexpected(CommandError{CommandFailure::kNotSent, std::string(kDisconnected)});
  }
  std::unique_lock lock(waiter->mutex);
  // The predicate covers an answer given before the wait began and wake-ups without one.
  if (!waiter->done.wait_for(lock, b->options.command_timeout, [&] { return waiter->answer.has_value(); })) {
    // Released before drop() takes pending_mutex, so the two mutexes are not held together.
    lock.unlock();
    drop();
    return std::unexpected(CommandError{CommandFailure::kMaybeDelivered,
                                        fmt::format("Thunderbird bridge command '{}' timed out after {} s", cmd,
                                                    b->options.command_timeout.count() / 1000)});
  }
  return std::move(*waiter->answer);
}

Result<json> command(std::string_view cmd, const json& params) {
  auto r = command_detailed(cmd, params);
  // The failure kind is lost here; a caller that must know whether a repeat could act twice needs
  // command_detailed().
  if (!r) return fail(std::move(r.error().text));
  return std::move(*r);
}

// Spares a large attachment the parser: its base64 text is cut out, the rest parsed with "" in its
// place, and the cut text moved into that slot. If the shape does not fit, the whole text is
// parsed. Either way `text` ends up empty, and bad JSON comes back as a discarded value.
json parse_frame(std::string& text) {
  if (const auto bulk = bulk_value(text)) {
    const auto [begin, end] = *bulk;
    std::string rest;
    rest.reserve(text.size() - (end - begin));
    rest.append(text, 0, begin).append(text, end, std::string::npos);
    json frame = json::parse(rest, nullptr, false);
    // Only where intake reads it: the placeholder left behind must be the result's data member.
    if (frame.is_object() && frame.value("type", json()) == "result") {
      const auto data = frame.find("data");
      if (data != frame.end() && data->is_object()) {
        const auto slot = data->find("content_base64");
        if (slot != data->end() && slot->is_string() && slot->get_ref<const std::string&>().empty()) {
          // The tail goes first, while `end` still counts from the front. With begin 19 and end
          // 23, resize(23) and erase(0, 19) leave the value's 4 characters.
          text.resize(end);
          text.erase(0, begin);
          *slot = std::move(text);
          text = std::string();
          return frame;
        }
      }
    }
  }
  json frame = json::parse(text, nullptr, false);
  text = std::string();
  return frame;
}

bool is_connected() {
  auto b = current();
  if (!b) return false;
  std::lock_guard lock(b->peer_mutex);
  return b->peer.has_value();
}

json hello_snapshot() {
  auto b = current();
  json out = json::object();
  // Set on every path; the other two members appear only while a peer is linked.
  out["connected"] = false;
  if (!b) return out;
  std::lock_guard lock(b->peer_mutex);
  if (!b->peer) return out;
  out["connected"] = true;
  out["tb_version"] = b->peer->tb_version;
  out["accounts"] = b->peer->accounts;
  return out;
}

void store_event_ring(const std::string& event, const json& payload) {
  json entry = {{"at", now_ms()}, {"event", event}, {"payload", payload}};
  auto& ring = event_ring();
  std::lock_guard lock(ring.mutex);
  auto& q = ring.by_name[event];
  // The limit is per name, so a burst of one event pushes out only older entries of that name.
  if (q.size() >= kEventRingPerName) q.pop_front();
  q.push_back(std::move(entry));
}

json recent_events() {
  std::vector<json> all;
  {
    // Copied under the lock; sorting and adding senders work on the copy, so the ring keeps its
    // payloads as received.
    auto& ring = event_ring();
    std::lock_guard lock(ring.mutex);
    for (const auto& [_, q] : ring.by_name) all.insert(all.end(), q.begin(), q.end());
  }
  auto at = [](const json& e) -> std::uint64_t {
    const auto it = e.find("at");
    return it != e.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  // Entries arrive grouped by name and are merged by time: a at 3 and 5 with b at 4 and 5 become
  // a3, b4, a5, b5. A stable sort keeps arrival order for equal times within a name.
  std::stable_sort(all.begin(), all.end(), [&](const json& a, const json& b) { return at(a) < at(b); });
  std::optional<std::vector<identity::ContactEntry>> book;
  for (json& e : all) {
    if (e.value("event", std::string()) != kNewMailEvent) continue;
    // Loaded at most once per call, and not at all without new mail.
    if (!book) book = contact_book();
    add_senders(e["payload"], *book);
  }
  return json{{"events", json(all)}};
}

void persist_accounts_state(const json& accounts) {
  auto data = layout::DataDir::find();
  if (!data) return;
  std::string text;
  // dump() throws on text that is not valid UTF-8. This runs on a connection thread, where an
  // escaped exception would end the process; the old file then stays as it was.
  try {
    text = accounts.dump(2);
  } catch (const std::exception& e) {
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] accounts state serialization failed: {}", e.what());
    return;
  }
  if (auto st = fsio::atomic_replace(*data / "thunderbird_accounts_state.json", text); !st)
    app::log_warn(app::kEngineTarget, "[Thunderbird bridge] accounts state write failed: {}", st.error());
}

// Null stands alike for no data folder, an unreadable file, malformed JSON and a last hello that
// carried no accounts.
json last_known_accounts() {
  auto data = layout::DataDir::find();
  if (!data) return nullptr;
  auto text = fsio::read_file(*data / "thunderbird_accounts_state.json");
  if (!text) return nullptr;
  json v = json::parse(*text, nullptr, false);
  return v.is_discarded() ? json() : v;
}

}  // namespace quillmere::mail_bridge
