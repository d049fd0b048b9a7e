/*
 * Accepts loopback TCP connections and takes each through optional TLS, the HTTP request and the
 * WebSocket upgrade before handing it to the caller. One server thread runs the acceptor and owns
 * the table of pending cores, while each upgrade runs on its connection's own executor and reports
 * back by posting to the server's thread, so the table needs no lock. A successful report moves
 * the core out of the table into a Connection, and a failed one destroys it. The upgrade handlers
 * use the server's state, so that state must outlive the pending cores.
 */
#include "websocket/server.h"

#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "websocket/session.h"

namespace quillmere::websocket {

namespace {

using namespace detail;
namespace http = boost::beast::http;

}  // namespace

// The comparison is exact and the stored names are lower-case, so "origin" finds an Origin header
// and "Origin" finds nothing.
std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Members are destroyed in reverse order, so the pending cores go before the acceptor, io and
// options that their handlers refer to.
struct Server::Impl {
  ServerOptions options;
  OnConnection on_connection;
  std::shared_ptr<asio::ssl::context> tls;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  // Connections whose upgrade is still running, each on its own core; only the server's thread
  // touches the map.
  std::map<std::uint64_t, std::unique_ptr<Connection::Core>> pending;
  // Key of the next pending entry; handlers carry this number and look the entry up again instead
  // of holding an iterator.
  std::uint64_t next_id = 1;
  // Set and read on the server's thread only, hence neither atomic nor locked.
  bool stopping = false;
  std::thread thread;

  void accept();
  void handshake(std::uint64_t id, Connection::Core& core, tcp::socket socket);
  template <class Stream>
  void upgrade(std::uint64_t id, std::shared_ptr<Session<Stream>> session);
  void finished(std::uint64_t id, std::optional<UpgradeRequest> request);
};

// Keeps one accept outstanding. The core is made first because the new socket must be bound to
// that core's io_context, while the completion handler still runs on the server's thread.
void Server::Impl::accept() {
  auto core = std::make_unique<Connection::Core>();
  auto& core_io = core->io;
  const std::uint64_t id = next_id++;
  pending.emplace(id, std::move(core));
  acceptor.async_accept(core_io, [this, id](beast::error_code ec, tcp::socket socket) {
    auto it = pending.find(id);
    if (ec || stopping) {
      if (it != pending.end()) pending.erase(it);
      // A failure of a single accept does not stop the server; only the abort from closing the
      // acceptor, or stopping, ends the chain and lets io.run() return.
      if (ec != asio::error::operation_aborted && !stopping) accept();
      return;
    }
    // The entry is still there: it is removed only above, by finished() after an upgrade has
    // begun, or by the destructor once this thread has ended.
    handshake(id, *it->second, std::move(socket));
    accept();
  });
}

// The core gets its session before the upgrade starts, so the core later handed to the caller
// already holds it. With TLS the context also goes along as a shared pointer, because an opened
// connection can outlive the server.
void Server::Impl::handshake(std::uint64_t id, Connection::Core& core, tcp::socket socket) {
  if (tls) {
    auto session = std::make_shared<Session<TlsStream>>(TlsStream(std::move(socket), *tls), options.limits, tls);
    core.session = session;
    upgrade(id, std::move(session));
  } else {
    auto session = std::make_shared<Session<PlainStream>>(PlainStream(std::move(socket)), options.limits);
    core.session = session;
    upgrade(id, std::move(session));
  }
}

template <class Stream>
void Server::Impl::upgrade(std::uint64_t id, std::shared_ptr<Session<Stream>> session) {
  // Runs on the connection's own thread; the outcome goes back to the server's thread.
  struct State {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> parser;
    asio::steady_timer deadline;
    UpgradeRequest request;
    explicit State(asio::any_io_executor ex) : deadline(std::move(ex)) {}
  };
  auto state = std::make_shared<State>(session->stream().get_executor());
  // Posting matters beyond the map: finished() may destroy the core, which must not happen on the
  // core's own thread.
  auto done = [this, id](std::optional<UpgradeRequest> request) {
    asio::post(io, [this, id, request = std::move(request)]() mutable { finished(id, std::move(request)); });
  };
  asio::post(session->stream().get_executor(), [this, session, state, done] {
    // One deadline spans TLS, the request, a refusal's response and the accept. When it fires,
    // abort() makes the outstanding step fail, and that step's handler reports the failure.
    state->deadline.expires_after(options.handshake_timeout);
    state->deadline.async_wait([session](beast::error_code ec) {
      if (!ec) session->abort();
    });
    auto read_request = [this, session, state, done] {
      // A request header above 16,384 bytes makes the read fail, which ends the connection without
      // an HTTP answer, as does a request that is no WebSocket upgrade.
      state->parser.header_limit(16 * 1024);
      http::async_read(session->stream().next_layer(), state->buffer, state->parser, [this, session, state, done](beast::error_code ec, std::size_t) {
        if (ec || !ws::is_upgrade(state->parser.get())) {
          state->deadline.cancel();
          session->abort();
          return done(std::nullopt);
        }
        const auto& req = state->parser.get();
        state->request.target = std::string(req.target());
        for (const auto& field : req) {
          std::string name(field.name_string());
          std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
          state->request.headers.emplace_back(std::move(name), std::string(field.value()));
        }
        // The check runs on the connection's thread, so it can be called for several connections
        // at once and has to tolerate that.
        if (options.check) {
          if (auto status = options.check(state->request)) {
            // The response is shared with the write's handler because async_write only refers to
            // it; it has to stay alive until the write completes. A status of 403 goes out with an
            // empty body, and the connection is dropped whether or not the write succeeds.
            auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(*status), req.version());
            response->set(http::field::connection, "close");
            response->prepare_payload();
            http::async_write(session->stream().next_layer(), *response, [session, state, response, done](beast::error_code, std::size_t) {
              state->deadline.cancel();
              session->abort();
              done(std::nullopt);
            });
            return;
          }
        }
        session->stream().async_accept(req, [session, state, done](beast::error_code ec) {
          state->deadline.cancel();
          if (ec) {
            session->abort();
            return done(std::nullopt);
          }
          // Limits are applied before the first read. Reading starts before the caller has the
          // connection, so early messages simply wait in the receive queue.
          session->apply_limits();
          session->start();
          done(std::move(state->request));
        });
      });
    };
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      session->stream().next_layer().async_handshake(asio::ssl::stream_base::server, [session, state, read_request, done](beast::error_code ec) {
        if (ec) {
          state->deadline.cancel();
          session->abort();
          return done(std::nullopt);
        }
        read_request();
      });
    } else {
      read_request();
    }
  });
}

// Takes the core out of the table first, so both outcomes leave no entry behind. An upgrade that
// succeeded while the server was stopping is dropped as well.
void Server::Impl::finished(std::uint64_t id, std::optional<UpgradeRequest> request) {
  auto it = pending.find(id);
  if (it == pending.end()) return;
  auto core = std::move(it->second);
  pending.erase(it);
  if (!request || stopping) return;  // the core (and its thread) ends here
  on_connection(std::make_unique<Connection>(std::move(core)), std::move(*request));
}

// Every check and the bind happen before the thread exists, so a failure returns an error with
// nothing to stop.
Outcome<std::unique_ptr<Server>> Server::listen(ServerOptions options, OnConnection on_connection) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec || !address.is_loopback()) {
    return std::unexpected(error(Error::Kind::kBadRequest, fmt::format("the server listens on a loopback address only, not \"{}\"", options.address)));
  }
  auto impl = std::make_unique<Impl>();
  if (options.certificate_file || options.key_file) {
    if (!options.certificate_file || !options.key_file) {
      return std::unexpected(error(Error::Kind::kTls, "a TLS server needs both a certificate file and a key file"));
    }
    impl->tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    impl->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                           asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    impl->tls->use_certificate_chain_file(*options.certificate_file, ec);
    if (!ec) impl->tls->use_private_key_file(*options.key_file, asio::ssl::context::pem, ec);
    if (ec) return std::unexpected(error(Error::Kind::kTls, "the server's certificate or key could not be read: " + describe(ec)));
  }
  const tcp::endpoint endpoint(address, options.port);
  // Each step runs only if the ones before it succeeded, so ec keeps the first failure for the
  // message below.
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(error(Error::Kind::kConnect, fmt::format("could not listen on {} port {}: {}", options.address, options.port, ec.message())));
  // Read back from the socket, since port 0 in the options lets the system choose the real one.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->options = std::move(options);
  impl->on_connection = std::move(on_connection);
  auto* raw = impl.get();
  // The first accept is queued before the thread starts: it gives io.run() work, without which it
  // would return at once, and it touches the table while no other thread can.
  raw->accept();
  raw->thread = std::thread([raw] { raw->io.run(); });
  return std::make_unique<Server>(std::move(impl));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // The stop is posted so that the acceptor and the flag are touched only on the server's thread.
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->stopping = true;
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  // The thread ends once the aborted accept and the upgrades' reports have run; upgrades still
  // running after that are ended with their cores.
  if (impl_->thread.joinable()) impl_->thread.join();
  // Must follow the join, as the server's thread no longer uses the table, and must come while
  // Impl is alive, as the running upgrades still refer to it.
  impl_->pending.clear();
}

std::uint16_t Server::port() const { return impl_->port; }

}  // namespace quillmere::websocket
