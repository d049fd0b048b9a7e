// Fetches of outside content: which addresses count as public, the refusal of every other one
// (on the first connection and on each redirect hop, also when another request left a connection
// to it open), followed redirects with the final address reported, and compressed answers whose
// decoded bytes are counted against the limit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "http_client/http_client.h"
#include "http_client/public_address.h"
#include "support/brotli_bytes.h"
#include "support/loopback_http.h"
#include "support/zstd_bytes.h"

namespace quillmere::http_client {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::brotli;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using quillmere::testing::zstd;

// Loopback counts as public while a test holds this, so the tests' own servers can answer.
struct LoopbackAllowed {
  explicit LoopbackAllowed(bool allow = true) { allow_loopback_for_tests(allow); }
  ~LoopbackAllowed() { allow_loopback_for_tests(false); }
};

// A loopback server on this port stands in for a server on the internet while a test holds this.
struct PublicStandIn {
  explicit PublicStandIn(std::uint16_t port) { count_loopback_port_as_public_for_tests(port); }
  ~PublicStandIn() { count_loopback_port_as_public_for_tests(0); }
};

Request outside_get(const std::string& url, int redirects = 5) {
  Request r;
  r.url = url;
  r.connect_timeout = 2s;
  r.total_timeout = 10s;
  r.idle_timeout = 5s;
  r.public_only = true;
  r.max_redirects = redirects;
  r.decode_compressed = true;
  return r;
}

Reply text(int status, std::string body) {
  Reply r = Reply::json(status, std::move(body));
  r.headers = {{"Content-Type", "text/plain"}};
  return r;
}

Reply redirect(const std::string& to) { return text(302, "").with_header("Location", to); }

// The reply with its connection left open for the client's next request.
Reply kept_open(Reply reply) {
  reply.keep_alive = true;
  return reply;
}

TEST(PublicAddress, EachKindOfAddressIsJudged) {
  struct Case {
    const char* address;
    const char* reason;  // nullptr: public
  };
  const std::vector<Case> cases = {
      {"93.184.216.34", nullptr},
      {"8.8.8.8", nullptr},
      {"2606:4700::1111", nullptr},
      {"[2a00:1450::1]", nullptr},
      {"127.0.0.1", "loopback"},
      {"127.255.1.2", "loopback"},
      {"::1", "loopback"},
      {"[::1]", "loopback"},
      {"10.1.2.3", "private"},
      {"172.16.0.1", "private"},
      {"172.31.255.255", "private"},
      {"172.32.0.1", nullptr},
      {"192.168.1.1", "private"},
      {"169.254.169.254", "link-local"},
      {"100.64.0.1", "shared"},
      {"100.127.255.255", "shared"},
      {"100.128.0.1", nullptr},
      {"0.0.0.0", "unspecified"},
      {"::", "unspecified"},
      {"224.0.0.1", "multicast"},
      {"255.255.255.255", "reserved"},
      {"192.0.2.5", "documentation"},
      {"198.18.0.1", "benchmarking"},
      {"fc00::1", "unique-local"},
      {"fd12:3456::1", "unique-local"},
      {"fe80::1", "link-local"},
      {"fe80::1%eth0", "link-local"},
      {"ff02::1", "multicast"},
      {"2001:db8::1", "documentation"},
      {"::ffff:127.0.0.1", "IPv4-mapped"},
      {"::ffff:8.8.8.8", "IPv4-mapped"},
      {"::127.0.0.1", "IPv4-compatible"},
      {"64:ff9b::a00:1", "private"},  // NAT64 of 10.0.0.1
      {"64:ff9b::808:808", nullptr},  // NAT64 of 8.8.8.8
      {"2002:a9fe:a9fe::1", "link-local"},  // 6to4 of 169.254.169.254
      {"example.com", "not an address"},
      {"", "not an address"},
  };
  for (const Case& c : cases) {
    const auto reason = non_public_reason(c.address);
    if (c.reason == nullptr) {
      EXPECT_FALSE(reason) << c.address << " " << *reason;
    } else {
      EXPECT_EQ(reason.value_or("(public)"), c.reason) << c.address;
    }
  }
}

TEST(PublicAddress, TheTestAllowanceOpensLoopbackOnly) {
  LoopbackAllowed allowed;
  EXPECT_FALSE(non_public_reason("127.0.0.1"));
  EXPECT_FALSE(non_public_reason("::1"));
  for (const char* still_refused : {"10.0.0.1", "169.254.169.254", "::ffff:127.0.0.1", "fd00::1", "0.0.0.0"})
    EXPECT_TRUE(non_public_reason(still_refused)) << still_refused;
}

TEST(PublicFetch, ALoopbackServerIsRefusedBeforeAnyRequest) {
  LoopbackHttpServer server([](const RecordedRequest&) { return text(200, "secret of a local service"); });
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {server.base_url() + "/", "http://localhost:" + port + "/",
                                "http://[::ffff:127.0.0.1]:" + port + "/", "http://2130706433:" + port + "/"}) {
    auto r = perform(outside_get(url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, Error::Kind::kNotPublic) << url << ": " << r.error().message;
    EXPECT_NE(r.error().message.find("is not public"), std::string::npos) << r.error().message;
    auto s = open_stream(outside_get(url));
    ASSERT_FALSE(s) << url;
    EXPECT_EQ(s.error().kind, Error::Kind::kNotPublic) << url;
  }
  EXPECT_TRUE(server.requests().empty());
  // The same request without the guard reaches it: the refusal is the guard's.
  Request plain = outside_get(server.base_url() + "/");
  plain.public_only = false;
  EXPECT_TRUE(perform(plain));
}

TEST(PublicFetch, RedirectsAreFollowedAndTheFinalAddressReported) {
  LoopbackAllowed allowed;
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/a") return redirect("/b");
    if (r.target == "/b") return text(301, "moved").with_header("Location", "/c?x=1");
    return text(200, "landed at " + r.target);
  });
  auto r = perform(outside_get(server.base_url() + "/a"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "landed at /c?x=1");
  EXPECT_EQ(r->final_url, server.base_url() + "/c?x=1");
  EXPECT_EQ(r->final_address, "127.0.0.1");
  EXPECT_EQ(r->header("content-type"), "text/plain");

  // A stream gives the final hop's status and headers, not the first 3xx.
  auto s = open_stream(outside_get(server.base_url() + "/a"));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ((*s)->status(), 200);
  EXPECT_EQ((*s)->final_url(), server.base_url() + "/c?x=1");
  EXPECT_EQ((*s)->final_address(), "127.0.0.1");
  EXPECT_FALSE((*s)->header("location"));
  auto body = (*s)->read_all();
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "landed at /c?x=1");

  // Without redirects allowed, the 3xx is the answer.
  auto unfollowed = perform(outside_get(server.base_url() + "/a", 0));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
}

TEST(PublicFetch, RedirectsAreLimitedAndEachHopIsChecked) {
  LoopbackAllowed allowed;
  std::string self;
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    if (r.target.starts_with("/loop/")) return redirect("/loop/" + std::to_string(std::stoi(r.target.substr(6)) + 1));
    if (r.target == "/to-metadata") return redirect("http://169.254.169.254/latest/meta-data/");
    if (r.target == "/to-lan") return redirect("http://192.168.1.1/admin");
    if (r.target == "/to-mapped") return redirect("http://[::ffff:127.0.0.1]:" + self + "/x");
    if (r.target == "/to-file") return redirect("file:///etc/passwd");
    return text(200, "ok");
  });
  self = std::to_string(server.port());

  auto looping = perform(outside_get(server.base_url() + "/loop/0", 3));
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().kind, Error::Kind::kTransport);
  EXPECT_EQ(looping.error().message, "too many redirects (more than 3)");
  EXPECT_EQ(server.requests().size(), 4u);  // the first request and three hops

  struct Case {
    const char* path;
    Error::Kind kind;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{{"/to-metadata", Error::Kind::kNotPublic, "169.254.169.254 is not public (link-local)"},
                                         {"/to-lan", Error::Kind::kNotPublic, "192.168.1.1 is not public (private)"},
                                         {"/to-mapped", Error::Kind::kNotPublic, "(IPv4-mapped)"},
                                         {"/to-file", Error::Kind::kTransport, ""}}) {
    auto r = perform(outside_get(server.base_url() + c.path));
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind, c.kind) << c.path << ": " << r.error().message;
    EXPECT_NE(r.error().message.find(c.says), std::string::npos) << r.error().message;
  }
}

TEST(PublicFetch, AConnectionThatAnUnguardedRequestLeftOpenIsNeverUsed) {
  // A local service (a model server, a search host in the settings) that keeps its connections
  // open, and a server on the internet that sends the fetch on to it.
  LoopbackHttpServer local([](const RecordedRequest& r) { return kept_open(text(200, "answer to " + r.target)); });
  LoopbackHttpServer outside(
      [&](const RecordedRequest&) { return kept_open(redirect(local.base_url() + "/v1/models")); });
  PublicStandIn stand_in(outside.port());

  // The program's own unguarded requests to the local service, as a whole answer (a search) and
  // as a stream read to its end (a chat turn): each leaves its connection in the shared pool.
  auto unguarded = [&](bool streamed) {
    Request plain = outside_get(local.base_url() + "/v1/chat/completions", 0);
    plain.public_only = false;
    if (!streamed) return perform(plain).has_value();
    auto stream = open_stream(plain);
    return stream && (*stream)->read_all().has_value();
  };

  struct Case {
    const char* hop;
    std::string url;
    bool streamed;
  };
  const std::vector<Case> cases = {{"first hop, after a whole answer", local.base_url() + "/v1/models", false},
                                   {"first hop, after a stream", local.base_url() + "/v1/models", true},
                                   {"redirect hop, after a whole answer", outside.base_url() + "/moved", false},
                                   {"redirect hop, after a stream", outside.base_url() + "/moved", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hop);
    ASSERT_TRUE(unguarded(c.streamed));
    const std::string refusal = "the address 127.0.0.1 is not public (loopback)";
    auto whole = perform(outside_get(c.url));
    EXPECT_EQ(whole ? "answered: " + whole->body : whole.error().message, refusal);
    EXPECT_TRUE(!whole && whole.error().kind == Error::Kind::kNotPublic);
    auto stream = open_stream(outside_get(c.url));
    EXPECT_EQ(stream ? "answered: " + std::to_string((*stream)->status()) : stream.error().message, refusal);
    EXPECT_TRUE(!stream && stream.error().kind == Error::Kind::kNotPublic);
  }
  // The service saw the unguarded requests only, all over the one connection the pool kept (so
  // the guarded ones had an open connection to take, and took none).
  EXPECT_EQ(local.requests().size(), cases.size());
  EXPECT_EQ(local.connections(), 1u);
}

TEST(PublicFetch, CompressedAnswersAreDecodedAndTheDecodedBytesCounted) {
  LoopbackAllowed allowed;
  const std::string small(1000, 'a');
  struct Encoded {
    const char* path;
    const char* encoding;
    std::string bytes;
    std::size_t limit = 0;  // of a bomb, with the words of its refusal
    const char* refusal = "";
  };
  // Small on the wire, far larger decoded. The 100 MiB ones expand from one network read past
  // what libcurl holds for a paused transfer, while a reader that is allowed 10 MiB is still
  // reading.
  const std::vector<Encoded> bombs = {
      {"/br-bomb", "br", brotli(std::string(8u << 20, '\0')), 1u << 20, "the answer is larger than 1 MiB"},
      {"/br-big-bomb", "br", brotli(std::string(100u << 20, '\0'), 1), 10u << 20, "the answer is larger than 10 MiB"},
      {"/zstd-bomb", "zstd", zstd(std::string(100u << 20, '\0')), 10u << 20, "the answer is larger than 10 MiB"},
  };
  for (const Encoded& b : bombs) ASSERT_LT(b.bytes.size(), 32u << 10) << b.path;
  std::vector<Encoded> answers = {{"/small-br", "br", brotli(small)}, {"/small-zstd", "zstd", zstd(small)}};
  answers.insert(answers.end(), bombs.begin(), bombs.end());
  LoopbackHttpServer server([&](const RecordedRequest& r) {
    for (const Encoded& a : answers)
      if (r.target == a.path) return text(200, a.bytes).with_header("Content-Encoding", a.encoding);
    return text(404, "");
  });

  for (const char* path : {"/small-br", "/small-zstd"}) {
    Request ok = outside_get(server.base_url() + path);
    ok.max_body_bytes = 4096;
    auto r = perform(ok);
    ASSERT_TRUE(r) << path << ": " << r.error().message;
    EXPECT_EQ(r->body, small) << path;
  }
  auto seen = server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].header("accept-encoding").value_or("").find("br") != std::string::npos);

  for (const Encoded& b : bombs) {
    SCOPED_TRACE(b.path);
    Request limited = outside_get(server.base_url() + b.path);
    limited.max_body_bytes = b.limit;
    auto whole = perform(limited);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().kind, Error::Kind::kTooLarge);
    EXPECT_EQ(whole.error().message, b.refusal);

    auto stream = open_stream(limited);
    ASSERT_TRUE(stream) << stream.error().message;
    auto all = (*stream)->read_all();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind, Error::Kind::kTooLarge);
    EXPECT_EQ(all.error().message, b.refusal);
  }
}

}  // namespace
}  // namespace quillmere::http_client
