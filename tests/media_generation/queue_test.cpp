// The generation queue of the video, music, sound-effect and 3D tools against a loopback queue
// (named as the queue host in the data directory's settings) and a loopback file host over TLS:
// the submit, the polling and its addresses, the result fetch with its retries, the download, the
// key kept to the queue host, the stop and the time-out that keep the request id, and where an
// answer's output address is found.
#include "media_generation/queue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fal_api/media_fixture.h"

namespace quillmere::media_generation::tools {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::RecordedRequest;
using quillmere::media_testing::Reply;
using quillmere::testing::LoopbackHttpServer;

// These four must change together: the submit path is the model with a leading slash, and the
// status and result paths add request id r-9, which is the id the fixture hands out in `queued`.
constexpr const char* kModel = "fal-ai/kling/video";
constexpr const char* kSubmit = "/fal-ai/kling/video";
constexpr const char* kStatus = "/fal-ai/kling/video/requests/r-9/status";
constexpr const char* kResult = "/fal-ai/kling/video/requests/r-9";

// Only the two waits are cut to 1 ms; every other limit stays at its default, so the time-out and
// retry counts checked below are those of the default pacing.
QueuePacing quick() {
  QueuePacing p;
  p.poll_interval = std::chrono::milliseconds(1);
  p.retry_pause = std::chrono::milliseconds(1);
  return p;
}

// The bytes are compared with the saved file, so a change here must be made in the download test
// too.
Reply video_reply() {
  Reply r;
  r.headers.emplace_back("Content-Type", "video/mp4");
  r.pieces.push_back({std::chrono::milliseconds(0), "....ftypisom-video-bytes"});
  return r;
}

// GoogleTest builds a new fixture for each test, so routes, recorded requests and the stored key
// don't carry over between tests. They do carry over between the rows of a table inside one test,
// which is why the loops set their routes again for each row.
class Queue : public ::testing::Test {
 protected:
  Queue() {
    services_.files.on("/out.mp4", [](const auto&) { return video_reply(); });
    fs::create_directories(services_.dir.data() / "agents" / "ada" / "outputs" / "generated");
    // The data directory is made canonical because `saved_path` is compared as plain text, and a
    // symbolic link in the temporary path would otherwise make equal places differ. Only the
    // folders exist at this point, not the file.
    save_path_ = (fs::canonical(services_.dir.data()) / "agents" / "ada" / "outputs" / "generated" / "video-1.mp4").string();
    services_.call.agent = "ada";
  }
  std::string video_url() const { return services_.files_server.base_url() + "/out.mp4"; }
  // Sets the submit answer as well as the polls, so a test that wants its own submit answer must
  // register it after this call.
  void queued(std::vector<std::string> statuses) { services_.queue_statuses(kSubmit, "r-9", std::move(statuses)); }
  Result<QueueOutput> run(const QueuePacing& pacing = quick()) {
    return fal_queue_generate(kModel, json{{"prompt", "waves"}, {"duration", "5"}}, save_path_, services_.call, pacing);
  }
  MediaServices services_;
  std::string save_path_;
};

TEST_F(Queue, SubmitPollFetchAndDownloadAtTheDefaultAddresses) {
  // No status_url and no response_url: the queue's own addresses; a status without "status" polls on.
  queued({"IN_QUEUE", "", "IN_PROGRESS", "COMPLETED"});
  services_.api.on(kResult, 200, json{{"video", {{"url", video_url()}}}}.dump());
  std::vector<std::string> phases;
  QueuePacing pacing = quick();
  // The callback sees the raw status of each poll as the phase, framed by "submitted" and
  // "downloading". The id is not checked for "submitted", the one phase that comes before the
  // queue's answer is known.
  pacing.on_progress = [&](const QueueProgress& p) {
    phases.push_back(p.phase);
    if (p.phase != "submitted") EXPECT_EQ(p.request_id, "r-9");
  };
  auto got = run(pacing);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output_url, video_url());
  EXPECT_EQ(got->saved_path, save_path_);
  EXPECT_EQ(quillmere::testing::read_file(save_path_), "....ftypisom-video-bytes");
  // Four statuses give exactly four polls between one submit and one result fetch; the empty
  // status counts as a poll and not as a failure.
  EXPECT_EQ(services_.api_targets(), (std::vector<std::string>{kSubmit, kStatus, kStatus, kStatus, kStatus, kResult}));
  EXPECT_EQ(phases, (std::vector<std::string>{"submitted", "IN_QUEUE", "", "IN_PROGRESS", "COMPLETED", "downloading"}));
  const auto requests = services_.api_server.requests();
  EXPECT_EQ(json::parse(requests[0].body), (json{{"prompt", "waves"}, {"duration", "5"}}));
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  for (const auto& r : requests) EXPECT_EQ(r.header("authorization"), "Key fal-secret-key");
  // The file host must not get the key, even though the same run sends it with each request to the
  // queue host.
  for (const auto& r : services_.files_server.requests()) EXPECT_FALSE(r.header("authorization"));
}

TEST_F(Queue, ADirectOutputIsDownloadedWithoutPolling) {
  // The answer has no request_id, only an output, so there is nothing to poll. No status or result
  // route is set, and the single recorded target shows that none was asked for.
  services_.api.on(kSubmit, 200, json{{"images", {{{"url", video_url()}}}}}.dump());
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->output_url, video_url());
  EXPECT_EQ(services_.api_targets(), (std::vector<std::string>{kSubmit}));
}

TEST_F(Queue, TheKeyGoesOnlyToTheQueueHost) {
  // Answers "COMPLETED" to whatever it is asked, so a run that followed the foreign addresses
  // would get a believable status, and the recorded requests would show it.
  LoopbackHttpServer elsewhere([](const RecordedRequest&) { return Reply::json(200, R"({"status":"COMPLETED"})"); });
  services_.api.on(kSubmit, 200,
                   json{{"request_id", "r-9"},
                        {"status_url", elsewhere.base_url() + "/steal/status"},
                        {"response_url", elsewhere.base_url() + "/steal"}}
                       .dump());
  // With both foreign addresses refused, the run has to fall back to the queue's own paths and
  // still succeed; refusing them is not an error.
  services_.api.on(kStatus, 200, R"({"status":"COMPLETED"})");
  services_.api.on(kResult, 200, json{{"video", {{"url", video_url()}}}}.dump());
  ASSERT_TRUE(run());
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(services_.api_targets(), (std::vector<std::string>{kSubmit, kStatus, kResult}));
}

TEST_F(Queue, ResultFetchRetriesOnlyServerErrors) {
  struct Case {
    std::vector<int> statuses;  // of the result fetches, in turn
    bool ok;
    std::string error_prefix;
    // The "3 retries" of the message are three fetches in all, the first one included. A 404 is
    // final after one.
    std::size_t fetches;
  } cases[] = {
      {{502, 502, 200}, true, "", 3},
      {{404}, false, "Fal.ai result fetch failed: HTTP status 404", 1},
      {{503, 503, 503}, false, "Fal.ai result fetch failed after 3 retries: HTTP status 503", 3},
  };
  for (const auto& c : cases) {
    queued({"COMPLETED"});
    // The count is shared because the handler is stored in the server while the test reads it
    // after the run, and atomic because the two may be on different threads.
    auto turn = std::make_shared<std::atomic<std::size_t>>(0);
    const std::string body = json{{"video", {{"url", video_url()}}}}.dump();
    services_.api.on(kResult, [turn, statuses = c.statuses, body](const RecordedRequest&) {
      // The last status repeats for any further fetch: in the {404} row a second fetch would take
      // min(1, 0) = 0 and get 404 again. An unwanted retry thus shows up as a wrong count, not as
      // a read past the end.
      const std::size_t i = std::min(turn->fetch_add(1), statuses.size() - 1);
      return Reply::json(statuses[i], statuses[i] == 200 ? body : R"({"detail":"busy"})");
    });
    auto got = run();
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error());
    if (!c.ok) {
      EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
    }
    EXPECT_EQ(turn->load(), c.fetches);
  }
}

TEST_F(Queue, FailuresAreTextsForTheAgent) {
  struct Case {
    std::string submit;  // the submit's answer body (status 200 unless `submit_status`)
    int submit_status;
    std::vector<std::string> statuses;
    std::string result;
    // Only the start is compared, since the parser's or the server's own words may follow it.
    std::string error_prefix;
  } cases[] = {
      {"not json", 200, {}, "", "Failed to parse Fal.ai queue response: "},
      {R"({"detail":"bad key fal-secret-key"})", 401, {}, "", "Fal.ai submit failed: HTTP status 401"},
      {R"({"status":"IN_QUEUE"})", 200, {}, "", "Fal.ai did not return a request_id or direct result"},
      {R"({"request_id":"r-9"})", 200, {"IN_PROGRESS", "FAILED"}, "", "Generation failed on Fal.ai"},
      {R"({"request_id":"r-9"})", 200, {"COMPLETED"}, R"({"video":{"url":5}})",
       "Fal.ai completed but returned no recognizable output URL"},
      {R"({"request_id":"r-9"})", 200, {"COMPLETED"}, "{", "Failed to parse Fal.ai result: "},
  };
  for (const auto& c : cases) {
    services_.api.on(kSubmit, c.submit_status, c.submit);
    if (!c.statuses.empty()) {
      queued(c.statuses);
      // `queued` has just put its own answer on the submit path, so the row's answer is set again.
      services_.api.on(kSubmit, c.submit_status, c.submit);
    }
    services_.api.on(kResult, 200, c.result);
    auto got = run();
    ASSERT_FALSE(got) << c.submit;
    EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
    // Matters most for the 401 row, whose answer repeats the key: the text reaches the agent and
    // must not carry it along.
    EXPECT_EQ(got.error().find("fal-secret-key"), std::string::npos) << got.error();
  }
  // Checked once after all the rows, as no failed run may leave a file behind.
  EXPECT_FALSE(fs::exists(save_path_));
}

// Once the queue has the request, it goes on (and bills) whatever we meet: every failure after
// the submit names the request and where its result is, and a failed save names the output.
TEST_F(Queue, FailuresAfterTheSubmitKeepTheRequest) {
  struct Case {
    const char* name;
    int status_code;          // of the status polls
    std::string status_body;
    int result_code;          // of the result fetches
    std::string result_body;
    bool save_blocked;        // a folder stands where the output is written
    std::string error_prefix;
    // The wording turns on whether "COMPLETED" was seen: before it the request "may still finish",
    // after it the request "is complete". Once the output's address is known, that address is
    // named instead.
    std::string kept;  // "may still finish", "is complete", or "output" for the output's address
  } cases[] = {
      {"poll status", 500, R"({"detail":"down"})", 200, "", false, "Fal.ai status poll failed: HTTP status 500",
       "may still finish"},
      {"poll body", 200, "not json", 200, "", false, "Failed to parse Fal.ai status: ", "may still finish"},
      {"result 404", 200, R"({"status":"COMPLETED"})", 404, R"({"detail":"gone"})", false,
       "Fal.ai result fetch failed: HTTP status 404", "is complete"},
      {"result 503", 200, R"({"status":"COMPLETED"})", 503, "{}", false,
       "Fal.ai result fetch failed after 3 retries: HTTP status 503", "is complete"},
      {"result body", 200, R"({"status":"COMPLETED"})", 200, "{", false, "Failed to parse Fal.ai result: ",
       "is complete"},
      {"no output", 200, R"({"status":"COMPLETED"})", 200, R"({"video":{"url":5}})", false,
       "Fal.ai completed but returned no recognizable output URL", "is complete"},
      {"write", 200, R"({"status":"COMPLETED"})", 200, "", true, "Failed to write ", "output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services_.api.on(kSubmit, 200, R"({"request_id":"r-9"})");
    services_.api.on(kStatus, c.status_code, c.status_body);
    // An empty body in a row stands for a good answer; it is built here because the file host's
    // address is known only at run time.
    services_.api.on(kResult, c.result_code,
                     c.result_body.empty() ? json{{"video", {{"url", video_url()}}}}.dump() : c.result_body);
    // A directory at the file's own path makes the write fail after the download has succeeded.
    if (c.save_blocked) fs::create_directories(save_path_);
    auto got = run();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
    const std::string tail = c.kept == "output"
                                 ? "; the output is at " + video_url()
                                 : "; request r-9 " + c.kept + ", its result is at " +
                                       services_.api_server.base_url() + kResult;
    // Start and end are checked apart, which leaves room for details of the failure between them.
    EXPECT_TRUE(got.error().ends_with(tail)) << got.error();
    // Clears the way for any row added after this one. `fs::remove` takes away only an empty
    // directory and throws if something was written into it.
    if (c.save_blocked) fs::remove(save_path_);
  }
}

TEST_F(Queue, WithoutAKeyNothingIsSent) {
  ASSERT_TRUE(providers::delete_provider_api_key_from_store("fal-ai"));
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Fal.ai API key not configured. Add it in Settings → Providers → fal-ai.");
  // The missing key has to be noticed before the submit, not learned from a refusal by the queue.
  EXPECT_TRUE(services_.api_server.requests().empty());
}

TEST_F(Queue, ATimeOutKeepsTheRequestIdAndTheResultAddress) {
  // A single status is enough for the whole run, as the fixture goes on giving it to every later
  // poll.
  queued({"IN_PROGRESS"});
  QueuePacing pacing = quick();
  // The message follows from this interval: 100 polls of 10 ms are 1000 ms, the "1s" below.
  // Another interval would change the text but not the number of requests.
  pacing.poll_interval = std::chrono::milliseconds(10);
  auto got = run(pacing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Fal.ai generation timed out after 1s; request r-9 may still finish, its result is at " +
                             services_.api_server.base_url() + kResult);
  EXPECT_EQ(services_.api_targets().size(), 101u);  // the submit and 100 polls
}

TEST_F(Queue, AStopEndsTheWaitAtOnceAndKeepsTheRequest) {
  queued({"IN_QUEUE"});
  std::stop_source stop;
  // The token travels in the call, not in the pacing, and must be set before `run`.
  services_.call.remote.stop = stop.get_token();
  QueuePacing pacing = quick();
  pacing.poll_interval = std::chrono::milliseconds(200);
  pacing.on_progress = [&](const QueueProgress& p) {
    // Stops at the second poll, so the queue sees the submit and two polls, three requests; a
    // fourth would mean that the loop polled on after the stop.
    if (p.poll == 2) stop.request_stop();
  };
  const auto started = std::chrono::steady_clock::now();
  auto got = run(pacing);
  ASSERT_FALSE(got);
  // A generous bound for slow machines: the two polls need about 400 ms, while a run that ignored
  // the stop would go on far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(got.error(), "Fal.ai generation cancelled; request r-9 may still finish, its result is at " +
                             services_.api_server.base_url() + kResult);
  EXPECT_EQ(services_.api_targets().size(), 3u);
}

// An object's "url" is taken as it stands, even "not-http", while a bare address field must look
// like a web address or the search moves on. Shapes are strict: "video" has to be an object,
// "images" an array, and a top-level array yields nothing. "data" is searched inside, also when
// nested. The order is the function's own: "model" wins over "mesh" although the parsed object
// keeps its keys sorted, with "mesh" first.
TEST(ExtractOutputUrl, SearchOrder) {
  struct Case {
    const char* answer;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"video":{"url":"not-http"},"output_url":"https://o"})", "not-http"},
      {R"({"output_url":"not-http"})", std::nullopt},
      {R"({"output_url":"not-http","url":"https://u"})", "https://u"},
      {R"({"data":{"audio_url":"https://a.example/x.mp3"}})", "https://a.example/x.mp3"},
      {R"({"data":{"data":{"model_3d":{"url":"https://m/x.glb"}}}})", "https://m/x.glb"},
      {R"({"video":{"url":"https://v"},"output_url":"https://o"})", "https://v"},
      {R"({"audio":{"url":"https://a"},"mesh":{"url":"https://m"}})", "https://a"},
      {R"({"model":{"url":"https://m1"},"mesh":{"url":"https://m2"}})", "https://m1"},
      {R"({"images":[{"url":"https://i1"},{"url":"https://i2"}],"url":5})", "https://i1"},
      {R"({"video":"https://v","images":{"url":"https://i"}})", std::nullopt},
      {R"({"audio_url":"https://a","video_url":"https://v"})", "https://a"},
      {R"([{"url":"https://x"}])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_output_url(json::parse(c.answer)), c.want) << c.answer;
}

}  // namespace
}  // namespace quillmere::media_generation::tools
