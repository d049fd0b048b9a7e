/*
 * Runs the WebSocket client against a loopback TLS server with certificates made afresh in each
 * test. One test carries a request, a message and a close over the encrypted link; the others
 * spoil the certificate, the scheme, the trust file or the key and check the kind of error that
 * comes back from connect() or Server::listen(). The certificate maker is declared before the
 * servers, so it outlives them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "websocket/accepted.h"
#include "websocket/connection.h"
#include "websocket/test_pki.h"

namespace quillmere::websocket {
namespace {

using namespace std::chrono_literals;
using testing::AcceptingServer;
using ::testing::HasSubstr;

ServerOptions tls_server(const quillmere::testing::TestPki::Leaf& leaf) {
  ServerOptions options;
  options.certificate_file = leaf.certificate.string();
  options.key_file = leaf.key.string();
  return options;
}

TEST(WebSocketTls, ConnectsToAServerWhoseCertificateTheTestCaSignedByAddressAndByName) {
  quillmere::testing::TestPki pki;
  struct Case {
    const char* subject_alt_name;
    const char* host;
  };
  for (const auto& c : {Case{"IP:127.0.0.1", "127.0.0.1"}, Case{"DNS:localhost", "localhost"}}) {
    AcceptingServer server(tls_server(pki.leaf("server", c.subject_alt_name)));
    ClientOptions options;
    options.url = "wss://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/secure?k=v";
    // The test CA is in no system store, so without this file the check would fail, as the last
    // row of the next test shows.
    options.ca_file = pki.ca_file().string();
    options.headers = {{"xi-api-key", "secret"}};
    auto client = connect(options);
    ASSERT_TRUE(client) << c.host << ": " << client.error().message;
    auto [peer, request] = server.next();
    ASSERT_TRUE(peer);
    EXPECT_EQ(request.target, "/secure?k=v");
    EXPECT_EQ(request.header("xi-api-key"), "secret");
    ASSERT_TRUE((*client)->send(Message{false, "over tls"}));
    auto got = peer->receive(20s);
    // Two layers: the outer is false when the connection has ended, the inner is empty when the
    // wait ran out.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->data, "over tls");
    (*client)->close(4001, "done");
    auto end = peer->receive(20s);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().close_code, 4001);
    EXPECT_EQ(end.error().close_reason, "done");
  }
}

TEST(WebSocketTls, RefusesACertificateThatFailsTheCheck) {
  quillmere::testing::TestPki pki;
  struct Case {
    const char* what;
    quillmere::testing::TestPki::Leaf leaf;
    bool trust_test_ca;
  };
  // Each row has one thing wrong. The hours count from now: -48 to -24 ended a day ago, 24 to 48
  // begins tomorrow.
  const Case cases[] = {
      {"signed by a CA nobody trusts", pki.leaf("untrusted", "IP:127.0.0.1", -1, 24, true), true},
      {"for another name", pki.leaf("other-name", "DNS:other.test"), true},
      {"for another address", pki.leaf("other-ip", "IP:127.0.0.2"), true},
      {"expired", pki.leaf("expired", "IP:127.0.0.1", -48, -24), true},
      {"not yet valid", pki.leaf("future", "IP:127.0.0.1", 24, 48), true},
      {"signed by the test CA, checked against the system store", pki.leaf("system", "IP:127.0.0.1"), false},
  };
  for (const auto& c : cases) {
    AcceptingServer server(tls_server(c.leaf));
    ClientOptions options;
    options.url = server.url("wss");
    if (c.trust_test_ca) options.ca_file = pki.ca_file().string();
    auto client = connect(options);
    ASSERT_FALSE(client) << c.what;
    EXPECT_EQ(client.error().kind, Error::Kind::kTls) << c.what;
    // kTls alone also covers other TLS failures, so the message must speak of the certificate.
    EXPECT_THAT(client.error().message, HasSubstr("certificate")) << c.what << ": " << client.error().message;
  }
}

TEST(WebSocketTls, APlainClientGetsNoUpgradeFromATlsServerAndAMissingCaFileIsNamed) {
  quillmere::testing::TestPki pki;
  AcceptingServer server(tls_server(pki.leaf("server", "IP:127.0.0.1")));
  ClientOptions plain;
  plain.url = server.url("ws");
  plain.connect_timeout = 20s;
  auto c = connect(plain);
  ASSERT_FALSE(c);
  // With 20 s allowed, another kind shows that the attempt ended before the deadline, not through
  // it.
  EXPECT_NE(c.error().kind, Error::Kind::kTimeout);

  ClientOptions missing;
  missing.url = server.url("wss");
  // The directory exists and just the file is missing; the error must name it.
  missing.ca_file = (pki.ca_file().parent_path() / "absent.pem").string();
  auto m = connect(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind, Error::Kind::kTls);
  EXPECT_THAT(m.error().message, HasSubstr("absent.pem"));
}

TEST(WebSocketTls, AServerWithoutItsKeyDoesNotListen) {
  quillmere::testing::TestPki pki;
  auto leaf = pki.leaf("server", "IP:127.0.0.1");
  ServerOptions options;
  // No key path is set at first; further down the path is set but leads to no file.
  options.certificate_file = leaf.certificate.string();
  auto s = Server::listen(options, [](std::unique_ptr<Connection>, UpgradeRequest) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, Error::Kind::kTls);
  options.key_file = (leaf.key.parent_path() / "absent.key").string();
  s = Server::listen(options, [](std::unique_ptr<Connection>, UpgradeRequest) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, Error::Kind::kTls);
}

}  // namespace
}  // namespace quillmere::websocket
