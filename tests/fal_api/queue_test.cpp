/*
 * Runs fal_generate_sync against loopback servers for the queue and the picture host, then checks
 * both what it returns and which requests arrived. A call submits the prompt, polls until an end
 * state, fetches the result, downloads the picture and saves it. Endings come in three forms: a
 * successful record, a record with success false that keeps its request id, and an error text.
 * Routes and request logs live in the fixture and carry over between calls within a test, so
 * answers are registered before each call and requests are counted from a snapshot.
 */
#include "fal_api/queue.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "fal_api/media_fixture.h"

namespace quillmere::fal_api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::picture_reply;
using quillmere::media_testing::RecordedRequest;
using quillmere::media_testing::Reply;
using quillmere::testing::LoopbackHttpServer;

// The three paths belong together: flux-schnell maps to the kSubmit endpoint, and the other two
// append the request id req-1 to it. Changing the model id or the request id in the fixture means
// changing these too.
constexpr const char* kSubmit = "/fal-ai/flux/schnell";
constexpr const char* kRequest = "/fal-ai/flux/schnell/requests/req-1";
constexpr const char* kStatus = "/fal-ai/flux/schnell/requests/req-1/status";

// Cuts both waits to 1 ms so that polling and retrying take almost no time. The number of polls
// keeps its default, which the time-out test counts as 60.
FalPacing quick() {
  FalPacing p;
  p.poll_interval = std::chrono::milliseconds(1);
  p.retry_pause = std::chrono::milliseconds(1);
  return p;
}

// GoogleTest builds a new fixture for each test, so the routes, the request logs and the arguments
// changed by one test do not reach the next.
class FalQueue : public ::testing::Test {
 protected:
  FalQueue() {
    services_.files.on("/out.png", [](const auto&) { return picture_reply(quillmere::testing::png_bytes("out")); });
    args_.model_id = "flux-schnell";
    args_.prompt = "a lighthouse";
    // The path has to lie in an agent's media folder, because a save anywhere else is refused
    // before the picture is fetched.
    args_.save_path = services_.agent_media("out.png").string();
  }
  std::string image_url() const { return services_.files_server.base_url() + "/out.png"; }
  // The smallest result that counts as finished, of the form {"images":[{"url":"<address>"}]}. It
  // serves both as the answer to the result fetch and as a direct answer to the submit.
  std::string images_json() const { return json{{"images", {{{"url", image_url()}}}}}.dump(); }
  // Sets the submit answer and the run of poll answers together. The time-out test gives a single
  // status and expects 60 polls, so the last status has to be repeated once the list is used up. A
  // test that wants a different status answer must register it after this call.
  void queue_answers(std::vector<std::string> statuses) { services_.queue_statuses(kSubmit, "req-1", std::move(statuses)); }
  MediaServices services_;
  FalGenerateImageArgs args_;
};

TEST_F(FalQueue, SubmitPollFetchAndSaveInTheAgentsFolder) {
  queue_answers({"IN_QUEUE", "IN_PROGRESS", "COMPLETED"});
  services_.api.on(kRequest, 200, images_json());
  std::vector<std::string> seen;
  FalPacing pacing = quick();
  // The callbacks receive string views, so the text is copied into strings that are still valid
  // after the call returns.
  pacing.on_status = [&](std::string_view s, int) { seen.emplace_back(s); };
  std::vector<std::string> queued;
  pacing.on_queued = [&](std::string_view id, std::string_view result) {
    queued = {std::string(id), std::string(result)};
  };

  auto got = fal_generate_sync(args_, false, services_.call, pacing);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->success);
  EXPECT_EQ(got->image_url, image_url());
  EXPECT_EQ(got->saved_path, args_.save_path);
  EXPECT_EQ(got->request_id, "req-1");
  EXPECT_EQ(quillmere::testing::read_file(*args_.save_path), quillmere::testing::png_bytes("out"));
  EXPECT_EQ(seen, (std::vector<std::string>{"IN_QUEUE", "IN_PROGRESS", "COMPLETED"}));
  // The result address reported on queueing is a full one, server included, so a caller can store
  // it and find the result later.
  EXPECT_EQ(queued, (std::vector<std::string>{"req-1", services_.api_server.base_url() + kRequest}));
  // Three statuses mean three polls, and the fetch comes only after COMPLETED: 1 + 3 + 1 = 5
  // requests in this order.
  EXPECT_EQ(services_.api_targets(), (std::vector<std::string>{kSubmit, kStatus, kStatus, kStatus, kRequest}));
  for (const auto& r : services_.api_server.requests()) EXPECT_EQ(r.header("authorization"), "Key fal-secret-key");
  EXPECT_EQ(json::parse(services_.api_server.requests()[0].body)["prompt"], "a lighthouse");
  // The result's own host never sees the key.
  for (const auto& r : services_.files_server.requests()) EXPECT_FALSE(r.header("authorization"));
}

// When the submit answer already holds images, there is nothing to wait for. The record then has
// no request id, and the queue host sees the submit alone.
TEST_F(FalQueue, ADirectResultSkipsPolling) {
  services_.api.on(kSubmit, 200, images_json());
  auto got = fal_generate_sync(args_, false, services_.call, quick());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->success);
  EXPECT_EQ(got->request_id, std::nullopt);
  EXPECT_EQ(services_.api_targets(), (std::vector<std::string>{kSubmit}));
}

// The submit answer may name its own status and result addresses, but following them sends the key
// along. Addresses on another server are therefore ignored in favour of the paths built from the
// endpoint and the request id, and the generation still succeeds.
TEST_F(FalQueue, TheKeyGoesOnlyToTheQueueHost) {
  // This server would answer a poll with COMPLETED, so a client that followed the address could
  // still look successful. Its empty request log is what proves that nothing was sent there.
  LoopbackHttpServer elsewhere([](const RecordedRequest&) { return Reply::json(200, R"({"status":"COMPLETED"})"); });
  services_.api.on(kSubmit, 200,
                   json{{"request_id", "req-1"},
                        {"status_url", elsewhere.base_url() + "/steal/status"},
                        {"response_url", elsewhere.base_url() + "/steal"}}
                       .dump());
  services_.api.on(kStatus, 200, R"({"status":"COMPLETED"})");
  services_.api.on(kRequest, 200, images_json());
  auto got = fal_generate_sync(args_, false, services_.call, quick());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->success);
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(services_.api_targets(), (std::vector<std::string>{kSubmit, kStatus, kRequest}));

  // Addresses on the queue host itself are followed.
  services_.api.on(kSubmit, 200,
                   json{{"request_id", "req-1"}, {"status_url", services_.api_server.base_url() + "/own/status"}}.dump());
  services_.api.on("/own/status", 200, R"({"status":"COMPLETED"})");
  // The second answer has no response_url, so the status comes from the given address while the
  // result is fetched from the built path, kRequest. Only the last two targets are compared
  // because the log still holds the first call.
  ASSERT_TRUE(fal_generate_sync(args_, false, services_.call, quick()));
  EXPECT_EQ(services_.api_targets().back(), kRequest);
  EXPECT_EQ(services_.api_targets()[services_.api_targets().size() - 2], "/own/status");
}

// These endings are expected outcomes, not errors: the call returns a record with success false,
// an error message and the request id. A failed generation, a completed one without images and a
// wait that ran out all end this way.
TEST_F(FalQueue, OutcomesThatAreRecords) {
  struct Case {
    std::vector<std::string> statuses;
    std::string result_body;  // the answer to the result fetch
    std::string want_error;   // a prefix of the record's error
  } cases[] = {
      {{"IN_PROGRESS", "FAILED"}, "", "Generation failed on Fal.ai"},
      {{"COMPLETED"}, R"({"images":[]})", "Content filtered: Fal.ai completed but returned no images."},
      {{"IN_PROGRESS"}, "", "Fal.ai generation timed out after 0s; request req-1 may still finish, its result is at "},
  };
  // The time-out case reads "after 0s" because 60 polls at 1 ms come to roughly 60 ms, which is
  // less than one whole second. A longer poll_interval in quick() would change that text.
  for (const auto& c : cases) {
    queue_answers(c.statuses);
    services_.api.on(kRequest, 200, c.result_body);
    auto got = fal_generate_sync(args_, false, services_.call, quick());
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->success);
    EXPECT_EQ(got->request_id, "req-1");
    ASSERT_TRUE(got->error);
    EXPECT_TRUE(got->error->starts_with(c.want_error)) << *got->error;
  }
  // The time-out names where the result will be, and polled exactly max_polls times.
  queue_answers({"IN_QUEUE"});
  // The log already holds the requests of the cases above, so only the difference counts. It is 1
  // submit + 60 polls = 61, which also shows that no result fetch follows a time-out.
  const std::size_t before = services_.api_server.requests().size();
  auto timed_out = fal_generate_sync(args_, false, services_.call, quick());
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE(timed_out->error->ends_with(services_.api_server.base_url() + kRequest)) << *timed_out->error;
  EXPECT_EQ(services_.api_server.requests().size() - before, 61u);  // the submit and 60 polls
}

// Every failure is a text; once fal holds the request (it goes on, and bills, whatever we meet)
// the text keeps the request id and where its result is, and a finished image that could not be
// saved is named by its address.
TEST_F(FalQueue, FailuresThatAreErrorTexts) {
  // Far longer than the 400 characters allowed for an error text, so copying even a tenth of this
  // body into the message would fail the size check.
  const std::string long_body = std::string(5000, 'x');
  const std::string result_at = services_.api_server.base_url() + kRequest;
  const std::string pending = "; request req-1 may still finish, its result is at " + result_at;
  const std::string complete = "; request req-1 is complete, its result is at " + result_at;
  // The request counts show which steps are retried. A 502 on the result fetch gives 1 submit + 1
  // poll + 3 fetches = 5, while a 404 there gives 1 + 1 + 1 = 3. A 503 on the status poll ends the
  // call at once, with 2. Picture downloads go to the other server and are not counted.
  struct Case {
    std::function<void()> arrange;
    std::string want;  // a prefix
    std::size_t want_requests;
    std::string tail = {};  // the end of the text, when it must keep the request or the image
  } cases[] = {
      {[&] { services_.api.on(kSubmit, 429, R"({"detail":"rate limited"})"); }, "Fal.ai request failed: HTTP status 429", 1},
      {[&] { services_.api.on(kSubmit, 200, "not json"); }, "Failed to parse Fal.ai response: ", 1},
      {[&] { services_.api.on(kSubmit, 200, R"({"status":"IN_QUEUE"})"); }, "Fal.ai did not return a request_id or direct result", 1},
      {[&] {
         queue_answers({"COMPLETED"});
         services_.api.on(kStatus, 503, "{}");
       },
       "Fal.ai status poll failed: HTTP status 503", 2, pending},
      {[&] {
         queue_answers({"COMPLETED"});
         services_.api.on(kStatus, 200, "not json");
       },
       "Failed to parse Fal.ai status: ", 2, pending},
      {[&] {
         queue_answers({"COMPLETED"});
         services_.api.on(kRequest, 502, long_body);
       },
       "Fal.ai result fetch failed after 3 retries: HTTP status 502", 5, complete},
      {[&] {
         queue_answers({"COMPLETED"});
         services_.api.on(kRequest, 404, "{}");
       },
       "Fal.ai result fetch failed: HTTP status 404", 3, complete},
      {[&] {
         queue_answers({"COMPLETED"});
         services_.api.on(kRequest, 200, "{");
       },
       "Failed to parse Fal.ai result: ", 3, complete},
      {[&] {
         services_.api.on(kSubmit, 200, images_json());
         services_.files.on("/out.png", 404, "{}");
       },
       "Failed to download image from ", 1},
      {[&] {
         services_.api.on(kSubmit, 200, images_json());
         services_.files.on("/out.png", [](const auto&) { return picture_reply(quillmere::testing::png_bytes("out")); });
         fs::create_directories(*args_.save_path);  // the write fails: a folder stands in its place
       },
       "Failed to write image to ", 1, "; the image is at " + image_url()},
  };
  // Each arrange runs just before its own call, since the cases share routes and a later
  // registration replaces an earlier one. The order matters at the end: the last case restores the
  // picture route that the one before it broke, and leaves a folder at save_path that would spoil
  // any case after it.
  for (auto& c : cases) {
    const std::size_t before = services_.api_server.requests().size();
    c.arrange();
    auto got = fal_generate_sync(args_, false, services_.call, quick());
    ASSERT_FALSE(got) << c.want;
    EXPECT_TRUE(got.error().starts_with(c.want)) << got.error();
    EXPECT_TRUE(got.error().ends_with(c.tail)) << got.error();
    EXPECT_LT(got.error().size(), 400u);  // an answer's body is never pasted in
    EXPECT_EQ(services_.api_server.requests().size() - before, c.want_requests) << c.want;
  }
  // fs::remove deletes a folder only when it is empty and throws otherwise, so this also checks
  // that the failed write left nothing inside.
  fs::remove(*args_.save_path);
  EXPECT_FALSE(fs::exists(*args_.save_path));
}

TEST_F(FalQueue, AnOutageIsAnErrorAndASaveOutsideTheMediaFoldersIsRefused) {
  // The queue address comes from this hosts file. It is rewritten halfway through the test and the
  // next call must use the new address, so the file has to be read again for each call.
  quillmere::testing::write_file(media_source::media_hosts_file(services_.dir.located()),
                                 json{{"fal_queue", "http://127.0.0.1:" +
                                                        std::to_string(quillmere::testing::closed_loopback_port())}}
                                     .dump());
  auto down = fal_generate_sync(args_, false, services_.call, quick());
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("Fal.ai request failed: ")) << down.error();

  quillmere::testing::write_file(media_source::media_hosts_file(services_.dir.located()),
                                 json{{"fal_queue", services_.api_server.base_url()}}.dump());
  services_.api.on(kSubmit, 200, images_json());
  // An existing file with known content shows that the refusal comes before anything is truncated
  // or replaced, not only that an error is returned.
  const fs::path bashrc = services_.dir.home() / ".bashrc";
  quillmere::testing::write_file(bashrc, "original");
  args_.save_path = bashrc.string();
  auto refused = fal_generate_sync(args_, false, services_.call, quick());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("must lie inside an agent's media folders"), std::string::npos) << refused.error();
  EXPECT_EQ(quillmere::testing::read_file(bashrc), "original");
  EXPECT_TRUE(services_.files_server.requests().empty());  // nothing fetched for a refused save
}

// Stopping the wait does not stop the generation on the server, so a cancelled call returns a
// record with the request id, just as a time-out does, and not an error text.
TEST_F(FalQueue, ACancelledWaitKeepsTheRequestId) {
  queue_answers({"IN_QUEUE"});
  std::stop_source stop;
  services_.call.remote.stop = stop.get_token();
  FalPacing pacing = quick();
  // The stop is requested from inside the status callback, so it falls between two polls and not
  // during a request.
  pacing.on_status = [&](std::string_view, int round) {
    if (round == 2) stop.request_stop();
  };
  auto got = fal_generate_sync(args_, false, services_.call, pacing);
  ASSERT_TRUE(got) << got.error();
  EXPECT_FALSE(got->success);
  EXPECT_EQ(got->request_id, "req-1");
  EXPECT_TRUE(got->error->starts_with("Fal.ai generation cancelled; request req-1 may still finish")) << *got->error;

  // A stop while a poll is on the wire ends it the same way, not as a failed poll.
  std::stop_source stop_mid_poll;
  services_.call.remote.stop = stop_mid_poll.get_token();
  // The submit route set up by queue_answers stays in place. Only the poll now hangs without
  // sending a status line, so the call can end quickly only if the stop interrupts the request
  // itself.
  services_.api.on(kStatus, [](const RecordedRequest&) {
    Reply r;
    r.fault = Reply::Fault::kStallBeforeStatus;
    return r;
  });
  // Taken before the thread starts, so that before + 2 means this call's submit and its first
  // poll.
  const std::size_t before = services_.api_server.requests().size();
  // The thread is declared after the stop source it uses, so it is joined before that source is
  // destroyed.
  std::jthread stopper([&] {
    services_.api_server.wait_for_requests(before + 2, std::chrono::seconds(10));  // the submit and the poll
    stop_mid_poll.request_stop();
  });
  auto mid = fal_generate_sync(args_, false, services_.call, quick());
  ASSERT_TRUE(mid) << mid.error();
  EXPECT_EQ(mid->request_id, "req-1");
  EXPECT_TRUE(mid->error->starts_with("Fal.ai generation cancelled; request req-1 may still finish")) << *mid->error;
}

// A fresh data directory holds no key. The message has to tell the user where to add one, so its
// full text is compared.
TEST(FalKey, MissingKeyIsNamed) {
  quillmere::testing::TempDataDir dir;
  auto key = get_fal_api_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Fal.ai API key not configured. Add it in Settings → Providers → fal-ai.");
}

// Without a save path the result is an empty optional and not an error. The address points to a
// port where a fetch would be expected to fail, so success means that none was tried.
TEST(MaybeDownloadAndSave, WithoutASavePathNothingIsFetched) {
  auto got = maybe_download_and_save("https://127.0.0.1:1/never", std::nullopt, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::nullopt);
}

}  // namespace
}  // namespace quillmere::fal_api
