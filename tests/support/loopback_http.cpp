/*
 * Serves scripted HTTP replies over blocking sockets, with one thread accepting and one more for
 * each accepted connection. A connection thread does the TLS handshake if asked, then loops: parse
 * a request, record it, call the handler, and write the returned Reply by hand so that its framing
 * can be broken on purpose. One mutex guards the records, counters, sockets and worker list, and a
 * condition variable wakes tests waiting on the counts. Shutdown depends on order: the accept
 * thread must end before the sockets are shut down and the workers joined.
 */
#include "support/loopback_http.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "support/temp_dir.h"

namespace quillmere::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Compares exactly, so `name` must be given in lower case, as the recorded names are. Of repeated
// headers the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.pieces.push_back({std::chrono::milliseconds(0), std::move(body)});
  return r;
}

// The gap is also waited before the first event. The event "a" becomes the piece "data: a\n\n",
// and each piece later goes out as a chunk of its own.
Reply Reply::sse(std::vector<std::string> events, std::chrono::milliseconds gap) {
  Reply r;
  r.headers.emplace_back("Content-Type", "text/event-stream");
  r.headers.emplace_back("Cache-Control", "no-cache");
  r.chunked = true;
  for (auto& e : events) r.pieces.push_back({gap, "data: " + e + "\n\n"});
  return r;
}

// For a `whole` of 10 bytes, "bytes=2-5" gives 206 with "bytes 2-5/10" and 4 bytes, "bytes=7-"
// gives the last 3, and "bytes=10-" gives 416. A Range in another unit is ignored and everything
// is sent.
Reply Reply::file(const RecordedRequest& request, std::string_view whole) {
  Reply r;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  const std::optional<std::string> range = request.header("range");
  if (!range || !range->starts_with("bytes=")) {
    r.pieces.push_back({std::chrono::milliseconds(0), std::string(whole)});
    return r;
  }
  const std::string range_text = range->substr(6);
  const std::size_t dash = range_text.find('-');
  const std::size_t first = std::stoull(range_text.substr(0, dash));
  // The last valid index, which also caps a requested end beyond the data. For an empty `whole`
  // the 0 is never used to cut, because each start is then at or past the size and gets 416.
  std::size_t last = whole.empty() ? 0 : whole.size() - 1;
  if (dash != std::string::npos && dash + 1 < range_text.size()) last = std::min<std::size_t>(last, std::stoull(range_text.substr(dash + 1)));
  if (first >= whole.size()) {
    r.status = 416;
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(whole.size()));
    return r;
  }
  r.status = 206;
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(whole.size()));
  r.pieces.push_back({std::chrono::milliseconds(0), std::string(whole.substr(first, last - first + 1))});
  return r;
}

// Appends without replacing: a name already present is sent twice. Returning the reply lets calls
// be chained.
Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

namespace {

// Folds ASCII letters only, whatever the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string reason_of(int status) {
  auto r = http::obsolete_reason(static_cast<http::status>(status));
  return r.empty() ? std::string("Status") : std::string(r);
}

// A self-signed P-256 certificate for 127.0.0.1, written as PEM files.
void make_self_signed(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago until a day from now, so a small clock difference does not make it look
  // not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject, together with signing by its own key, is what makes it self-signed.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  // Clients check an IP address host against the subject alternative name, and CA:TRUE lets the
  // same certificate serve as the trust root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    // Adds a copy, so the extension made here is still ours to free.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the names, dates and extensions, so it must come after all of them are
  // set.
  X509_sign(x, key, EVP_sha256());
  FILE* f = std::fopen(cert_file.c_str(), "wb");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key_file.c_str(), "wb");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
}

}  // namespace

// State shared by the accept thread, the connection threads and the test's thread. `m` guards the
// fields declared below it; the handler is called without it, possibly from several connections at
// once. `io` is declared before the acceptor and the sockets so that it outlives them on
// destruction.
struct LoopbackHttpServer::Impl {
  Handler handler;
  Tls tls;
  asio::ip::address address;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::unique_ptr<TempDir> cert_dir;
  std::unique_ptr<asio::ssl::context> ssl;
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  mutable std::mutex m;
  mutable std::condition_variable cv;
  std::vector<RecordedRequest> recorded;
  std::size_t client_disconnects = 0;
  std::size_t accepted = 0;
  std::optional<std::chrono::steady_clock::time_point> last_disconnect;
  std::vector<std::thread> workers;
  std::vector<std::shared_ptr<tcp::socket>> sockets;

  // Runs until accept fails or `stopping` is seen after it returns. The check comes before the
  // count, so the connection made by refuse_connections to wake this thread is neither counted nor
  // served.
  void accept_loop() {
    for (;;) {
      auto sock = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      if (ec || stopping) return;
      // Held while the socket and its worker are added, so the destructor finds both in the lists
      // or neither.
      std::lock_guard lock(m);
      ++accepted;
      sockets.push_back(sock);
      workers.emplace_back([this, sock] { serve(sock); });
    }
  }

  // An exception ends only this connection: http::read throws when the client closes between
  // requests, which is the ordinary end of a kept-alive connection.
  void serve(const std::shared_ptr<tcp::socket>& sock) {
    try {
      if (tls == Tls::kSelfSigned) {
        asio::ssl::stream<tcp::socket&> stream(*sock, *ssl);
        stream.handshake(asio::ssl::stream_base::server);
        exchange(stream);
        boost::system::error_code ec;
        // The client may be gone already, so a failed TLS close is ignored.
        stream.shutdown(ec);
      } else {
        exchange(*sock);
      }
    } catch (const std::exception&) {
    }
    // Under the lock: the destructor shuts the same socket down from its own thread.
    std::lock_guard lock(m);
    boost::system::error_code ec;
    sock->shutdown(tcp::socket::shutdown_both, ec);
    sock->close(ec);
  }

  // Answers requests on one connection until a reply closes it (or the client does).
  template <class S>
  void exchange(S& stream) {
    // Kept across requests, since a read may take in bytes of the next request, which must not be
    // lost.
    beast::flat_buffer buffer;
    while (answer(stream, buffer)) {
    }
  }

  // Reads one request and sends its reply: true when the connection stays open for another.
  template <class S>
  bool answer(S& stream, beast::flat_buffer& buffer) {
    http::request<http::string_body> req;
    http::read(stream, buffer, req);
    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    for (const auto& f : req) rec.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
    rec.body = req.body();
    {
      std::lock_guard lock(m);
      // Recorded before the handler runs, so a waiting test wakes even if the reply is stalled or
      // never sent. The lock is released first, which lets the handler call the server's own
      // accessors.
      recorded.push_back(rec);
    }
    cv.notify_all();
    Reply reply = handler(rec);
    using F = Reply::Fault;
    if (reply.fault == F::kCloseBeforeStatus) return false;
    if (reply.fault == F::kStallBeforeStatus) {
      stall(stream);
      return false;
    }

    std::size_t total = 0;
    for (const auto& p : reply.pieces) total += p.bytes.size();
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      // A body cut short keeps announcing its whole length.
      const bool cut = reply.fault == F::kCloseAfterHeaders || reply.fault == F::kCloseMidBody;
      // With 10 bytes of pieces, a cut reply announces 11, so the client still expects a byte when
      // the connection closes and can tell the body is incomplete. An explicit length takes
      // precedence over both.
      const std::size_t announced = reply.announced_length ? *reply.announced_length : cut ? total + 1 : total;
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
    }
    const bool keep = reply.keep_alive && reply.fault == F::kNone;
    head += keep ? "\r\n" : "Connection: close\r\n\r\n";
    asio::write(stream, asio::buffer(head));
    if (reply.fault == F::kCloseAfterHeaders) return false;
    if (reply.fault == F::kStallAfterHeaders) {
      stall(stream);
      return false;
    }

    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
      const auto& p = reply.pieces[i];
      // The lowest layer is the TCP socket with or without TLS, so the same poll watches both
      // kinds of connection.
      if (p.delay.count() > 0 && client_left_within(beast::get_lowest_layer(stream), p.delay)) {
        note_disconnect();
        return false;
      }
      // The 50 ms watch doubles as the interval between questions, so a client leaving while a
      // piece is held back is still noticed.
      while (reply.ready && !stopping && !reply.ready(i)) {
        if (client_left_within(beast::get_lowest_layer(stream), std::chrono::milliseconds(50))) {
          note_disconnect();
          return false;
        }
      }
      if (stopping) return false;
      std::string out = p.bytes;
      if (reply.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", out.size());
        // Chunk framing is the size in hexadecimal, the bytes, then a line end: 26 bytes go out
        // after "1a\r\n". A chunked piece needs at least one byte, as size zero marks the end of
        // the body.
        out = size + out + "\r\n";
      }
      boost::system::error_code ec;
      asio::write(stream, asio::buffer(out), ec);
      if (ec) return false;
    }
    // Cut short: the announced length (one byte more) or the final chunk never comes.
    if (reply.fault == F::kCloseMidBody) return false;
    if (reply.chunked) asio::write(stream, asio::buffer(std::string("0\r\n\r\n")));
    return keep;
  }

  // Holds the connection open, sending nothing, until the client closes it (or the server stops).
  template <class S>
  void stall(S& stream) {
    char byte;
    boost::system::error_code ec;
    stream.read_some(asio::buffer(&byte, 1), ec);
    if (ec && !stopping) note_disconnect();
  }

  void note_disconnect() {
    // While stopping, a closed socket may be the server's own doing and must not count as the
    // client leaving.
    if (stopping) return;
    {
      std::lock_guard lock(m);
      ++client_disconnects;
      last_disconnect = std::chrono::steady_clock::now();
    }
    cv.notify_all();
  }

  // Waits out a pause between body pieces, watching the socket: true as soon as the client has
  // closed its end (the pause is cut short then).
  static bool client_left_within(tcp::socket& sock, std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{sock.native_handle(), POLLIN | POLLRDHUP, 0};
      // Waits at most 50 ms at a time; a timeout or an interrupted poll goes back to recompute
      // what is left of the pause.
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
      if (n <= 0) continue;
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
      char byte;
      // Peeking leaves any bytes in place for the next request's read; a result of 0 means the
      // client has closed its sending side.
      if (::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return true;
      // Unread bytes keep the socket readable, so poll would return at once and the loop would
      // spin without this sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // bytes from the client: not a close
    }
  }
};

// Port 0 lets the system pick a free one, read back after binding. The accept thread starts last,
// when port, TLS context and listener are all set; since the socket already listens, a client may
// connect as soon as this returns.
LoopbackHttpServer::LoopbackHttpServer(Handler handler, Tls tls, std::string address)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->tls = tls;
  impl_->address = asio::ip::make_address(address);
  if (tls == Tls::kSelfSigned) {
    impl_->cert_dir = std::make_unique<TempDir>();
    make_self_signed(impl_->cert_dir->path() / "cert.pem", impl_->cert_dir->path() / "key.pem");
    impl_->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->ssl->use_certificate_chain_file((impl_->cert_dir->path() / "cert.pem").string());
    impl_->ssl->use_private_key_file((impl_->cert_dir->path() / "key.pem").string(), asio::ssl::context::pem);
  }
  tcp::endpoint ep(impl_->address, 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

// Ending the accept thread first means no worker can be added after the list is taken. Shutting
// the sockets down then wakes threads blocked in a read.
LoopbackHttpServer::~LoopbackHttpServer() {
  impl_->stopping = true;
  refuse_connections();
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->m);
    for (auto& s : impl_->sockets) {
      boost::system::error_code ec;
      s->shutdown(tcp::socket::shutdown_both, ec);
    }
    workers.swap(impl_->workers);
  }
  // Joined without the lock, because each worker takes it at its end to close its socket.
  for (auto& w : workers) w.join();
}

std::uint16_t LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::base_url() const {
  const std::string address = impl_->address.to_string();
  const std::string host = impl_->address.is_v6() ? "[" + address + "]" : address;
  const char* scheme = impl_->tls == Tls::kSelfSigned ? "https" : "http";
  return std::string(scheme) + "://" + host + ":" + std::to_string(impl_->port);
}

// Empty without TLS. The file lives in a temporary directory owned by the server, so use it while
// the server exists.
std::filesystem::path LoopbackHttpServer::certificate_file() const {
  return impl_->cert_dir ? impl_->cert_dir->path() / "cert.pem" : std::filesystem::path();
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->recorded;
}

std::size_t LoopbackHttpServer::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->accepted;
}

// The count runs from the server's start, so it returns true at once if `n` was reached earlier,
// and false when the limit passes first.
bool LoopbackHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->recorded.size() >= n; });
}

bool LoopbackHttpServer::wait_for_client_disconnects(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->m);
  return impl_->cv.wait_for(lock, limit, [&] { return impl_->client_disconnects >= n; });
}

// Empty until a first disconnect has been noted.
std::optional<std::chrono::steady_clock::time_point> LoopbackHttpServer::last_client_disconnect() const {
  std::lock_guard lock(impl_->m);
  return impl_->last_disconnect;
}

void LoopbackHttpServer::refuse_connections() {
  boost::system::error_code ec;
  // Wake the blocked accept with a connection of our own, then close the listener.
  const bool was_open = impl_->acceptor.is_open();
  // Set before the connection below, so that the accept loop sees it on waking and returns. The
  // old value is kept to be put back at the end: true when called from the destructor, false when
  // only the listener is to go.
  const bool stopping = impl_->stopping.exchange(true);
  if (was_open) {
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(impl_->address, impl_->port), ec);
    // A thread cannot join itself, hence the id check. Joining before the close keeps the acceptor
    // from being used by two threads at once.
    if (impl_->accept_thread.joinable() && impl_->accept_thread.get_id() != std::this_thread::get_id())
      impl_->accept_thread.join();
    impl_->acceptor.close(ec);
  }
  impl_->stopping = stopping;
}

// Binding to port 0 has the system choose a free port; the acceptor is closed before the number is
// returned, so nothing here listens on it.
std::uint16_t closed_loopback_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t port = a.local_endpoint().port();
  a.close();
  return port;
}

}  // namespace quillmere::testing
