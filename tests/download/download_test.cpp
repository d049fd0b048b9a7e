// Downloads against a loopback file server that speaks ranges: the checks before the move into
// place, resume after a dropped connection, and cancel through the job registry.
#include "download/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/headless_app_handle.h"
#include "crypto/digest.h"
#include "fsio/fault.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::download {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;
using Kind = DownloadError::Kind;

// Runs real downloads against an in-process server whose reply each test scripts, then checks four
// things together: the returned result, the target, the partial file beside it and the job's last
// snapshot. Bytes collect in the partial file and reach the target only once size and digest hold.
// An interrupted transfer or a failed write keeps the partial file for a later range request,
// while a refusal or a cancel removes it. The generated bodies give these tests content whose
// position can be recognised.
std::string body_of(std::size_t n) {
  std::string s(n, '\0');
  // Since 7 and 26 share no factor, the pattern passes through all 26 letters before repeating. A
  // piece joined at a wrong offset therefore changes the content unless the shift is a multiple of
  // 26.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

std::string sha_of(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

class DownloadTest : public ::testing::Test {
 protected:
  // The target lies in a "models" folder that the request only names; nothing here creates it. The
  // default limit of 1 MiB is above every body used in these tests, so a test that wants the limit
  // to act must lower it.
  DownloadRequest request_for(const LoopbackHttpServer& server, std::uint64_t limit = 1 << 20) {
    DownloadRequest r;
    r.url = server.base_url() + "/files/model.bin";
    r.target = dir_.path() / "models" / "model.bin";
    r.max_bytes = limit;
    return r;
  }
  // Must name the same target as request_for, or the checks on the partial file would look at a
  // path no download uses.
  fs::path partial() const { return partial_path_for(dir_.path() / "models" / "model.bin"); }

  // Plays the part of the caller that owns the job: download_file reports progress through it, and
  // the final state is set here from the result.
  std::expected<Downloaded, DownloadError> run(const DownloadRequest& r) {
    jobs::Job job = registry_.start("download", events_);
    auto result = download_file(r, job);
    if (result) job.succeed();
    else job.fail(result.error().message);
    // Taken after succeed or fail, so the snapshot holds the final state and error text rather
    // than the last progress step.
    last_job_ = *registry_.find(job.id());
    return result;
  }

  quillmere::testing::TempDir dir_;
  jobs::JobRegistry registry_;
  std::shared_ptr<app::HeadlessAppHandle> events_ = std::make_shared<app::HeadlessAppHandle>();
  jobs::JobSnapshot last_job_;
};

TEST_F(DownloadTest, VerifiedFileLandsAndProgressReachesTheTotal) {
  const std::string whole = body_of(300'000);
  LoopbackHttpServer server([&](const RecordedRequest& r) { return Reply::file(r, whole); });
  DownloadRequest r = request_for(server);
  r.sha256 = sha_of(whole);
  // An upper-case digest must match as well. The cast to unsigned char is needed because toupper
  // is undefined for negative values.
  for (char& c : *r.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.expected_size = whole.size();

  auto got = run(r);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(quillmere::testing::read_file(r.target), whole);
  EXPECT_FALSE(fs::exists(partial()));
  // The result carries the lower-case digest, not the spelling the request used.
  EXPECT_EQ(got->sha256, sha_of(whole));
  EXPECT_EQ(got->bytes, whole.size());
  EXPECT_EQ(got->resumed_from, 0u);
  EXPECT_EQ(last_job_.state, jobs::JobState::kDone);
  EXPECT_EQ(last_job_.done, whole.size());
  EXPECT_EQ(last_job_.total, whole.size());
  // Without a partial file there is nothing to resume, so the first request must not ask for a
  // range.
  EXPECT_FALSE(server.requests().at(0).header("range"));
}

// Each refusal leaves neither the target nor a partial file, and an earlier target stays as it was.
TEST_F(DownloadTest, RefusedBodiesNeverReachTheTarget) {
  const std::string whole = body_of(5000);
  // Each case changes one field of an otherwise valid request, or the server's reply, so the
  // expected kind can be put down to that one change.
  struct Case {
    std::string name;
    std::function<Reply(const RecordedRequest&)> reply;
    std::function<void(DownloadRequest&)> adjust;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"wrong digest", [&](const RecordedRequest& q) { return Reply::file(q, whole); },
       [&](DownloadRequest& r) { r.sha256 = sha_of("something else"); }, Kind::kIntegrity},
      {"announced length over the limit", [&](const RecordedRequest& q) { return Reply::file(q, whole); },
       [](DownloadRequest& r) { r.max_bytes = 4999; }, Kind::kTooLarge},
      {"unannounced body over the limit",
       [&](const RecordedRequest&) {
         // A chunked reply announces no length, so the limit can only act while bytes arrive: 3000
         // fit under 4000, and the second piece brings the total to 5000.
         Reply rep;
         rep.chunked = true;
         rep.pieces = {{{}, whole.substr(0, 3000)}, {{}, whole.substr(3000)}};
         return rep;
       },
       [](DownloadRequest& r) { r.max_bytes = 4000; }, Kind::kTooLarge},
      {"other size than expected", [&](const RecordedRequest& q) { return Reply::file(q, whole); },
       [](DownloadRequest& r) { r.expected_size = 4000; }, Kind::kSizeMismatch},
      {"unannounced body shorter than expected",
       [&](const RecordedRequest&) {
         // The body ends properly after 4000 bytes, so this is not an interruption. Only the
         // comparison with the expected 5000 reveals the shortfall.
         Reply rep;
         rep.chunked = true;
         rep.pieces = {{{}, whole.substr(0, 4000)}};
         return rep;
       },
       [](DownloadRequest& r) { r.expected_size = 5000; }, Kind::kSizeMismatch},
      {"not found", [](const RecordedRequest&) { return Reply::json(404, "{}"); }, [](DownloadRequest&) {},
       Kind::kStatus},
      {"no size limit", [&](const RecordedRequest& q) { return Reply::file(q, whole); },
       [](DownloadRequest& r) { r.max_bytes = 0; }, Kind::kInvalid},
      {"malformed digest", [&](const RecordedRequest& q) { return Reply::file(q, whole); },
       [](DownloadRequest& r) { r.sha256 = "abc"; }, Kind::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(c.reply);
    DownloadRequest r = request_for(server);
    // Applied after request_for has filled in the defaults, so the case's value is the one that
    // counts.
    c.adjust(r);
    // With an earlier file in place, the test can tell a target left alone from one that was
    // removed or overwritten.
    quillmere::testing::write_file(r.target, "the old file");
    auto got = run(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().message;
    EXPECT_EQ(quillmere::testing::read_file(r.target), "the old file");
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_EQ(last_job_.state, jobs::JobState::kFailed);
    EXPECT_EQ(last_job_.error, got.error().message);
  }
}

TEST_F(DownloadTest, DroppedConnectionKeepsThePartialFileAndTheNextAttemptResumes) {
  const std::string whole = body_of(200'000);
  // Shared with the handler by reference: the first request is cut short, and every later one gets
  // a normal reply.
  bool drop = true;
  LoopbackHttpServer server([&](const RecordedRequest& q) {
    if (drop) {
      drop = false;
      Reply cut;
      cut.pieces = {{{}, whole.substr(0, 70'000)}};
      // The full 200,000 bytes are announced but 70,000 sent, which lets the client tell a dropped
      // connection from a complete short body.
      cut.announced_length = whole.size();
      cut.fault = Reply::Fault::kCloseMidBody;
      return cut;
    }
    return Reply::file(q, whole);
  });
  DownloadRequest r = request_for(server);
  r.sha256 = sha_of(whole);

  auto first = run(r);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, Kind::kInterrupted) << first.error().message;
  // Every byte that arrived must be kept, since the size of this file decides where the next
  // attempt starts.
  EXPECT_EQ(quillmere::testing::read_file(partial()), whole.substr(0, 70'000));
  EXPECT_FALSE(fs::exists(r.target));

  auto second = run(r);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->resumed_from, 70'000u);
  // The offset equals the partial file's size: bytes 0 to 69,999 are on disk, so the open-ended
  // range starts at 70,000.
  EXPECT_EQ(server.requests().at(1).header("range"), "bytes=70000-");
  EXPECT_EQ(quillmere::testing::read_file(r.target), whole);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_EQ(last_job_.done, whole.size());
}

// What a partial file from an earlier attempt turns into, whatever the server does with the range.
TEST_F(DownloadTest, ResumeFollowsTheServer) {
  const std::string whole = body_of(10'000);
  // The request count tells a resume settled in one exchange from one that had to ask again.
  struct Case {
    std::string name;
    std::string partial;
    std::function<Reply(const RecordedRequest&)> reply;
    std::uint64_t resumed_from;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"range honoured", whole.substr(0, 4000), [&](const RecordedRequest& q) { return Reply::file(q, whole); }, 4000, 1},
      {"range ignored: the whole body replaces the partial file", "garbage that is not the start",
       [&](const RecordedRequest& q) {
         // The reply carries the whole body in spite of the range. Appending it to the partial
         // file would spoil the result, so the download starts over and reports resumed_from as 0.
         Reply rep;
         rep.pieces = {{{}, whole}};
         return rep;
       },
       0, 1},
      {"partial file already whole: nothing is left to send", whole,
       [&](const RecordedRequest& q) { return Reply::file(q, whole); }, 10'000, 1},
      {"range refused: asked again for the whole body", whole.substr(0, 4000),
       [&](const RecordedRequest& q) {
         // Only requests with a range get the 416. The second request must therefore come without
         // one, or it would be refused again.
         if (q.header("range")) {
           Reply refused;
           refused.status = 416;
           return refused;
         }
         return Reply::file(q, whole);
       },
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttpServer server(c.reply);
    DownloadRequest r = request_for(server);
    // With the digest set, a wrongly joined file fails the download itself and not just the
    // comparison below.
    r.sha256 = sha_of(whole);
    quillmere::testing::write_file(partial(), c.partial);
    auto got = run(r);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->resumed_from, c.resumed_from);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(quillmere::testing::read_file(r.target), whole);
    EXPECT_FALSE(fs::exists(partial()));
  }
}

// The download runs on a second thread while this one cancels by job id, the way a caller without
// access to the Job object would.
TEST_F(DownloadTest, CancelThroughTheRegistryStopsTheTransferAndRemovesThePartialFile) {
  const std::string whole = body_of(50'000);
  LoopbackHttpServer server([&](const RecordedRequest&) {
    Reply slow;
    // The 30-second pause before the second piece keeps the transfer waiting on the network when
    // the cancel comes.
    slow.pieces = {{{}, whole.substr(0, 20'000)}, {std::chrono::seconds(30), whole.substr(20'000)}};
    return slow;
  });
  DownloadRequest r = request_for(server);
  jobs::Job job = registry_.start("download", events_);
  const std::string id = job.id();
  // Starts as an error because the worker assigns it later. It must not be read before the join.
  std::expected<Downloaded, DownloadError> got = std::unexpected(DownloadError{});
  std::thread worker([&] {
    got = download_file(r, job);
    job.fail(got ? "unexpected success" : got.error().message);
  });
  // Cancel once the first piece is on disk.
  for (int i = 0; i < 3000 && registry_.find(id)->done < 20'000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Exactly the first piece has been counted. The loop above gives up after 3000 waits of 10 ms,
  // so a stalled transfer fails here instead of hanging the test.
  EXPECT_EQ(registry_.find(id)->done, 20'000u);
  EXPECT_TRUE(registry_.cancel(id));
  worker.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, Kind::kCancelled);
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(r.target));
  // The worker calls fail after the cancel, and the job must still end as cancelled.
  EXPECT_EQ(registry_.find(id)->state, jobs::JobState::kCancelled);
  // The server must see the connection close within 10 seconds, well before its 30-second pause is
  // over, so the client really stopped waiting.
  EXPECT_TRUE(server.wait_for_client_disconnects(1, std::chrono::seconds(10)));
}

// A disk that fails mid-write keeps what it stored; the next attempt resumes from there and the
// digest proves the joined file.
TEST_F(DownloadTest, FailedDiskWriteKeepsThePartialFileForTheNextAttempt) {
  const std::string whole = body_of(120'000);
  LoopbackHttpServer server([&](const RecordedRequest& q) { return Reply::file(q, whole); });
  DownloadRequest r = request_for(server);
  r.sha256 = sha_of(whole);
  {
    // Limited to paths containing ".partial" and to this block, so the second attempt below writes
    // normally.
    fsio::ScopedFault fault({.point = fsio::FaultPoint::kShortWrite, .path_contains = ".partial"});
    auto failed = run(r);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, Kind::kDisk) << failed.error().message;
    // Shows that the disk error came from the injected fault and not from some other problem with
    // the folder.
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_FALSE(fs::exists(r.target));
  ASSERT_TRUE(fs::exists(partial()));
  auto got = run(r);
  ASSERT_TRUE(got) << got.error().message;
  // Only a lower bound, because the test doesn't fix how many bytes the short write stored.
  EXPECT_GT(got->resumed_from, 0u);
  EXPECT_EQ(quillmere::testing::read_file(r.target), whole);
}

TEST_F(DownloadTest, LinkAtThePartialNameIsNeitherFollowedNorReplaced) {
  const std::string whole = body_of(1000);
  LoopbackHttpServer server([&](const RecordedRequest& q) { return Reply::file(q, whole); });
  DownloadRequest r = request_for(server);
  const fs::path outside = dir_.path() / "outside.txt";
  quillmere::testing::write_file(outside, "keep me");
  // The link needs its folder to exist, and no download has run yet that could have created it.
  fs::create_directories(partial().parent_path());
  fs::create_symlink(outside, partial());
  auto got = run(r);
  ASSERT_FALSE(got);
  // The link must be refused as a disk error. Following it would overwrite the outside file, which
  // the next check reads back.
  EXPECT_EQ(got.error().kind, Kind::kDisk);
  EXPECT_EQ(quillmere::testing::read_file(outside), "keep me");
  EXPECT_FALSE(fs::exists(r.target));
}

TEST_F(DownloadTest, SecretsInTheAddressStayOutOfErrors) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::json(403, "{}"); });
  DownloadRequest r = request_for(server);
  // The key becomes part of the address, and listing the same text in secrets is what lets the
  // error message leave it out.
  r.url += "?key=sk-secret-123";
  r.secrets = {"sk-secret-123"};
  auto got = run(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.find("sk-secret-123"), std::string::npos) << got.error().message;
  // Hiding the key must not cost the message its useful part, the status.
  EXPECT_NE(got.error().message.find("HTTP 403"), std::string::npos) << got.error().message;
}

}  // namespace
}  // namespace quillmere::download
