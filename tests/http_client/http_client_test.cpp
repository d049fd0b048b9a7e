// The HTTP client against the loopback server: answers and statuses, the faults a peer can
// produce, time-outs, streaming pull reads, cancellation, redirects, HTTPS and redaction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http_client/http_client.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::http_client {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using Clock = std::chrono::steady_clock;

// The limits are staggered: idle (5 s) is below total (10 s), so a silent peer runs into the idle
// limit first unless a test changes one of them. Tests that look at a particular limit lower just
// that one.
Request get(const std::string& url) {
  Request r;
  r.url = url;
  r.connect_timeout = 2s;
  r.total_timeout = 10s;
  r.idle_timeout = 5s;
  return r;
}

TEST(HttpClient, SendsTheRequestAndReadsTheAnswer) {
  // The body goes into the JSON unescaped, so a request body used here must hold no quote or
  // backslash. The 201 is given to POST alone, which makes the status below a second proof of the
  // method.
  LoopbackHttpServer server([](const RecordedRequest& r) {
    return Reply::json(r.method == "POST" ? 201 : 200, R"({"echo":")" + r.body + "\"}").with_header("X-Trace", "t1");
  });
  Request post = get(server.base_url() + "/v1/chat/completions?x=1");
  post.method = "POST";
  post.body = "hello";
  post.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}};
  auto r = perform(post);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"echo":"hello"})");
  // The server sends X-Trace and the test asks for x-trace, so the lookup must ignore case.
  EXPECT_EQ(r->header("x-trace"), "t1");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v1/chat/completions?x=1");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // libcurl can add an Expect header to a POST by itself and hold the body back for an interim
  // answer. The client must send none.
  EXPECT_FALSE(seen[0].header("expect"));
}

TEST(HttpClient, StatusCodesAreAnswersAndRedirectsAreNotFollowed) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    // This must come before the next line, where std::stoi would throw on "moved". A numeric
    // target is its own status: "/429" loses its slash and answers 429.
    if (r.target == "/moved") return Reply::json(302, "{}").with_header("Location", "/elsewhere");
    return Reply::json(std::stoi(r.target.substr(1)), "{}").with_header("Retry-After", "7");
  });
  for (int status : {400, 401, 408, 425, 429, 500, 503}) {
    auto r = perform(get(server.base_url() + "/" + std::to_string(status)));
    ASSERT_TRUE(r) << status;
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->header("retry-after"), "7");
  }
  auto moved = perform(get(server.base_url() + "/moved"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 302);
  // Seven statuses and one redirect make eight requests. A retry of a 429 or 503, or a hop to
  // /elsewhere, would raise the count.
  EXPECT_EQ(server.requests().size(), 8u);
}

TEST(HttpClient, PeerFaultsBecomeErrors) {
  struct Case {
    Reply::Fault fault;
    Error::Kind kind;
  };
  for (const Case& c : std::vector<Case>{{Reply::Fault::kCloseBeforeStatus, Error::Kind::kTransport},
                                         {Reply::Fault::kCloseAfterHeaders, Error::Kind::kTransport},
                                         {Reply::Fault::kCloseMidBody, Error::Kind::kTransport}}) {
    // Each fault gets a server of its own. The handler holds the loop's case by reference, which
    // is sound because the server is destroyed at the end of the same pass.
    LoopbackHttpServer server([&](const RecordedRequest&) {
      Reply r = Reply::json(200, R"({"partial":)");
      r.fault = c.fault;
      return r;
    });
    auto r = perform(get(server.base_url() + "/"));
    ASSERT_FALSE(r) << static_cast<int>(c.fault);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
  }
  // Nothing listens on this port, so the failure comes before a connection exists. That is what
  // separates kConnect from the kTransport of the cases above.
  auto refused = perform(get("http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::kConnect);
}

TEST(HttpClient, AStalledPeerTimesOut) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    Reply reply = Reply::json(200, "{}");
    // The target picks the stall: "/before" gets no status at all, while any other target gets its
    // headers and then silence.
    reply.fault = r.target == "/before" ? Reply::Fault::kStallBeforeStatus : Reply::Fault::kStallAfterHeaders;
    return reply;
  });
  Request idle = get(server.base_url() + "/after");
  // One second is well under the 10 s total, so only the idle limit can end this transfer first
  // and the kind must be kIdle.
  idle.idle_timeout = 1s;
  auto r = perform(idle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::kIdle) << r.error().message;
  Request overall = get(server.base_url() + "/before");
  // Now the total is the shortest, below the 2 s for connecting and the 5 s of idling, so the same
  // silence must be reported as kTimeout.
  overall.total_timeout = 800ms;
  auto t = perform(overall);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, Error::Kind::kTimeout) << t.error().message;
}

TEST(HttpClient, StreamsArriveInTimedPiecesAndAQuietWaitIsNoFailure) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    return Reply::sse({R"({"n":1})", R"({"n":2})", "[DONE]"}, 300ms);
  });
  auto stream = open_stream(get(server.base_url() + "/sse"));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->status(), 200);
  EXPECT_EQ((*stream)->header("content-type"), "text/event-stream");
  std::string body;
  int quiet = 0;
  for (;;) {
    // Reads wait 50 ms while the pieces are 300 ms apart, so several reads in a row find nothing.
    // Such a read succeeds with no_data_yet set; an error here would mean that a quiet moment was
    // taken for a failure.
    auto c = (*stream)->read(50ms);
    ASSERT_TRUE(c) << c.error().message;
    // The loop leaves before appending, so bytes delivered together with the end mark would be
    // lost and the comparison below would fail.
    if (c->end) break;
    if (c->no_data_yet) ++quiet;
    body += c->bytes;
  }
  // The joined text is compared, not the single reads, since an event may be split over reads or
  // share one with another.
  EXPECT_EQ(body, "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n");
  EXPECT_GT(quiet, 0);
}

// A whole answer longer than the request's limit ends with kTooLarge and no body, whether it is
// waited for whole or read to the end from a stream; one at the limit is read. The program's
// own limit holds when the request names none.
TEST(HttpClient, AWholeAnswerBeyondItsLimitIsRefused) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    // The target carries the body size: "/1001" asks for 1001 bytes, sent as pieces of 500 and
    // 501. An odd size turns chunked framing off, an even one turns it on, so 1000 and 1001 also
    // differ in framing.
    const std::size_t n = std::stoul(r.target.substr(1));
    Reply reply = Reply::json(200, "");
    reply.pieces = {{0ms, std::string(n / 2, 'a')}, {0ms, std::string(n - n / 2, 'b')}};
    reply.chunked = n % 2 == 0;  // both framings
    return reply;
  });
  struct Case {
    std::size_t body;
    std::size_t limit;
    bool refused;
  };
  const Case cases[] = {{1000, 1000, false}, {1001, 1000, true}, {200'000, 1000, true},
                        {kDefaultMaxBodyBytes + 10, kDefaultMaxBodyBytes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body) + " bytes under a limit of " + std::to_string(c.limit));
    Request r = get(server.base_url() + "/" + std::to_string(c.body));
    // For the last case the field stays unset, so it is the program's own limit that must refuse
    // the body.
    if (c.limit != kDefaultMaxBodyBytes) r.max_body_bytes = c.limit;
    // Both ways of reading are brought into one shape, so that the same checks judge them. The
    // error is a default one when the read succeeded.
    struct Got {
      const char* how;
      bool ok;
      std::size_t bytes;
      Error error;
    };
    std::vector<Got> got;
    auto whole = perform(r);
    got.push_back({"waited for whole", whole.has_value(), whole ? whole->body.size() : 0, whole ? Error{} : whole.error()});
    auto stream = open_stream(r);
    // Opening must succeed even for a body that is too large; the refusal belongs to the read that
    // passes the limit.
    ASSERT_TRUE(stream) << stream.error().message;
    auto read = (*stream)->read_all();
    got.push_back({"read from a stream", read.has_value(), read ? read->size() : 0, read ? Error{} : read.error()});
    for (const Got& g : got) {
      if (c.refused) {
        ASSERT_FALSE(g.ok) << g.how << ": read " << g.bytes << " bytes";
        EXPECT_EQ(g.error.kind, Error::Kind::kTooLarge) << g.how;
        EXPECT_TRUE(g.error.message.starts_with("the answer is larger than ")) << g.how << ": " << g.error.message;
      } else {
        ASSERT_TRUE(g.ok) << g.how << ": " << g.error.message;
        EXPECT_EQ(g.bytes, c.body) << g.how;
      }
    }
  }
}

TEST(HttpClient, CancellationIsNoticedQuicklyAndClosesTheConnection) {
  LoopbackHttpServer server([](const RecordedRequest&) {
    Reply r = Reply::json(200, "{}");
    r.fault = Reply::Fault::kStallAfterHeaders;
    return r;
  });
  // A blocking call.
  std::stop_source stop;
  // Written by the cancelling thread and read by the test's, hence atomic; it holds the clock's
  // raw tick count, from which a time point is rebuilt below.
  std::atomic<Clock::rep> stopped_at{0};
  std::thread canceller([&] {
    // Waiting for the request makes sure the stop hits a transfer under way rather than one not
    // yet started. The time is stored before the stop is requested, so the measured delay covers
    // the whole reaction.
    server.wait_for_requests(1, 5s);
    std::this_thread::sleep_for(100ms);
    stopped_at = Clock::now().time_since_epoch().count();
    stop.request_stop();
  });
  auto r = perform(get(server.base_url() + "/"), stop.get_token());
  // Taken before the join, so that waiting for the thread does not count as the client's delay.
  const auto returned = Clock::now();
  // The join precedes the assertions because a failed ASSERT returns at once, and destroying a
  // thread still joinable ends the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::kCancelled);
  // The bound lies far below the 5 s idle limit, so a transfer that merely timed out could not
  // pass.
  EXPECT_LT(returned - Clock::time_point(Clock::duration(stopped_at.load())), 250ms);
  EXPECT_TRUE(server.wait_for_client_disconnects(1, 2s));

  // A stream read.
  auto stream = open_stream(get(server.base_url() + "/"));
  ASSERT_TRUE(stream);
  // A stop source stays stopped once asked, so the second part needs a fresh one.
  std::stop_source stop2;
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    stopped_at = Clock::now().time_since_epoch().count();
    stop2.request_stop();
  });
  // The read may wait up to 10 s, so only a wake-up by the token can bring it back within the
  // bound below.
  auto c = (*stream)->read(10s, stop2.get_token());
  const auto read_returned = Clock::now();
  later.join();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, Error::Kind::kCancelled);
  EXPECT_LT(read_returned - Clock::time_point(Clock::duration(stopped_at.load())), 250ms);
  // The count runs over the server's whole life: the first call's disconnect is one, this stream's
  // is two. The stream object still exists here, so the cancelled read itself must have closed the
  // connection.
  EXPECT_TRUE(server.wait_for_client_disconnects(2, 2s));
}

TEST(HttpClient, HttpsIsVerified) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::json(200, R"({"tls":true})"); },
                            LoopbackHttpServer::Tls::kSelfSigned);
  // The system store does not know the test's certificate.
  auto untrusted = perform(get(server.base_url() + "/"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Error::Kind::kTls) << untrusted.error().message;
  Request trusted = get(server.base_url() + "/");
  // The server's own certificate serves as the trust anchor. Success against the same server shows
  // that the refusal above came from missing trust and not from a broken handshake.
  trusted.ca_file = server.certificate_file().string();
  auto r = perform(trusted);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, R"({"tls":true})");
}

TEST(HttpClient, SecretsNeverAppearInErrors) {
  const std::string key = "sk-live-SECRET-0123456789";
  // The key is in both the address and a header, and the closed port forces an error, so a message
  // quoting either would give it away.
  Request r = get("http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()) +
                  "/v1beta/models/x:generateContent?key=" + key);
  r.headers = {{"Authorization", "Bearer " + key}};
  r.secrets = {key};
  auto out = perform(r);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message.find(key), std::string::npos) << out.error().message;
  EXPECT_EQ(redact("a " + key + " b " + key, {key}), "a [redacted] b [redacted]");
}

TEST(HttpClient, LoopbackIsReachedDirectlyWhateverTheProxy) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::json(200, "{}"); });
  // The proxy address leads to a closed port, so a request sent through it would fail to connect.
  // With no_proxy given no value, the environment cannot be what exempts loopback.
  quillmere::testing::ScopedEnv proxy("http_proxy",
                                      "http://127.0.0.1:" + std::to_string(quillmere::testing::closed_loopback_port()));
  quillmere::testing::ScopedEnv no_proxy("no_proxy", std::nullopt);
  auto r = perform(get(server.base_url() + "/"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace quillmere::http_client
