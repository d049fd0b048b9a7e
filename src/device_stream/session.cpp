/*
 * Runs screen-mirroring sessions. stream_start builds the shared SessionState, starts a relay for
 * viewers, launches the server on the device and accepts two connections, first video and then
 * control. A reader thread turns the video bytes into view messages and copies them into each
 * viewer's queue, while viewer input travels the other way over the control socket. Ending can
 * begin in the reader, in stream_stop or in stop_all_streams; the atomic `ended` flag lets one of
 * them do the work. Where locks nest, the viewer list's mutex is taken before a queue's, the video
 * size's or the configuration's.
 */
#include "device_stream/session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <openssl/rand.h>
#include <spdlog/spdlog.h>

#include "android_adb/adb.h"
#include "android_adb/emulator_children.h"
#include "child_process/spawn.h"
#include "device_stream/relay.h"
#include "device_stream/server_jar.h"
#include "device_stream/wire.h"
#include "utils/utf8.h"

namespace quillmere::device_stream {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// One budget for both device connections together, not 15 seconds for each.
constexpr auto kConnectDeadline = std::chrono::seconds(15);
constexpr std::size_t kStderrKeep = 4000;

// Maps session ids to live sessions. The mutex guards the map alone; what a SessionState holds has
// its own locks, so callers copy the pointer out and release this one before slow work.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SessionState>> sessions;
};
Registry& registry() {
  // Allocated once and never deleted, so a session thread still running during static destruction
  // finds a valid registry.
  static auto* r = new Registry();
  return *r;
}

// The session threads, joined at the program's exit.
struct Threads {
  std::mutex mutex;
  std::vector<std::thread> threads;
};
Threads& threads() {
  // Never deleted either: destroying a std::thread that is still joinable would terminate the
  // program.
  static auto* t = new Threads();
  return *t;
}
void keep_thread(std::thread t) { keep_session_thread(std::move(t)); }

// Two hex digits a byte, so the 32 bytes asked for by stream_start give a token of 64 characters.
std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

std::uint32_t random_u32() {
  std::uint32_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

// A listener on 127.0.0.1 with a port the system picks.
Result<std::pair<int, std::uint16_t>> loopback_listener(std::string_view what) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(fmt::format("the {} listener bind failed: {}", what, std::strerror(errno)));
  // Zeroed, so the port is 0, which asks the system for a free one; getsockname below then reads
  // back which one it chose.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    // Saved before close, which may overwrite errno.
    std::string e = std::strerror(errno);
    ::close(fd);
    return fail(fmt::format("the {} listener bind failed: {}", what, e));
  }
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return fail(fmt::format("the {} listener address failed: {}", what, e));
  }
  return std::pair{fd, ntohs(a.sin_port)};
}

// Polls a non-blocking listener every 20 ms until a connection comes or the deadline passes.
// Accept is tried before the clock is checked, so a connection already waiting is taken even when
// the deadline has gone by.
Result<int> accept_with_deadline(int listener, Clock::time_point deadline) {
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // The socket is handed over in blocking mode, so that the timeouts set with set_timeout
      // govern its reads and writes.
      return fd;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return fail(std::string(std::strerror(errno)));
    if (Clock::now() >= deadline) return fail("the device never connected");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// `opt` is SO_RCVTIMEO or SO_SNDTIMEO. After it runs out, a blocked call returns with EAGAIN
// instead of waiting on.
void set_timeout(int fd, int opt, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

// Best effort: the result is dropped, since the callers are already ending or failing and have
// nothing else to try.
void cleanup_reverse(const std::string& serial, const std::string& socket_name) {
  (void)android_adb::run_adb({"-s", serial, "reverse", "--remove", "localabstract:" + socket_name});
}

// Takes the pid out under the lock and leaves -1 behind, so a second call finds nothing to kill
// and cannot signal a pid the system has since reused. The kill itself runs with the lock
// released.
void kill_server(SessionState& s) {
  pid_t pid;
  {
    std::lock_guard lock(s.child_mutex);
    pid = std::exchange(s.child, -1);
  }
  if (pid > 0) android_adb::kill_and_reap(pid);
}

// Releases what a session set up, for a failed start as well as for a normal end. It joins no
// thread, which lets the reader thread call it through end_session.
void teardown(SessionState& s) {
  // Set before the server is killed. A reader waiting on a quiet stream sees it after its
  // one-second receive timeout at the latest.
  s.stop = true;
  {
    std::shared_ptr<Relay> relay;
    {
      std::lock_guard lock(s.relay_mutex);
      // Moved out under the lock and stopped outside it, so stop_relay does not run while
      // relay_mutex is held.
      relay = std::move(s.relay);
    }
    stop_relay(relay);
  }
  kill_server(s);
  cleanup_reverse(s.serial, s.socket_name);
}

// Waiting means a timeout or an interrupted call, with the bytes so far kept; Closed covers both
// an orderly close and any other socket error.
enum class Fill { Filled, Waiting, Closed };

// Reads until `buf` holds at least `n` bytes. A chunk may run past `n` into the next packet, so
// the caller erases only what it used and leaves the rest in place. If enough is buffered already,
// the socket is not touched.
Fill fill(int fd, std::string& buf, std::size_t n) {
  while (buf.size() < n) {
    char chunk[8192];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got > 0) {
      buf.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Fill::Waiting;
    return Fill::Closed;
  }
  return Fill::Filled;
}

// Needs at least 4 bytes. The casts through unsigned char keep bytes of 0x80 and above from being
// sign-extended into the higher ones.
std::uint32_t be32(std::string_view b) {
  return (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) | (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[3])};
}

// True for the first end of a session only: a stream that closes because stream_stop killed its
// server must not end it (and reap its emulator) a second time.
bool first_end(SessionState& s) { return !s.ended.exchange(true); }

// The stream's own end, run on the reader thread. Viewers are told the reason before teardown
// stops the relay.
void end_session(const std::shared_ptr<SessionState>& s, std::string_view reason) {
  if (!first_end(*s)) return;
  mark_ended(*s->clients, reason);
  android_adb::reap_emulator_for_session(s->session_id);
  teardown(*s);
  std::lock_guard lock(registry().mutex);
  auto it = registry().sessions.find(s->session_id);
  // Erases the entry only if it still holds this very session; stream_stop may have removed it
  // already.
  if (it != registry().sessions.end() && it->second == s) registry().sessions.erase(it);
}

std::string head_hex(std::string_view p) {
  std::string out = "[";
  for (std::size_t i = 0; i < std::min<std::size_t>(16, p.size()); ++i) {
    if (i) out += ", ";
    out += fmt::format("{:02x}", static_cast<unsigned char>(p[i]));
  }
  return out + "]";
}

// The reader's whole life; returns the reason the stream ended, or none when it was stopped.
std::optional<std::string> read_stream(SessionState& s, int fd) {
  // Wakes the reader once a second so it can look at `stop` even when the device sends nothing.
  set_timeout(fd, SO_RCVTIMEO, 1);
  std::string buf;
  buf.reserve(65536);
  for (;;) {
    Fill f = fill(fd, buf, 4);
    if (f == Fill::Waiting) {
      if (s.stop) return std::nullopt;
      continue;
    }
    if (f == Fill::Closed) return "the device closed the stream before the codec id";
    break;
  }
  const std::uint32_t codec = be32(buf);
  buf.erase(0, 4);
  // Checked once, before any packet is read: everything after this point parses the payloads as
  // H.264.
  if (codec != kCodecH264) return fmt::format("the device streams codec 0x{:08x}, not h264", codec);
  for (;;) {
    if (s.stop) return std::nullopt;
    // A partial header stays in `buf` when this times out, and the next round adds to it.
    Fill f = fill(fd, buf, 12);
    if (f == Fill::Waiting) continue;
    if (f == Fill::Closed) return "the device closed the stream";
    StreamHeader h = parse_stream_header(std::string_view(buf).substr(0, 12));
    if (auto* sp = std::get_if<SessionPacket>(&h)) {
      buf.erase(0, 12);
      // Stored and sent under the viewers' lock, under which a viewer attaching reads what is
      // stored: each viewer gets the size once, either with its first messages or as it comes.
      std::lock_guard viewers(s.clients->mutex);
      {
        std::lock_guard lock(s.video_size->mutex);
        s.video_size->width = sp->width;
        s.video_size->height = sp->height;
      }
      broadcast_locked(*s.clients, size_message(sp->width, sp->height));
      continue;
    }
    const MediaPacket m = std::get<MediaPacket>(h);
    // Checked before the payload is buffered, so a corrupt size field cannot make `buf` grow to as
    // much as 4 GiB.
    if (m.size > kMaxPayload) return fmt::format("a media packet of {} bytes exceeds the sanity cap", m.size);
    f = fill(fd, buf, 12 + std::size_t{m.size});
    // Nothing has been erased yet, so the next round parses the same header again and goes on
    // filling. For a 5000-byte payload with 3000 bytes buffered, the 12-byte fill succeeds at once
    // and this one waits for the remaining 2012 of 5012.
    if (f == Fill::Waiting) continue;
    if (f == Fill::Closed) return "the stream ended mid-payload";
    std::string payload = buf.substr(12, m.size);
    buf.erase(0, 12 + std::size_t{m.size});
    if (m.config) {
      auto units = extract_sps_pps(payload);
      if (!units) {
        spdlog::error("[{}] the device's config packet carries no SPS/PPS pair ({} bytes, head {}) — the stream cannot start",
                      s.session_id, payload.size(), head_hex(payload));
        return "the device's config packet carries no SPS/PPS pair — the stream cannot start";
      }
      // Copied out and unlocked before the viewers' lock is taken, which keeps the lock order.
      // Both are 0 if no session packet has come yet.
      std::uint32_t w, hgt;
      {
        std::lock_guard lock(s.video_size->mutex);
        w = s.video_size->width;
        hgt = s.video_size->height;
      }
      std::string msg = config_message(w, hgt, units->first, units->second);
      std::lock_guard viewers(s.clients->mutex);  // as the size above
      {
        std::lock_guard lock(s.config->mutex);
        s.config->message = msg;
      }
      broadcast_locked(*s.clients, msg);
      continue;
    }
    std::string avcc = annexb_to_avcc(payload);
    // A payload without a start code yields no units, and there is nothing to send.
    if (avcc.empty()) continue;
    broadcast(*s.clients, frame_message(m.key_frame, m.pts, avcc));
  }
}

// Holds the mutex for the whole message, so input from several viewers cannot interleave its bytes
// on the one control socket. MSG_NOSIGNAL turns a closed connection into an error here instead of
// a SIGPIPE that would end the program.
Status write_whole(Control& c, std::string_view bytes, std::string_view what) {
  std::lock_guard lock(c.mutex);
  while (!bytes.empty()) {
    ssize_t n = ::send(c.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fmt::format("the {} injection failed (the control socket): {}", what, std::strerror(errno)));
    // send may take only part of the message; the loop goes on with what is left.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Control::~Control() {
  if (fd >= 0) ::close(fd);
}

void broadcast(ClientList& list, const std::string& message) {
  std::lock_guard lock(list.mutex);
  broadcast_locked(list, message);
}

// Walks the list once, queueing the message or cutting the viewer off. It never waits for a
// viewer, so a slow one cannot hold up the reader.
void broadcast_locked(ClientList& list, const std::string& message) {
  std::erase_if(list.clients, [&](const std::shared_ptr<ClientQueue>& c) {
    std::lock_guard q(c->mutex);
    // A viewer already ending gets nothing new but stays in the list.
    if (!c->alive) return false;
    // With 90 messages waiting, the next one cuts the viewer off. The backlog is dropped whole
    // because later frames depend on earlier ones, so leaving out some of them would break the
    // decoding.
    if (c->messages.size() >= kClientQueueMessages || c->bytes + message.size() > kClientQueueCap) {
      c->messages.clear();
      c->bytes = 0;
      c->overflowed = true;
      c->alive = false;
      c->cv.notify_all();
      c->wake.request_stop();
      return true;
    }
    c->messages.push_back(message);
    c->bytes += message.size();
    c->cv.notify_all();
    c->wake.request_stop();
    return false;
  });
}

// The message is queued before `alive` is cleared, since broadcast_locked skips viewers that are
// not alive. The first reason stored is the one kept for late viewers.
void mark_ended(ClientList& list, std::string_view reason) {
  broadcast(list, ended_message(reason));
  std::lock_guard lock(list.mutex);
  if (!list.ended) list.ended = ended_message(reason);
  for (auto& c : list.clients) {
    std::lock_guard q(c->mutex);
    c->alive = false;
    c->cv.notify_all();
    c->wake.request_stop();
  }
}

std::string StreamSession::endpoint() const { return ws_endpoint(ws_port, ws_token); }

void keep_session_thread(std::thread t) {
  std::lock_guard lock(threads().mutex);
  threads().threads.push_back(std::move(t));
}

// The order matters: the listener and the tunnel to it must exist before the server starts,
// because the server connects back as it comes up.
Result<StreamSession> stream_start(const std::string& serial) {
  auto adb = android_adb::adb_path();
  if (!adb) return fail(adb.error());
  auto jar = ensure_server_jar();
  if (!jar) return fail(jar.error());
  // Checked before a relay, socket or device is touched, so a missing setting costs nothing.
  const ServerPin pin = server_pin();
  if (pin.main_class.empty() || pin.socket_prefix.empty())
    return fail(
        "the mirroring server is not pinned: set server_class and socket_prefix in user/settings/device_mirror.json");
  const std::string token = random_hex(32);
  auto state = std::make_shared<SessionState>();
  auto relay = start_relay(state, token);
  if (!relay) return fail(relay.error());
  state->relay = relay->first;
  const std::uint16_t ws_port = relay->second;
  auto listener = loopback_listener("stream");
  if (!listener) return fail(listener.error());
  child_process::Fd listen_fd(listener->first);
  // The mask clears the top bit, so the value also fits a signed 32-bit integer: 0x9a3b4c5d
  // becomes "1a3b4c5d". The same eight digits name the device socket, the session and the server's
  // own argument.
  const std::string scid = fmt::format("{:08x}", random_u32() & 0x7FFFFFFFu);
  state->serial = serial;
  state->scid = scid;
  state->socket_name = pin.socket_prefix + scid;
  state->session_id = "stream-" + scid;
  if (auto r = android_adb::run_adb({"-s", serial, "push", utils::utf8_lossy(jar->native()), std::string(kDeviceServerPath)});
      !r)
    return fail(r.error());
  if (auto r = android_adb::run_adb(
          {"-s", serial, "reverse", "localabstract:" + state->socket_name, fmt::format("tcp:{}", listener->second)});
      !r)
    return fail(r.error());
  auto env = android_adb::android_env();
  if (!env) {
    cleanup_reverse(serial, state->socket_name);
    return fail(env.error());
  }
  child_process::SpawnSpec launch;
  launch.program = adb->native();
  launch.args = {"-s", serial, "shell", fmt::format("CLASSPATH={}", kDeviceServerPath), "app_process", "/",
               pin.main_class, std::string(kServerRelease), "scid=" + scid, "log_level=info", "audio=false",
               "send_device_meta=false", fmt::format("max_size={}", kMaxSize), "video_bit_rate=4000000",
               "stay_awake=true"};
  launch.extra_environment = android_adb::child_environment(*env);
  launch.in = child_process::Stdio::Null;
  launch.out = child_process::Stdio::Null;
  auto child = child_process::spawn(launch);
  if (!child) {
    cleanup_reverse(serial, state->socket_name);
    return fail(fmt::format("the mirroring server spawn failed: {}", child.error()));
  }
  state->child = child->pid;
  {
    int err_fd = child->err.release();
    // Weak, so this thread does not keep the session alive while the server's error output stays
    // open.
    std::weak_ptr<SessionState> weak = state;
    // Reads until the server's standard error closes (the server ends or is killed).
    keep_thread(std::thread([err_fd, weak] {
      char buf[1024];
      for (ssize_t n; (n = ::read(err_fd, buf, sizeof buf)) > 0;) {
        auto s = weak.lock();
        // Goes on reading after the session is gone: a pipe nobody empties would fill up and block
        // the process writing to it.
        if (!s) continue;
        std::lock_guard lock(s->stderr_mutex);
        s->server_stderr = android_adb::keep_tail(s->server_stderr + utils::utf8_lossy(std::string_view(buf, n)), kStderrKeep);
      }
      ::close(err_fd);
    }));
  }
  const auto deadline = Clock::now() + kConnectDeadline;
  // Copies the log first, then tears down, so the error carries what the server had written up to
  // the failure.
  auto refuse = [&](std::string_view which, const std::string& why) {
    std::string log;
    {
      std::lock_guard lock(state->stderr_mutex);
      log = android_adb::log_tail(state->server_stderr);
    }
    teardown(*state);
    return fail(fmt::format("the device's {} connection never arrived ({}) — the server's own log:\n{}", which, why, log));
  };
  // The connections carry no label here and are told apart by order alone: the first is video, the
  // second control.
  auto video = accept_with_deadline(listen_fd.get(), deadline);
  if (!video) return refuse("video", video.error());
  child_process::Fd video_fd(*video);
  auto control = accept_with_deadline(listen_fd.get(), deadline);
  if (!control) return refuse("control", control.error());
  int one = 1;
  ::setsockopt(video_fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(*control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A device that stops reading makes an injection fail after two seconds instead of holding the
  // control mutex for good.
  set_timeout(*control, SO_SNDTIMEO, 2);
  // From here on the Control destructor closes the socket, once the last holder of the state lets
  // go.
  state->control->fd = *control;
  {
    // Ownership passes to the reader thread, which closes the descriptor itself. The thread holds
    // a shared pointer, so the state outlives its removal from the registry.
    int fd = video_fd.release();
    keep_thread(std::thread([state, fd] {
      std::optional<std::string> reason = read_stream(*state, fd);
      ::close(fd);
      if (reason) end_session(state, *reason);
    }));
  }
  {
    std::lock_guard lock(registry().mutex);
    registry().sessions[state->session_id] = state;
  }
  return StreamSession{state->session_id, serial, token, ws_port};
}

// Takes the session out of the registry first, so a second call with the same id gets the error;
// the slower teardown then runs without the registry lock.
Status stream_stop(const std::string& session_id) {
  std::shared_ptr<SessionState> s;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().sessions.find(session_id);
    if (it == registry().sessions.end())
      return fail(fmt::format("no live stream session `{}` — the stream was never started or is already stopped",
                              session_id));
    s = std::move(it->second);
    registry().sessions.erase(it);
  }
  // A stream that ended by itself a moment ago has told its viewers and cleaned up already.
  if (!first_end(*s)) return {};
  mark_ended(*s->clients, "the stream was stopped");
  teardown(*s);
  return {};
}

std::optional<std::string> session_serial(const std::string& session_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().sessions.find(session_id);
  if (it == registry().sessions.end()) return std::nullopt;
  return it->second->serial;
}

// The returned pointer keeps the state valid even if the session ends meanwhile; it does not keep
// the session running.
std::shared_ptr<SessionState> session_state(const std::string& session_id) {
  std::lock_guard lock(registry().mutex);
  auto it = registry().sessions.find(session_id);
  return it == registry().sessions.end() ? nullptr : it->second;
}

// The queue is filled before it joins the list, so no other thread can see it yet and its own
// mutex is not needed. Holding the list's lock throughout means no broadcast can slip between the
// stored messages and the live ones.
std::shared_ptr<ClientQueue> attach_viewer(SessionState& s) {
  auto q = std::make_shared<ClientQueue>();
  // The reader stores the size and configuration and sends them under this lock too.
  std::lock_guard lock(s.clients->mutex);
  std::uint32_t w, h;
  {
    std::lock_guard size(s.video_size->mutex);
    w = s.video_size->width;
    h = s.video_size->height;
  }
  if (s.clients->ended) {
    q->messages.push_back(*s.clients->ended);
    q->alive = false;
    return q;
  }
  // A zero means no session packet has come; the viewer then gets the size by broadcast.
  if (w && h) q->messages.push_back(size_message(w, h));
  {
    std::lock_guard c(s.config->mutex);
    if (s.config->message) q->messages.push_back(*s.config->message);
  }
  for (auto& m : q->messages) q->bytes += m.size();
  s.clients->clients.push_back(q);
  return q;
}

// `nx` and `ny` run from 0 to 65535 across the picture, so a touch needs the current size to
// become pixels.
Status inject_touch_on(Control& control, VideoSize& size, std::uint32_t nx, std::uint32_t ny, std::uint8_t action) {
  std::uint32_t w, h;
  {
    std::lock_guard lock(size.mutex);
    w = size.width;
    h = size.height;
  }
  if (w == 0 || h == 0) return fail("the stream carries no video frame yet — no touch before the first session packet");
  // build_touch_message keeps only 16 bits of each dimension; a larger one would be sent as a
  // wrong number.
  if (w > 65535 || h > 65535)
    return fail(fmt::format("the video size {}x{} exceeds the control wire's u16 screen dimensions — impossible with "
                            "max_size={}",
                            w, h, kMaxSize));
  return write_whole(control, build_touch_message(action, nx, ny, w, h), "touch");
}

Status inject_keycode_on(Control& control, std::uint8_t action, std::int32_t keycode) {
  return write_whole(control, build_keycode_control_message(action, keycode, 0, 0), "keycode");
}

Status inject_text_on(Control& control, std::string_view text) {
  auto msg = build_text_control_message(text);
  if (!msg) return fail(msg.error());
  return write_whole(control, *msg, "text");
}

// The decoders expect different first bytes (3, 6 and 7), so at most one accepts a frame. A failed
// injection is dropped, and the viewer is not told.
void handle_input_frame(SessionState& s, std::string_view frame) {
  if (auto t = parse_touch_frame(frame)) (void)inject_touch_on(*s.control, *s.video_size, t->nx, t->ny, t->action);
  if (auto text = parse_text_frame(frame)) (void)inject_text_on(*s.control, *text);
  if (auto k = parse_keycode_frame(frame)) (void)inject_keycode_on(*s.control, k->first, k->second);
}

// Sessions are ended before the join, because their threads return only once `stop` is set or the
// server's streams close.
void stop_all_streams() {
  std::vector<std::shared_ptr<SessionState>> live;
  {
    std::lock_guard lock(registry().mutex);
    // Copied out so that teardown runs unlocked; a reader ending at the same moment needs this
    // mutex in end_session.
    for (auto& [id, s] : registry().sessions) live.push_back(s);
    registry().sessions.clear();
  }
  for (auto& s : live) {
    if (!first_end(*s)) continue;
    mark_ended(*s->clients, "the stream was stopped");
    teardown(*s);
  }
  std::vector<std::thread> all;
  {
    std::lock_guard lock(threads().mutex);
    // Swapped out so the joins run without the lock, which a thread calling keep_session_thread
    // would need.
    all.swap(threads().threads);
  }
  for (auto& t : all) {
    if (t.joinable()) t.join();
  }
}

}  // namespace quillmere::device_stream
