/*
 * Exercises the WebSocket client and server against each other over loopback, from URL parsing and
 * the handshake through messages, limits and time-outs to closing. Most tests start an
 * AcceptingServer, connect a client and take the matching server end from next(), so one thread
 * drives both ends as Connection objects. Behaviour that a regular end would not show comes from a
 * raw Beast peer or a bare TCP socket. A received result has two layers: an error means that the
 * connection has ended, an empty value that no message came in the time allowed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <thread>

#include "websocket/accepted.h"
#include "websocket/connection.h"

namespace quillmere::websocket {
namespace {

using namespace std::chrono_literals;
using testing::AcceptingServer;
using testing::next_message;
using ::testing::HasSubstr;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// The options are a copy, so setting the URL leaves the caller's untouched. A fatal assertion
// cannot stand in a function that returns a value; a failure is therefore recorded here and the
// null result lets the caller stop with its own ASSERT_TRUE.
std::unique_ptr<Connection> connect_to(const std::string& url, ClientOptions options = {}) {
  options.url = url;
  auto c = connect(options);
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return c ? std::move(*c) : nullptr;
}

Message text(std::string s) { return Message{false, std::move(s)}; }

// A peer of the test's own on plain Beast, for what our server never does: it upgrades and then
// runs `after` with the raw stream (stop reading, drop the socket, send a huge frame).
class RawPeer {
 public:
  using After = std::function<void(beast::websocket::stream<tcp::socket>&)>;
  // Port 0 lets the system pick a free port. The acceptor listens before the thread starts, so
  // url() is valid and a client can connect at once. The thread serves a single connection, and
  // its socket closes when `after` returns and the stream goes out of scope.
  explicit RawPeer(After after) : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this, after = std::move(after)] {
      beast::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      beast::websocket::stream<tcp::socket> stream(std::move(socket));
      stream.accept(ec);
      if (!ec) after(stream);
    });
  }
  ~RawPeer() {
    beast::error_code ec;
    acceptor_.close(ec);
    // Waits for `after` to return, so a callback that blocks has to be released before the peer is
    // destroyed.
    thread_.join();
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(WebSocketUrl, ParsesAddressesAndRefusesWhatCannotBeSent) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* target;
  };
  // The accepted rows show the rules: the scheme's case does not matter, the port defaults to 80
  // or 443, a missing path becomes "/" (so "?q" gives "/?q"), the brackets of an IPv6 host are
  // dropped and a fragment is cut. The refused rows leave their other fields zeroed, since nothing
  // compares them.
  const Case cases[] = {
      {"ws://127.0.0.1:8080/a/b?x=1&y", true, false, "127.0.0.1", 8080, "/a/b?x=1&y"},
      {"wss://api.example.test/v1/stream?model_id=m-1", true, true, "api.example.test", 443, "/v1/stream?model_id=m-1"},
      {"WS://host", true, false, "host", 80, "/"},
      {"ws://[::1]:9000?q", true, false, "::1", 9000, "/?q"},
      {"ws://host/path#fragment", true, false, "host", 80, "/path"},
      {"http://host/", false},
      {"ws:/host", false},
      {"ws://:80/", false},
      {"ws://host:0/", false},
      {"ws://host:65536/", false},
      {"ws://host:8x/", false},
      {"ws://user@host/", false},
      {"ws://host/a b", false},
      {"ws://host/a\r\nX-Injected: 1", false},
      {"ws://[::1/", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    // Fatal on purpose: the lines below read either the error or the value, and this decides which
    // of them exists.
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!c.ok) {
      EXPECT_EQ(url.error().kind, Error::Kind::kBadRequest) << c.url;
      continue;
    }
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
  }
}

TEST(WebSocket, TextAndBinaryMessagesGoBothWaysWithTheHandshakeHeaders) {
  AcceptingServer server;
  ClientOptions options;
  options.headers = {{"xi-api-key", "key-1"}, {"X-Extra", "a b\tc"}};
  auto client = connect_to(server.url("ws", "/v1/stream?model_id=m"), options);
  ASSERT_TRUE(client);
  auto [peer, request] = server.next();
  ASSERT_TRUE(peer);
  EXPECT_EQ(request.target, "/v1/stream?model_id=m");
  EXPECT_EQ(request.header("xi-api-key"), "key-1");
  // Sent as "X-Extra": the lookup ignores case, and the inner blank and tab survive.
  EXPECT_EQ(request.header("x-extra"), "a b\tc");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));

  // The length is given because the text starts with a zero byte, which would otherwise end it:
  // three raw bytes and the eight of " payload" make 11.
  const std::string binary("\0\x01\xff payload", 11);
  ASSERT_TRUE(client->send(text("héllo")));
  ASSERT_TRUE(client->send(Message{true, binary}));
  ASSERT_TRUE(client->send(text("")));
  for (const auto& [is_binary, data] : {std::pair{false, std::string("héllo")}, std::pair{true, binary}, std::pair{false, std::string()}}) {
    auto got = next_message(*peer);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->binary, is_binary);
    EXPECT_EQ((*got)->data, data);
    // The message is moved into the reply, so the comparisons have to come before this.
    ASSERT_TRUE(peer->send(std::move(**got)));  // echoed
  }
  for (const auto& data : {std::string("héllo"), binary, std::string()}) {
    auto got = next_message(*client);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->data, data);
  }
  // Nothing more arrives: a short wait gives "nothing yet", not an end.
  auto none = client->receive(10ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A client masks what it sends piece by piece in a buffer of its own: messages shorter than a
// piece, exactly one, one byte over and many pieces with a ragged end arrive whole, byte for
// byte, and the server's unmasked answer comes back the same. The text one keeps its two-byte
// characters across every piece boundary (the server checks UTF-8 over the whole message).
TEST(WebSocket, LargeMessagesArriveByteForByteWhateverTheirLength) {
  AcceptingServer server;
  auto client = connect_to(server.url("ws", "/"));
  ASSERT_TRUE(client);
  auto [peer, request] = server.next();
  ASSERT_TRUE(peer);
  // Without the i / 251 term the bytes would repeat every 256, and pieces swapped by a multiple of
  // that would go unnoticed. With it byte 0 is 0, while byte 256 is 33536 + 1, masked to 1.
  auto pattern = [](std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
  };
  // Grows two bytes at a time until it holds at least 3 MiB + 1 = 3145729 bytes, so it stops at
  // 3145730 with no character cut in half.
  std::string accented;
  while (accented.size() < (std::size_t{3} << 20) + 1) accented += "\xC3\xA9";
  // 256 << 10 is 262144 bytes, the piece size; the rows about it lie one below, on it and one
  // above. The longest is 5 MiB + 7 = 5242887 bytes.
  const std::vector<Message> cases = {
      {true, pattern(1)},
      {true, pattern((std::size_t{256} << 10) - 1)},
      {true, pattern(std::size_t{256} << 10)},
      {true, pattern((std::size_t{256} << 10) + 1)},
      {true, pattern((std::size_t{5} << 20) + 7)},
      {false, accented},
  };
  // Everything is sent before anything is read, so a send may have to wait up to 5 s for room.
  // Sending a copy keeps `cases` for the comparisons.
  for (const auto& m : cases) ASSERT_TRUE(client->send(Message(m), 5s));
  for (const auto& m : cases) {
    auto got = next_message(*peer);
    ASSERT_TRUE(got && *got) << m.data.size();
    EXPECT_EQ((*got)->binary, m.binary);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of data.
    EXPECT_TRUE((*got)->data == m.data) << m.data.size() << " bytes sent, " << (*got)->data.size() << " arrived";
    ASSERT_TRUE(peer->send(std::move(**got), 5s));
  }
  for (const auto& m : cases) {
    auto got = next_message(*client);
    ASSERT_TRUE(got && *got) << m.data.size();
    EXPECT_TRUE((*got)->data == m.data) << m.data.size();
  }
}

TEST(WebSocket, HeadersThatWouldBreakTheHandshakeAreRefusedBeforeConnecting) {
  // A line break in a value would start a header line of its own, and neither a zero byte in a
  // value nor a blank or empty name is valid HTTP. The last two names belong to the handshake
  // itself. The explicit length 3 keeps the zero byte in the string.
  const Headers cases[] = {
      {{"X-Bad", "a\r\nX-Injected: 1"}},
      {{"X-Bad", std::string("a\0b", 3)}},
      {{"Bad Name", "v"}},
      {{"", "v"}},
      {{"Sec-WebSocket-Key", "x"}},
      {{"host", "elsewhere"}},
  };
  AcceptingServer server;
  for (const auto& headers : cases) {
    ClientOptions options;
    options.url = server.url();
    options.headers = headers;
    auto c = connect(options);
    ASSERT_FALSE(c) << headers[0].first;
    EXPECT_EQ(c.error().kind, Error::Kind::kBadRequest) << headers[0].first;
  }
}

TEST(WebSocket, AServerCheckRefusesTheUpgradeWithItsStatus) {
  ServerOptions options;
  // A status refuses the upgrade and is what the client sees as http_status; nullopt lets the
  // request through.
  options.check = [](const UpgradeRequest& r) -> std::optional<int> {
    if (r.header("origin") != "qm://localhost") return 403;
    return std::nullopt;
  };
  AcceptingServer server(options);
  ClientOptions refused;
  refused.url = server.url();
  refused.headers = {{"Origin", "https://elsewhere.test"}};
  auto c = connect(refused);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::kHandshake);
  EXPECT_EQ(c.error().http_status, 403);

  ClientOptions allowed = refused;
  allowed.headers = {{"Origin", "qm://localhost"}};
  EXPECT_TRUE(connect_to(server.url(), allowed));
}

TEST(WebSocket, ConnectFailuresSayWhy) {
  // Refused: nothing listens.
  std::uint16_t closed_port;
  {
    // Binding to port 0 yields a free port, and leaving the block closes the acceptor, so the
    // number belongs to a port that has just stopped listening.
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = a.local_endpoint().port();
  }
  ClientOptions refused;
  refused.url = "ws://127.0.0.1:" + std::to_string(closed_port) + "/";
  auto r = connect(refused);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::kConnect);

  // A listener that never answers the upgrade: the deadline ends the attempt.
  asio::io_context io;
  // The system completes the TCP connection from the backlog although accept() is not called, so
  // the client gets past connecting and waits for the upgrade's answer.
  tcp::acceptor silent(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ClientOptions slow;
  slow.url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/";
  slow.connect_timeout = 200ms;
  auto t = connect(slow);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, Error::Kind::kTimeout);

  // The same listener, cancelled by the caller instead.
  slow.connect_timeout = 60s;
  std::stop_source stop;
  // The 50 ms let connect() get under way first, and the 60 s limit leaves the stop request as
  // what ends it. The thread is declared after `stop`, so it is joined before that goes away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  auto x = connect(slow, stop.get_token());
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().kind, Error::Kind::kCancelled);
}

TEST(WebSocket, ServerListensOnLoopbackOnly) {
  for (const char* address : {"0.0.0.0", "::", "192.0.2.1", "not an address"}) {
    ServerOptions options;
    options.address = address;
    auto s = Server::listen(options, [](std::unique_ptr<Connection>, UpgradeRequest) {});
    ASSERT_FALSE(s) << address;
    // Wildcards, a foreign address and plain nonsense count alike as a wrong option, not as a
    // failed bind.
    EXPECT_EQ(s.error().kind, Error::Kind::kBadRequest);
  }
}

TEST(WebSocket, AClientThatNeverUpgradesIsCutByTheServer) {
  ServerOptions options;
  options.handshake_timeout = 200ms;
  AcceptingServer server(options);
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  char byte;
  beast::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);  // blocks until the server hangs up
  // The read has no limit of its own, so it is the server's 200 ms handshake time-out that ends
  // it. eof means an orderly hang-up; a reset would give another error.
  EXPECT_EQ(ec, asio::error::eof);
}

// `code` is what the closing end passes and `seen_code` what the other end reports. They differ
// when no code is passed: the close frame is then empty and the receiver reports kCloseNoStatus in
// its place.
struct CloseCase {
  std::optional<std::uint16_t> code;
  std::string reason;
  std::uint16_t seen_code;
};

TEST(WebSocket, CloseCodesAndReasonsReachThePeerBothWays) {
  const CloseCase cases[] = {
      {1000, "", 1000},
      {1001, "going away", 1001},
      {4000, "the session is over", 4000},
      {std::nullopt, "", kCloseNoStatus},
  };
  AcceptingServer server;
  for (bool client_closes : {true, false}) {
    // A close ends its connection, so every row gets a fresh one, eight in all from the same
    // server.
    for (const auto& c : cases) {
      auto client = connect_to(server.url());
      ASSERT_TRUE(client);
      auto peer = server.next().first;
      ASSERT_TRUE(peer);
      Connection& closer = client_closes ? *client : *peer;
      Connection& other = client_closes ? *peer : *client;
      ASSERT_TRUE(closer.send(text("last words")));
      closer.close(c.code, c.reason);
      EXPECT_FALSE(closer.open());
      // What was sent before the close arrives first, then the close.
      auto last = next_message(other);
      ASSERT_TRUE(last && *last);
      EXPECT_EQ((*last)->data, "last words");
      auto end = next_message(other);
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error().kind, Error::Kind::kClosed);
      EXPECT_EQ(end.error().close_code, c.seen_code);
      EXPECT_EQ(end.error().close_reason, c.reason);
      // The closer's own end carries the peer's echo, and sending afterwards gives the end.
      auto own = closer.receive(0ms);
      ASSERT_FALSE(own);
      EXPECT_EQ(own.error().kind, Error::Kind::kClosed);
      EXPECT_FALSE(closer.send(text("too late")));
      EXPECT_FALSE(other.open());
    }
  }
}

TEST(WebSocket, DroppingAConnectionClosesItAsGoingAway) {
  AcceptingServer server;
  auto client = connect_to(server.url());
  ASSERT_TRUE(client);
  auto peer = server.next().first;
  ASSERT_TRUE(peer);
  // Destroys the server's end without a call to close(); the client must still get a proper close
  // frame.
  peer.reset();
  auto end = next_message(*client);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind, Error::Kind::kClosed);
  EXPECT_EQ(end.error().close_code, kCloseGoingAway);
}

TEST(WebSocket, APeerThatVanishesWithoutACloseFrameEndsAsAbnormal) {
  // Sends one message and then closes the TCP socket beneath the WebSocket layer, so no close
  // frame goes out.
  RawPeer peer([](auto& stream) {
    stream.write(boost::asio::buffer(std::string("bye")));
    stream.next_layer().close();
  });
  auto client = connect_to(peer.url());
  ASSERT_TRUE(client);
  auto got = next_message(*client);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->data, "bye");
  auto end = next_message(*client);
  ASSERT_FALSE(end);
  // kEnded tells a broken connection from kClosed, which reports a close frame; the code is filled
  // in locally, as none arrived.
  EXPECT_EQ(end.error().kind, Error::Kind::kEnded);
  EXPECT_EQ(end.error().close_code, kCloseAbnormal);
}

TEST(WebSocket, AMessagePastTheSizeCapEndsTheConnectionWith1009EitherSide) {
  constexpr std::size_t kCap = 1024;
  // The cap is set on one end and the sender keeps its defaults, so the 1025-byte message does go
  // out and it is the receiver that refuses it.
  for (bool client_limited : {true, false}) {
    ServerOptions server_options;
    ClientOptions client_options;
    (client_limited ? client_options.limits : server_options.limits).max_message_bytes = kCap;
    AcceptingServer server(server_options);
    auto client = connect_to(server.url(), client_options);
    ASSERT_TRUE(client);
    auto peer = server.next().first;
    ASSERT_TRUE(peer);
    Connection& sender = client_limited ? *peer : *client;
    Connection& limited = client_limited ? *client : *peer;

    ASSERT_TRUE(sender.send(Message{true, std::string(kCap, 'a')}));  // exactly the cap
    ASSERT_TRUE(sender.send(Message{true, std::string(kCap + 1, 'b')}));
    auto fits = next_message(limited);
    ASSERT_TRUE(fits && *fits);
    EXPECT_EQ((*fits)->data.size(), kCap);
    auto end = next_message(limited);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, Error::Kind::kTooLarge);
    EXPECT_EQ(end.error().close_code, kCloseTooBig);
    // The sender hears 1009, unless the refused message's unread bytes made the limited side's
    // hang-up a TCP reset that overtook the close frame: then it sees the connection break.
    auto told = next_message(sender);
    ASSERT_FALSE(told);
    if (told.error().kind == Error::Kind::kClosed) {
      EXPECT_EQ(told.error().close_code, kCloseTooBig);
    } else {
      EXPECT_EQ(told.error().kind, Error::Kind::kEnded) << told.error().message;
    }
  }
}

TEST(WebSocket, AHugeFrameHeaderFromARawPeerIsRefusedWithoutBuffering) {
  // A frame that announces 1 GiB: the reader refuses it from the header alone.
  RawPeer peer([](auto& stream) {
    // 0x82 is a final binary frame and 0x7f an unmasked one whose length follows in eight bytes,
    // highest first. The fifth of them is 0x40, which gives 0x40000000 = 1073741824 bytes. The
    // list form keeps the zero bytes that would cut a string literal short.
    std::string header = {'\x82', '\x7f', 0, 0, 0, 0, 0x40, 0, 0, 0};
    beast::error_code ec;
    asio::write(stream.next_layer(), asio::buffer(header), ec);
    char bytes[256];
    stream.next_layer().read_some(asio::buffer(bytes), ec);  // the client's close frame, then hang up
  });
  ClientOptions options;
  options.limits.max_message_bytes = 1 << 20;
  auto client = connect_to(peer.url(), options);
  ASSERT_TRUE(client);
  auto end = next_message(*client);
  ASSERT_FALSE(end);
  // No payload byte was sent, so the verdict cannot come from counting what arrived.
  EXPECT_EQ(end.error().kind, Error::Kind::kTooLarge);
}

TEST(WebSocket, IdleTimeOutCutsASilentPeerUnlessPingsKeepALivePeerUp) {
  // No pings: a peer that sends nothing is cut.
  {
    AcceptingServer server;
    ClientOptions options;
    options.limits.idle_timeout = 200ms;
    auto client = connect_to(server.url(), options);
    ASSERT_TRUE(client);
    // Held although it is not used: dropping it would close the connection as going away, and the
    // client would report kClosed instead of kIdle.
    auto peer = server.next().first;
    auto end = next_message(*client);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, Error::Kind::kIdle);
    EXPECT_EQ(end.error().close_code, kCloseAbnormal);
  }
  // Pings: a peer that reads (and so answers them) keeps the connection through several idle
  // periods, and a message sent after that still arrives.
  {
    AcceptingServer server;
    ClientOptions options;
    options.limits.idle_timeout = 1s;
    options.limits.keep_alive_pings = true;
    auto client = connect_to(server.url(), options);
    ASSERT_TRUE(client);
    auto peer = server.next().first;
    ASSERT_TRUE(peer);
    // 3500 ms covers three whole idle periods of 1 s in which no message passes, so the pongs
    // alone keep the connection up. An empty value is the wanted result.
    auto quiet = client->receive(3500ms);
    ASSERT_TRUE(quiet) << quiet.error().message;
    EXPECT_FALSE(*quiet);
    ASSERT_TRUE(peer->send(text("still here")));
    auto got = next_message(*client);
    ASSERT_TRUE(got && *got);
  }
  // Pings: a stuck peer (it upgraded and then reads nothing, so no pong comes) is cut.
  {
    std::atomic<bool> release{false};
    RawPeer stuck([&](auto&) {
      while (!release) std::this_thread::sleep_for(10ms);
    });
    ClientOptions options;
    options.limits.idle_timeout = 200ms;
    options.limits.keep_alive_pings = true;
    auto client = connect_to(stuck.url(), options);
    ASSERT_TRUE(client);
    auto end = next_message(*client);
    // Set before the assertions below: a failed one returns at once, and the destructor of `stuck`
    // would then wait for a callback that is still looping.
    release = true;
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, Error::Kind::kIdle);
  }
}

TEST(WebSocket, AFullSendQueueRefusesTheMessageAndLosesNothingQueued) {
  // The client takes nothing for a while: its receive queue fills, it stops reading, the
  // socket buffers fill and the server's send queue fills up.
  ServerOptions server_options;
  server_options.limits.send_queue = 2;
  AcceptingServer server(server_options);
  ClientOptions options;
  options.limits.receive_queue = 1;
  // Leaves room for the 1 MiB body and its number, so the size cap plays no part.
  options.limits.max_message_bytes = 2 << 20;
  auto client = connect_to(server.url(), options);
  ASSERT_TRUE(client);
  auto peer = server.next().first;
  ASSERT_TRUE(peer);

  const std::string body(1 << 20, 'x');
  int queued = 0;
  std::optional<Error> refused;
  // This send does not wait, so a full queue shows as a refusal at once. The bound of 400 ends the
  // test if back-pressure never sets in, and the number in front of each body lets the reading
  // loop notice a lost or reordered message.
  for (int i = 0; i < 400 && !refused; ++i) {
    auto sent = peer->send(Message{true, std::to_string(i) + ":" + body});
    if (sent) ++queued;
    else refused = sent.error();
  }
  ASSERT_TRUE(refused) << "400 MiB went out without back-pressure";
  EXPECT_EQ(refused->kind, Error::Kind::kQueueFull);
  EXPECT_TRUE(peer->open());

  for (int i = 0; i < queued; ++i) {
    auto got = next_message(*client);
    ASSERT_TRUE(got && *got) << i;
    EXPECT_TRUE((*got)->data.starts_with(std::to_string(i) + ":")) << i;
    // The extra 1 is the colon: message 12 has 1048576 + 2 + 1 bytes.
    EXPECT_EQ((*got)->data.size(), body.size() + std::to_string(i).size() + 1);
  }
  // Room again once the client reads: a send that waits gets through.
  ASSERT_TRUE(peer->send(text("after"), 20s));
  auto after = next_message(*client);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->data, "after");
}

TEST(WebSocket, ASendWaitingForRoomEndsWhenStopped) {
  ServerOptions server_options;
  server_options.limits.send_queue = 1;
  server_options.limits.close_timeout = 200ms;  // neither side reads what the other sent
  AcceptingServer server(server_options);
  ClientOptions options;
  options.limits.receive_queue = 1;
  options.limits.close_timeout = 200ms;
  options.limits.max_message_bytes = 2 << 20;
  auto client = connect_to(server.url(), options);
  ASSERT_TRUE(client);
  auto peer = server.next().first;
  ASSERT_TRUE(peer);
  const std::string body(1 << 20, 'x');
  // Filled once no room came for a while: the client reads nothing, so none will come.
  for (int i = 0; i < 400; ++i) {
    // With room for one message the queue can be full for a moment while the socket still takes
    // data, so a refusal without a wait would not prove that it is stuck.
    if (!peer->send(Message{true, body}, 300ms)) break;
  }
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // The queue is full by now, so this send blocks. It must end through the stop request after
  // about 50 ms and report kCancelled, not a full queue.
  auto sent = peer->send(Message{true, body}, 60s, stop.get_token());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Error::Kind::kCancelled);
}

}  // namespace
}  // namespace quillmere::websocket
