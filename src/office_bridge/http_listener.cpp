#include "office_bridge/http_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace quillmere::office_bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string reason_for(int status) {
  return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

class Exchange final : public HttpExchange {
 public:
  Exchange(tcp::socket& socket, beast::flat_buffer& buffer, http::request_parser<http::string_body>& parser)
      : socket_(socket), buffer_(buffer), parser_(parser) {
    const auto& req = parser_.get();
    method_ = std::string(req.method_string());
    target_ = std::string(req.target());
    for (const auto& field : req) headers_.emplace_back(std::string(field.name_string()), std::string(field.value()));
    if (auto len = parser_.content_length()) length_ = *len;
  }

  const std::string& method() const override { return method_; }
  const std::string& target() const override { return target_; }
  std::optional<std::string> header(std::string_view name) const override {
    for (const auto& [k, v] : headers_) {
      if (iequals(k, name)) return v;
    }
    return std::nullopt;
  }
  std::optional<std::uint64_t> declared_length() const override { return length_; }

  std::variant<std::string, BodyError> read_body(std::optional<std::uint64_t> cap) override {
    parser_.body_limit(cap ? boost::optional<std::uint64_t>(*cap) : boost::none);
    beast::error_code ec;
    http::read(socket_, buffer_, parser_, ec);
    if (ec == http::error::body_limit) return BodyError::kTooLarge;
    if (ec) return BodyError::kUnreadable;
    return std::move(parser_.get().body());
  }

  void respond(int status, const std::vector<std::pair<std::string, std::string>>& headers,
               std::string_view body) override {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_for(status));
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", body.size());
    head.append(body);
    write_raw(head);
  }

  bool write_raw(std::string_view bytes) override {
    if (failed_) return false;
    beast::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) failed_ = true;
    return !failed_;
  }

  bool peer_gone() override {
    pollfd p{};
    p.fd = socket_.native_handle();
    p.events = POLLIN | POLLRDHUP;
    if (::poll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    if (p.revents & POLLIN) {
      char c;
      const ssize_t n = ::recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      return n == 0;
    }
    return false;
  }

 private:
  tcp::socket& socket_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::string_body>& parser_;
  std::string method_;
  std::string target_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::optional<std::uint64_t> length_;
  bool failed_ = false;
};

}  // namespace

struct HttpListener::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  Handler handler;
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  std::mutex mu;
  struct Conn {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::list<Conn> conns;

  void reap_locked() {
    for (auto it = conns.begin(); it != conns.end();) {
      if (it->done.load()) {
        if (it->thread.joinable()) it->thread.join();
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
  }

  void serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    beast::error_code ec;
    http::read_header(socket, buffer, parser, ec);
    if (ec) return;
    Exchange exchange(socket, buffer, parser);
    handler(exchange);
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }

  void accept_loop() {
    while (!stopping.load()) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      if (stopping.load()) break;
      if (ec) continue;
      std::lock_guard lock(mu);
      reap_locked();
      auto& conn = conns.emplace_back();
      conn.socket = socket;
      Conn* self = &conn;
      conn.thread = std::thread([this, socket, self] {
        pthread_setname_np(pthread_self(), "office-bridge-rq");
        serve(*socket);
        beast::error_code ignored;
        socket->close(ignored);
        self->done.store(true);
      });
    }
  }
};

HttpListener::~HttpListener() { stop(); }

Status HttpListener::start(std::uint16_t port, Handler handler) {
  auto impl = std::make_shared<Impl>();
  impl->handler = std::move(handler);
  beast::error_code ec;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  port_ = impl->acceptor.local_endpoint().port();
  impl->accept_thread = std::thread([raw = impl.get()] {
    pthread_setname_np(pthread_self(), "office-bridge");
    raw->accept_loop();
  });
  impl_ = std::move(impl);
  return {};
}

void HttpListener::stop() {
  if (!impl_) return;
  impl_->stopping.store(true);
  beast::error_code ec;
  // Wakes the blocking accept: a shutdown of the listening socket ends it.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  impl_->acceptor.close(ec);
  std::list<Impl::Conn> conns;
  {
    std::lock_guard lock(impl_->mu);
    for (auto& c : impl_->conns) {
      ::shutdown(c.socket->native_handle(), SHUT_RDWR);
    }
    conns.splice(conns.end(), impl_->conns);
  }
  for (auto& c : conns) {
    if (c.thread.joinable()) c.thread.join();
  }
  impl_.reset();
}

}  // namespace quillmere::office_bridge
