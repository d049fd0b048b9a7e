#include "http_client/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "http_client/curl_library.h"

namespace quillmere::http_client {

namespace {

// Body bytes a streamed transfer buffers before it pauses until the reader takes them: the
// reader takes them as they come, so this bounds what a fast sender can make the program hold.
constexpr std::size_t kPauseAbove = 1u << 20;
constexpr std::string_view kRedacted = "[redacted]";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

}  // namespace

bool worth_retrying(const Error& error) { return error.kind != Error::Kind::kUnavailable; }

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + kRedacted.size()))
      text.replace(at, s.size(), kRedacted);
  }
  return text;
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(headers, name); }

struct Stream::State {
  // Set for perform(): the caller waits for the end only, so the I/O thread neither wakes it for
  // the headers or each piece of the body nor pauses a large body.
  bool whole = false;
  std::mutex m;
  std::condition_variable_any cv;
  CURL* easy = nullptr;
  // public_only: the transfer's own connection pool, so it never uses a connection that another
  // transfer opened (and that no guard checked), on its first hop or on a redirect hop.
  CURLSH* own_pool = nullptr;
  curl_slist* header_list = nullptr;
  std::string request_body;
  int body_file = -1;           // Request::body_file; read on the I/O thread
  std::uint64_t body_file_size = 0;
  std::string body_suffix;
  std::uint64_t upload_sent = 0;  // bytes of prefix, file and suffix handed to libcurl so far
  std::vector<std::string> secrets;
  std::size_t max_body = kDefaultMaxBodyBytes;
  // The body is decoded from a compressed answer: a stream of it is never paused (see on_body).
  bool decoded = false;
  int max_redirects = 0;
  std::string refused;  // I/O thread only: why the last address tried was not public
  char errbuf[CURL_ERROR_SIZE] = {};

  // Guarded by m.
  long status = 0;
  Headers headers;
  bool headers_done = false;
  std::string body;
  bool paused = false;
  bool done = false;
  bool too_large = false;  // perform(): the body passed max_body and the transfer was ended
  std::string final_url;
  std::string final_address;
  std::optional<Error> error;
};

namespace {

using StatePtr = std::shared_ptr<Stream::State>;

Error make_error(Error::Kind kind, std::string message, const std::vector<std::string>& secrets) {
  return Error{kind, redact(std::move(message), secrets)};
}

std::string too_large_text(std::size_t limit) {
  return limit % (std::size_t{1} << 20) == 0 ? "the answer is larger than " + std::to_string(limit >> 20) + " MiB"
                                            : "the answer is larger than " + std::to_string(limit) + " bytes";
}

Error error_of(CURLcode code, const Stream::State& s) {
  if (code == CURLE_WRITE_ERROR && s.too_large) return Error{Error::Kind::kTooLarge, too_large_text(s.max_body)};
  if (code == CURLE_COULDNT_CONNECT && !s.refused.empty()) return Error{Error::Kind::kNotPublic, s.refused};
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return Error{Error::Kind::kTransport, "too many redirects (more than " + std::to_string(s.max_redirects) + ")"};
  std::string text = s.errbuf[0] != '\0' ? std::string(s.errbuf) : std::string(curl().easy_strerror(code));
  Error::Kind kind = Error::Kind::kTransport;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = Error::Kind::kConnect;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = text.starts_with("Operation too slow") ? Error::Kind::kIdle : Error::Kind::kTimeout;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      kind = Error::Kind::kTls;
      break;
    default:
      break;
  }
  return make_error(kind, std::move(text), s.secrets);
}

std::string info_text(CURL* easy, CURLINFO what) {
  char* text = nullptr;
  if (curl().easy_getinfo(easy, what, &text) != CURLE_OK || text == nullptr) return {};
  return text;
}

// A 3xx that the transfer follows: its headers belong to a hop, not to the answer.
bool followed_redirect(const Stream::State& s, long status) {
  if (s.max_redirects <= 0) return false;
  if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) return false;
  return find_header(s.headers, "location").has_value();
}

// The one I/O thread: owns the multi handle and every easy handle added to it. Other threads
// reach it only through post().
class Loop {
 public:
  Loop() {
    curl().global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl().multi_init();
    thread_ = std::thread([this] { run(); });
  }
  ~Loop() {
    stopping_ = true;
    curl().multi_wakeup(multi_);
    thread_.join();
    for (auto& [easy, state] : active_) finish(state, make_error(Error::Kind::kCancelled, "client stopped", {}));
    curl().multi_cleanup(multi_);
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
    }
    curl().multi_wakeup(multi_);
  }

  void add(const StatePtr& s) {
    post([this, s] {
      active_[s->easy] = s;
      curl().multi_add_handle(multi_, s->easy);
    });
  }

  // Removes a running transfer (its connection is closed, not kept for reuse).
  void cancel(const StatePtr& s) {
    post([this, s] {
      if (active_.erase(s->easy) == 0) return;
      curl().multi_remove_handle(multi_, s->easy);
      finish(s, Error{Error::Kind::kCancelled, "request cancelled"});
    });
  }

  void resume(const StatePtr& s) {
    post([this, s] {
      if (!active_.contains(s->easy)) return;
      {
        std::lock_guard lock(s->m);
        s->paused = false;
      }
      curl().easy_pause(s->easy, CURLPAUSE_CONT);
    });
  }

 private:
  void run() {
    while (!stopping_) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(queue_mutex_);
        tasks.swap(queue_);
      }
      for (auto& t : tasks) t();
      int running = 0;
      curl().multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl().multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active_.find(msg->easy_handle);
        if (it == active_.end()) continue;
        StatePtr s = it->second;
        active_.erase(it);
        const CURLcode code = msg->data.result;
        curl().multi_remove_handle(multi_, s->easy);
        finish(s, code == CURLE_OK ? std::optional<Error>{} : std::optional<Error>{error_of(code, *s)});
      }
      curl().multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  static void finish(const StatePtr& s, std::optional<Error> error) {
    long status = 0;
    curl().easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
    std::string url = info_text(s->easy, CURLINFO_EFFECTIVE_URL);
    std::string address = info_text(s->easy, CURLINFO_PRIMARY_IP);
    curl().easy_cleanup(s->easy);
    // After the easy handle, which holds the pool until its cleanup: closes the pool's connections.
    if (s->own_pool != nullptr) curl().share_cleanup(s->own_pool);
    curl().slist_free_all(s->header_list);
    s->easy = nullptr;
    s->own_pool = nullptr;
    s->header_list = nullptr;
    {
      std::lock_guard lock(s->m);
      if (!s->headers_done && !error) {
        s->status = status;
        s->headers_done = true;
      }
      if (!error) {
        s->final_url = std::move(url);
        s->final_address = std::move(address);
      }
      s->done = true;
      s->error = std::move(error);
    }
    s->cv.notify_all();
  }

  CURLM* multi_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  std::map<CURL*, StatePtr> active_;  // I/O thread only
};

Loop& loop() {
  static Loop instance;
  return instance;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  const std::string_view line(data, size * n);
  std::lock_guard lock(s->m);
  if (line.starts_with("HTTP/")) {
    s->headers.clear();
  } else if (trim(line).empty()) {
    long status = 0;
    curl().easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &status);
    if ((status >= 200 || status == 0) && !followed_redirect(*s, status)) {
      s->status = status;
      s->headers_done = true;
      s->final_url = info_text(s->easy, CURLINFO_EFFECTIVE_URL);
      s->final_address = info_text(s->easy, CURLINFO_PRIMARY_IP);
      if (!s->whole) s->cv.notify_all();
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    s->headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

// A paused transfer whose answer is compressed would still decode the rest of the network read it
// is in into libcurl's own buffer, which a small answer can expand past any limit (libcurl then
// ends it with "Out of memory"). So a decoded stream is not paused: its unread bytes are held up
// to max_body instead, and more ends the transfer with kTooLarge, as a whole answer does.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  std::lock_guard lock(s->m);
  if (!s->whole && !s->decoded && s->body.size() > kPauseAbove) {
    s->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if ((s->whole || s->decoded) && size * n > s->max_body - std::min(s->max_body, s->body.size())) {
    // Ending the transfer here (a short count) drops what was read: nothing more is held.
    s->too_large = true;
    std::string().swap(s->body);
    return 0;
  }
  s->body.append(data, size * n);
  if (!s->whole) s->cv.notify_all();
  return size * n;
}

// Opens the socket of every connection: a public_only transfer refuses an address that is not
// public here, where the address is the one about to be connected (redirect hops included). Its
// own pool (make_transfer) makes sure that every connection it uses was opened here.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* s = static_cast<Stream::State*>(user);
  if (auto why = non_public_reason(&address->addr)) {
    s->refused = "the address " + address_text(&address->addr) + " is not public (" + *why + ")";
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// NO_PROXY of the environment with the loopback names added, so a loopback server is always
// reached directly.
std::string no_proxy_list() {
  std::string list;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
      list = v;
      break;
    }
  }
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  return list + "localhost,127.0.0.1,::1";
}

// Hands libcurl the next piece of a file body (the prefix, the file, the suffix); a read error or
// a file that shrank under the upload aborts the transfer.
size_t on_body_file(char* buffer, size_t size, size_t n, void* user) {
  auto* s = static_cast<Stream::State*>(user);
  const std::uint64_t room = size * n;
  const std::uint64_t prefix = s->request_body.size(), file_end = prefix + s->body_file_size;
  const std::uint64_t at = s->upload_sent;
  if (at < prefix) {
    const size_t take = static_cast<size_t>(std::min<std::uint64_t>(room, prefix - at));
    std::memcpy(buffer, s->request_body.data() + at, take);
    s->upload_sent += take;
    return take;
  }
  if (at < file_end) {
    const size_t want = static_cast<size_t>(std::min<std::uint64_t>(room, file_end - at));
    for (;;) {
      const ssize_t got = ::pread(s->body_file, buffer, want, static_cast<off_t>(at - prefix));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return CURL_READFUNC_ABORT;
      s->upload_sent += static_cast<std::uint64_t>(got);
      return static_cast<size_t>(got);
    }
  }
  const std::uint64_t suffix_at = at - file_end;
  if (suffix_at >= s->body_suffix.size()) return 0;
  const size_t take = static_cast<size_t>(std::min<std::uint64_t>(room, s->body_suffix.size() - suffix_at));
  std::memcpy(buffer, s->body_suffix.data() + suffix_at, take);
  s->upload_sent += take;
  return take;
}

// Null only when a public_only transfer cannot have a pool of its own (no memory): it is not
// sent then, rather than sent through the shared pool.
StatePtr make_transfer(const Request& r) {
  auto s = std::make_shared<Stream::State>();
  s->secrets = r.secrets;
  s->max_body = r.max_body_bytes;
  s->max_redirects = std::max(0, r.max_redirects);
  s->decoded = r.decode_compressed;
  s->request_body = r.body;
  CURL* e = curl().easy_init();
  s->easy = e;
  curl().easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (s->max_redirects > 0) {
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl().easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(s->max_redirects));
    curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (r.decode_compressed) curl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (r.ca_file) curl().easy_setopt(e, CURLOPT_CAINFO, r.ca_file->c_str());
  if (r.public_only) {
    // Connections of the shared pool were opened by transfers that checked no address (a chat
    // with a local model server, say); a transfer in a pool of its own opens, and so checks,
    // every connection it uses. Redirects are followed by libcurl inside this one transfer.
    s->own_pool = curl().share_init();
    if (s->own_pool == nullptr ||
        curl().share_setopt(s->own_pool, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl().easy_setopt(e, CURLOPT_SHARE, s->own_pool) != CURLE_OK) {
      curl().easy_cleanup(e);
      if (s->own_pool != nullptr) curl().share_cleanup(s->own_pool);
      return nullptr;
    }
    curl().easy_setopt(e, CURLOPT_PROXY, "");
    curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, s.get());
  } else {
    const std::string no_proxy = no_proxy_list();
    curl().easy_setopt(e, CURLOPT_NOPROXY, no_proxy.c_str());
  }
  curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout.count()));
  curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.total_timeout.count()));
  const long idle_seconds = std::max<long>(1, static_cast<long>((r.idle_timeout.count() + 999) / 1000));
  curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, idle_seconds);
  curl().easy_setopt(e, CURLOPT_ERRORBUFFER, s->errbuf);
  curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl().easy_setopt(e, CURLOPT_HEADERDATA, s.get());
  curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl().easy_setopt(e, CURLOPT_WRITEDATA, s.get());
  if (r.method == "GET") {
    curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl().easy_setopt(e, CURLOPT_POST, 1L);
    if (r.body_file >= 0) {
      s->body_file = r.body_file;
      s->body_file_size = r.body_file_size;
      s->body_suffix = r.body_suffix;
      curl().easy_setopt(e, CURLOPT_READFUNCTION, &on_body_file);
      curl().easy_setopt(e, CURLOPT_READDATA, s.get());
      curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(s->request_body.size() + r.body_file_size + r.body_suffix.size()));
    } else {
      curl().easy_setopt(e, CURLOPT_POSTFIELDS, s->request_body.data());
      curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s->request_body.size()));
    }
    if (r.method != "POST") curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  for (const auto& [k, v] : r.headers) s->header_list = curl().slist_append(s->header_list, (k + ": " + v).c_str());
  s->header_list = curl().slist_append(s->header_list, "Expect:");
  curl().easy_setopt(e, CURLOPT_HTTPHEADER, s->header_list);
  return s;
}

}  // namespace

Stream::Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}

Stream::~Stream() {
  bool running;
  {
    std::lock_guard lock(state_->m);
    running = !state_->done;
  }
  if (running) loop().cancel(state_);
}

long Stream::status() const {
  std::lock_guard lock(state_->m);
  return state_->status;
}
const Headers& Stream::headers() const { return state_->headers; }
std::optional<std::string_view> Stream::header(std::string_view name) const {
  return find_header(state_->headers, name);
}

std::string Stream::final_url() const {
  std::lock_guard lock(state_->m);
  return state_->final_url;
}
std::string Stream::final_address() const {
  std::lock_guard lock(state_->m);
  return state_->final_address;
}

Outcome<Stream::Chunk> Stream::read(std::chrono::milliseconds wait, std::stop_token stop) {
  std::unique_lock lock(state_->m);
  const bool ready = state_->cv.wait_for(lock, stop, wait, [&] { return !state_->body.empty() || state_->done; });
  if (stop.stop_requested() && !state_->done) {
    lock.unlock();
    loop().cancel(state_);
    return std::unexpected(Error{Error::Kind::kCancelled, "request cancelled"});
  }
  if (!ready) return Chunk{{}, false, true};
  if (!state_->body.empty()) {
    Chunk c;
    c.bytes.swap(state_->body);
    const bool resume = state_->paused;
    lock.unlock();
    if (resume) loop().resume(state_);
    return c;
  }
  if (state_->error) return std::unexpected(*state_->error);
  return Chunk{{}, true, false};
}

Outcome<std::string> Stream::read_all(std::stop_token stop, std::optional<std::size_t> max_bytes) {
  const std::size_t limit = max_bytes.value_or(state_->max_body);
  std::string all;
  for (;;) {
    auto c = read(std::chrono::milliseconds(200), stop);
    if (!c) return std::unexpected(c.error());
    if (c->end) return all;
    if (c->bytes.size() > limit - all.size()) {
      loop().cancel(state_);
      return std::unexpected(Error{Error::Kind::kTooLarge, too_large_text(limit)});
    }
    if (all.empty()) {
      all = std::move(c->bytes);
    } else {
      all += c->bytes;
    }
  }
}

Outcome<std::unique_ptr<Stream>> open_stream(const Request& request, std::stop_token stop) {
  if (const std::string* missing = curl_missing()) return std::unexpected(Error{Error::Kind::kUnavailable, *missing});
  StatePtr s = make_transfer(request);
  if (!s) return std::unexpected(Error{Error::Kind::kTransport, "out of memory for a connection pool"});
  loop().add(s);
  auto stream = std::make_unique<Stream>(s);
  std::unique_lock lock(s->m);
  s->cv.wait(lock, stop, [&] { return s->headers_done || s->done; });
  if (!s->headers_done && !s->done) {
    lock.unlock();
    loop().cancel(s);
    return std::unexpected(Error{Error::Kind::kCancelled, "request cancelled"});
  }
  if (!s->headers_done && s->error) return std::unexpected(*s->error);
  return stream;
}

Outcome<Response> perform(const Request& request, std::stop_token stop) {
  if (const std::string* missing = curl_missing()) return std::unexpected(Error{Error::Kind::kUnavailable, *missing});
  StatePtr s = make_transfer(request);
  if (!s) return std::unexpected(Error{Error::Kind::kTransport, "out of memory for a connection pool"});
  s->whole = true;
  loop().add(s);
  std::unique_lock lock(s->m);
  s->cv.wait(lock, stop, [&] { return s->done; });
  if (!s->done) {
    lock.unlock();
    loop().cancel(s);
    return std::unexpected(Error{Error::Kind::kCancelled, "request cancelled"});
  }
  if (s->error) return std::unexpected(*s->error);
  Response r;
  r.status = s->status;
  r.headers = std::move(s->headers);
  r.body = std::move(s->body);
  r.final_url = std::move(s->final_url);
  r.final_address = std::move(s->final_address);
  return r;
}

}  // namespace quillmere::http_client
