/*
 * Opens a WebSocket connection, plain or over TLS, and hides its asynchronous steps behind
 * blocking calls. The address and headers are checked first, before a core exists; then a
 * connector runs resolve, TCP, TLS and upgrade as a chain of callbacks while the caller waits on a
 * future. Timeout and cancellation do not end the attempt themselves: they set a flag and break
 * the running step, whose error callback then reports the true reason. On success the session,
 * already started, stays in the core, and the connection forwards to it.
 */
#include "websocket/connection.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <future>

#include "websocket/session.h"

namespace quillmere::websocket {

namespace {

using namespace detail;
namespace http = boost::beast::http;

// The characters HTTP allows in a header name. The unsigned parameter matters, as std::isalnum
// must not be given a negative value.
bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Headers the handshake sets itself; a caller's copy would clash with them.
bool is_handshake_header(std::string_view name) {
  // Header names ignore case, so "Host" and "HOST" have to be caught alike.
  std::string lower(name);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "host" || lower == "upgrade" || lower == "connection" || lower.starts_with("sec-websocket-") ||
         lower == "content-length" || lower == "transfer-encoding";
}

// Stops at the first bad header, before any network use.
Outcome<void> check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::ranges::all_of(name, [](unsigned char c) { return is_token_char(c); })) {
      return std::unexpected(error(Error::Kind::kBadRequest, fmt::format("the header name \"{}\" is not valid", name)));
    }
    if (is_handshake_header(name)) {
      return std::unexpected(error(Error::Kind::kBadRequest, fmt::format("the header \"{}\" is set by the handshake itself", name)));
    }
    // A CR or LF in a value would end the header line and let the rest be read as another header.
    // Tab is allowed, and bytes from 0x80 up pass.
    if (std::ranges::any_of(value, [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
      return std::unexpected(error(Error::Kind::kBadRequest, fmt::format("the value of the header \"{}\" holds a control character", name)));
    }
  }
  return {};
}

// Connects one stream type: resolve, TCP, TLS when the stream has it, the upgrade; all on the
// core's I/O thread, under one deadline.
template <class Stream>
class Connector : public std::enable_shared_from_this<Connector<Stream>> {
 public:
  // The session must come first among the members: the resolver and the timer take their executor
  // from its stream. Headers and timeout are copied, so the connector does not depend on the
  // options afterwards.
  Connector(std::shared_ptr<Session<Stream>> session, Url url, const ClientOptions& options)
      : session_(std::move(session)),
        resolver_(session_->stream().get_executor()),
        deadline_(session_->stream().get_executor()),
        url_(std::move(url)),
        headers_(options.headers),
        timeout_(options.connect_timeout) {}

  // To be called once, as a promise gives out its future a single time. It is apart from the
  // constructor because shared_from_this needs an owner that already exists.
  std::future<Outcome<void>> start() {
    auto future = done_.get_future();
    asio::post(resolver_.get_executor(), [self = this->shared_from_this()] { self->run(); });
    return future;
  }

  // Any thread: stops the attempt; it ends with kCancelled.
  void cancel() {
    // Posted, not done here, so the flags and the socket are touched on the I/O thread alone and
    // need no lock.
    asio::post(resolver_.get_executor(), [self = this->shared_from_this()] {
      // Set before the interrupt, so that the callback of the broken step finds it and reports a
      // cancellation.
      self->cancelled_ = true;
      self->interrupt();
    });
  }

 private:
  void run() {
    // One timer for the whole chain: a slow resolve leaves less time for TLS and the upgrade.
    deadline_.expires_after(timeout_);
    deadline_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      // An error means the timer was cancelled because the attempt had ended, so there is nothing
      // to interrupt.
      if (ec) return;
      self->timed_out_ = true;
      self->interrupt();
    });
    resolver_.async_resolve(url_.host, std::to_string(url_.port), [self = this->shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return self->fail(Error::Kind::kConnect, fmt::format("{} could not be resolved: {}", self->url_.host, ec.message()));
      // Tries the resolved addresses in turn; an error here means that none of them accepted.
      beast::get_lowest_layer(self->session_->stream()).async_connect(results, [self](beast::error_code ec, const tcp::endpoint&) {
        if (ec) return self->fail(Error::Kind::kConnect, fmt::format("could not connect to {}: {}", self->authority(), ec.message()));
        self->secure();
      });
    });
  }

  void secure() {
    // Decided at compile time, as a plain stream has no TLS layer to call.
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      auto& tls = session_->stream().next_layer();
      SSL* ssl = tls.native_handle();
      beast::error_code ec;
      // The parsed address is thrown away; the error tells a host name from an IP address. A name
      // is sent to the server (SNI) and matched against the certificate's names. SNI does not
      // carry IP addresses, so an address is matched against the certificate's IP entries alone.
      // All this must be set before the handshake.
      asio::ip::make_address(url_.host, ec);
      if (ec) {
        SSL_set_tlsext_host_name(ssl, url_.host.c_str());
        SSL_set1_host(ssl, url_.host.c_str());
      } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url_.host.c_str());
      }
      // OpenSSL clients do not insist on a valid certificate by default; without this line a
      // failed check would not stop the handshake.
      tls.set_verify_mode(asio::ssl::verify_peer);
      tls.async_handshake(asio::ssl::stream_base::client, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) {
          std::string why = describe(ec);
          // The handshake error alone says little, so a certificate problem is named by OpenSSL's
          // own verification result.
          long verify = SSL_get_verify_result(self->session_->stream().next_layer().native_handle());
          if (verify != X509_V_OK) why = fmt::format("the server's certificate was refused: {}", X509_verify_cert_error_string(verify));
          return self->fail(Error::Kind::kTls, fmt::format("TLS with {} failed: {}", self->authority(), why));
        }
        self->upgrade();
      });
    } else {
      upgrade();
    }
  }

  void upgrade() {
    auto& stream = session_->stream();
    stream.set_option(ws::stream_base::decorator([headers = headers_](ws::request_type& request) {
      // insert adds a field where set would replace it, so a header given twice is sent twice.
      for (const auto& [name, value] : headers) request.insert(name, value);
    }));
    // The Host header names the port only when it is not the scheme's default. For host "::1" over
    // TLS, port 8443 gives "[::1]:8443" and port 443 gives "[::1]".
    const bool default_port = url_.port == (url_.tls ? 443 : 80);
    std::string host = url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host;
    if (!default_port) host += ":" + std::to_string(url_.port);
    stream.async_handshake(response_, host, url_.target, [self = this->shared_from_this()](beast::error_code ec) {
      if (ec) {
        const int status = self->response_.result_int();
        // The server gave a proper HTTP answer other than the upgrade, so its status is kept for
        // the caller. After a timeout or cancellation that reason comes first, through fail.
        if (ec == ws::error::upgrade_declined && !self->timed_out_ && !self->cancelled_) {
          Error e = error(Error::Kind::kHandshake, fmt::format("{} answered {} instead of upgrading", self->authority(), status));
          e.http_status = status;
          return self->finish(std::unexpected(std::move(e)));
        }
        return self->fail(Error::Kind::kHandshake, fmt::format("the handshake with {} failed: {}", self->authority(), describe(ec)));
      }
      // The deadline ends with the handshake, or it would later close a working connection. The
      // limits are applied before the session starts, and the future is set last, so the caller
      // never gets a session that is not yet running.
      self->deadline_.cancel();
      self->session_->apply_limits();
      self->session_->start();
      self->finish({});
    });
  }

  // Does not need to know which step is running: cancelling the resolver ends a lookup, closing
  // the socket ends the rest. The step then completes with an error and arrives at fail.
  void interrupt() {
    resolver_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(session_->stream()).socket().close(ec);
  }

  void fail(Error::Kind kind, std::string message) {
    // The flags outrank the given message, which after an interrupt would merely say that an
    // operation was aborted. A cancellation outranks a timeout.
    if (cancelled_) return finish(std::unexpected(error(Error::Kind::kCancelled, "cancelled")));
    if (timed_out_) {
      return finish(std::unexpected(error(Error::Kind::kTimeout, fmt::format("no connection to {} within {} ms", authority(), timeout_.count()))));
    }
    finish(std::unexpected(error(kind, std::move(message))));
  }

  void finish(Outcome<void> outcome) {
    // A promise takes one value and throws at a second, so later outcomes are dropped.
    if (finished_) return;
    finished_ = true;
    deadline_.cancel();
    done_.set_value(std::move(outcome));
  }

  // For messages: the port is always shown, unlike in the Host header.
  std::string authority() const {
    return fmt::format("{}:{}", url_.host.find(':') != std::string::npos ? "[" + url_.host + "]" : url_.host, url_.port);
  }

  std::shared_ptr<Session<Stream>> session_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  Url url_;
  Headers headers_;
  std::chrono::milliseconds timeout_;
  // A member because the handshake fills it after upgrade has returned.
  ws::response_type response_;
  std::promise<Outcome<void>> done_;
  bool timed_out_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
};

template <class Stream>
Outcome<std::unique_ptr<Connection>> run_connect(std::unique_ptr<Connection::Core> core, std::shared_ptr<Session<Stream>> session,
                                                  Url url, const ClientOptions& options, std::stop_token stop) {
  // From here the core shares the session, so it lives on when the local pointer is dropped below.
  core->session = session;
  auto connector = std::make_shared<Connector<Stream>>(session, std::move(url), options);
  auto future = connector->start();
  {
    // If the stop was requested already, the callback runs at once. Its destructor waits for a
    // callback still running on another thread, so the connector cannot be reset while cancel uses
    // it; that is why the block ends before the reset.
    std::stop_callback on_stop(stop, [&] { connector->cancel(); });
    future.wait();
  }
  auto outcome = future.get();
  // The core's session must be the last owner: the stream has to go before the core's io_context.
  connector.reset();
  session.reset();
  if (!outcome) return std::unexpected(outcome.error());
  return std::make_unique<Connection>(std::move(core));
}

}  // namespace

// Splits by hand into scheme, authority and target. After the scheme, "h:8443?a=1#top" gives host
// "h", port 8443 and target "/?a=1".
Outcome<Url> parse_url(std::string_view text) {
  auto bad = [&](std::string why) { return std::unexpected(error(Error::Kind::kBadRequest, "the WebSocket address is not valid: " + why)); };
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return bad("it has no scheme");
  std::string scheme(text.substr(0, colon));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "wss") {
    url.tls = true;
  } else if (scheme != "ws") {
    return bad("the scheme must be ws or wss");
  }
  std::string_view rest = text.substr(colon + 3);
  // Either would break the request line or the Host header that are built from these parts.
  if (std::ranges::any_of(rest, [](unsigned char c) { return c <= 0x20 || c == 0x7f; })) return bad("it holds a space or a control character");
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view target = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // A fragment is dropped, not refused, as it has no meaning for the server.
  if (const auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return bad("it names a user");
  std::string_view port_text;
  // An IPv6 address is full of colons, so the port is looked for after the bracket. In
  // "[::1]:8080" the bracket closes at 4, the host is "::1" and ":8080" remains. The host is kept
  // without brackets, as the resolver needs it; upgrade puts them back.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("its IPv6 address has no closing bracket");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(":")) return bad("text follows the IPv6 address");
      port_text = after.substr(1);
    }
  } else {
    // Without a colon the position is npos and the whole text is the host. In "h:" the port text
    // is empty, which means the default port.
    const auto c = authority.rfind(':');
    url.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port_text = authority.substr(c + 1);
  }
  if (url.host.empty()) return bad("it has no host");
  url.port = url.tls ? 443 : 80;
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The whole text must be digits: "80x" stops early and "+80" does not parse. 0 and 65536 are
    // out of range, and a number too large for the type sets the error code.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) return bad("its port is not valid");
    url.port = static_cast<std::uint16_t>(value);
  }
  url.target = target.empty() ? "/" : std::string(target);
  // A request target has to begin with a slash, so a query straight after the host gets one.
  if (url.target.front() == '?') url.target.insert(0, "/");
  return url;
}

Outcome<std::unique_ptr<Connection>> connect(const ClientOptions& options, std::stop_token stop) {
  auto url = parse_url(options.url);
  if (!url) return std::unexpected(url.error());
  if (auto ok = check_headers(options.headers); !ok) return std::unexpected(ok.error());
  // Saves building a core for an attempt that is already called off.
  if (stop.stop_requested()) return std::unexpected(error(Error::Kind::kCancelled, "cancelled"));

  auto core = std::make_unique<Connection::Core>();
  if (!url->tls) {
    auto session = std::make_shared<Session<PlainStream>>(PlainStream(core->io), options.limits);
    return run_connect(std::move(core), std::move(session), std::move(*url), options, stop);
  }
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  // The options rule out the versions before TLS 1.2; the newer ones are left to negotiation.
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                       asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  beast::error_code ec;
  // A given CA file replaces the system's store and is not added to it, so certificates from
  // public authorities are refused unless the file holds them.
  if (options.ca_file) {
    context->load_verify_file(*options.ca_file, ec);
    if (ec) return std::unexpected(error(Error::Kind::kTls, fmt::format("the CA file {} could not be read: {}", *options.ca_file, describe(ec))));
  } else {
    context->set_default_verify_paths(ec);
    if (ec) return std::unexpected(error(Error::Kind::kTls, "the system's CA store could not be read: " + describe(ec)));
  }
  auto session = std::make_shared<Session<TlsStream>>(TlsStream(core->io, *context), options.limits, context);
  return run_connect(std::move(core), std::move(session), std::move(*url), options, stop);
}

// run_connect hands over a core whose session is set and started, which is why the methods below
// use it without a null test.
Connection::Connection(std::unique_ptr<Core> core) : core_(std::move(core)) {}

Connection::~Connection() {
  // Tells the other side that this end is going away, unless the connection is already closed.
  if (core_ && core_->session && core_->session->open()) core_->session->close(kCloseGoingAway, {});
}

Outcome<void> Connection::send(Message message, std::chrono::milliseconds wait, std::stop_token stop) {
  return core_->session->send(std::move(message), wait, std::move(stop));
}

Outcome<std::optional<Message>> Connection::receive(std::chrono::milliseconds wait, std::stop_token stop) {
  return core_->session->receive(wait, std::move(stop));
}

void Connection::close(std::optional<std::uint16_t> code, std::string reason) { core_->session->close(code, std::move(reason)); }

bool Connection::open() const { return core_->session->open(); }

}  // namespace quillmere::websocket
