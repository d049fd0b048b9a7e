#include "local_runtime/sd_jobs.h"

#include <gtest/gtest.h>

#include <thread>

#include "crypto/base64.h"
#include "local_runtime/sd_fixture.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;

// Passes all of validate_generate_request's checks as it stands, so a test changes just the fields
// it is about. The relative default path suits only calls that write nothing; tests that expect a
// picture pass a path under home_.
SdGenerateRequest request(fs::path save = "out.png") {
  SdGenerateRequest r;
  r.prompt = "a lighthouse";
  r.width = 512;
  r.height = 512;
  r.save_path = std::move(save);
  return r;
}

TEST(SdRequestTest, ChecksTheRequestInOrder) {
  struct Case {
    std::function<void(SdGenerateRequest&)> change;
    std::string error;  // empty: accepted
  };
  // Both ends of a range are tried: 64 and 4096 pass while 63 and 4097 fail, and 10 reference
  // images pass while 11 fail. The row with an empty prompt and a width of 1 breaks two rules and
  // expects the prompt's message, which fixes the order of the checks. A blank negative prompt is
  // allowed, unlike a blank prompt.
  const std::vector<Case> cases = {
      {[](auto&) {}, ""},
      {[](auto& r) { r.prompt = " \t\n"; }, "local_runtime: image generation needs a prompt"},
      {[](auto& r) { r.width = 64, r.height = 4096; }, ""},
      {[](auto& r) { r.width = 63; }, "local_runtime: image size 63x512 outside the supported 64-4096 window"},
      {[](auto& r) { r.height = 4097; }, "local_runtime: image size 512x4097 outside the supported 64-4096 window"},
      {[](auto& r) { r.save_path.clear(); }, "local_runtime: image generation needs a save path"},
      {[](auto& r) { r.ref_images.assign(10, "aGk="); }, ""},
      {[](auto& r) { r.ref_images.assign(11, "aGk="); }, "local_runtime: at most 10 reference images (got 11)"},
      {[](auto& r) { r.ref_images = {"aGk=", "  "}; }, "local_runtime: a reference image is empty"},
      {[](auto& r) { r.prompt = ""; r.width = 1; }, "local_runtime: image generation needs a prompt"},
      {[](auto& r) { r.negative_prompt = "  "; }, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A fresh request for each row, so one row's change can't leak into the next.
    auto r = request();
    cases[i].change(r);
    auto checked = validate_generate_request(r);
    // gtest evaluates the streamed message only when the expectation fails, so error() is not
    // called on an accepted request.
    if (cases[i].error.empty()) EXPECT_TRUE(checked.has_value()) << i << ": " << checked.error();
    else EXPECT_EQ(checked.error(), cases[i].error) << i;
  }
}

TEST(SdRequestTest, BuildsTheJobBody) {
  auto plain = request();
  // Comparing the whole object also catches a key that should have been left out. An unset seed is
  // sent as -1, while unset steps and guidance leave sample_params as an empty object.
  EXPECT_EQ(build_img_gen_body(plain), json::parse(R"({"prompt":"a lighthouse","negative_prompt":"","width":512,
      "height":512,"seed":-1,"output_format":"png","sample_params":{}})"));

  auto full = request();
  // A single space has to arrive unchanged: the negative prompt is not trimmed.
  full.negative_prompt = " ";
  full.seed = 7;
  full.steps = 20;
  full.guidance = 4.5;
  full.init_image = "aW5pdA==";
  full.strength = 0.6;
  auto body = build_img_gen_body(full);
  EXPECT_EQ(body["negative_prompt"], " ");
  EXPECT_EQ(body["seed"], 7);
  // Steps and guidance do not keep their field names or sit at the top level: 20 becomes
  // sample_steps, and 4.5 goes one object deeper as guidance.txt_cfg.
  EXPECT_EQ(body["sample_params"], json::parse(R"({"sample_steps":20,"guidance":{"txt_cfg":4.5}})"));
  EXPECT_EQ(body["init_image"], "aW5pdA==");
  EXPECT_EQ(body["strength"], 0.6);
  EXPECT_FALSE(body.contains("ref_images"));

  // With a reference image the source image and its strength stay out.
  full.ref_images = {"cmVm"};
  body = build_img_gen_body(full);
  EXPECT_EQ(body["ref_images"], json({"cmVm"}));
  EXPECT_FALSE(body.contains("init_image"));
  EXPECT_FALSE(body.contains("strength"));

  // A strength without a source image is not sent.
  auto lone = request();
  lone.strength = 0.5;
  EXPECT_FALSE(build_img_gen_body(lone).contains("strength"));
}

TEST(SdRequestTest, ReadsJobAnswers) {
  EXPECT_EQ(parse_job_submission(R"({"id":"j1"})"), "j1");
  // The id must be a string; a number is treated like a missing id and not converted.
  EXPECT_EQ(parse_job_submission(R"({"id":1})").error(), "local_runtime: sd job submission carried no id");
  EXPECT_TRUE(parse_job_submission("nope").error().starts_with("local_runtime: sd job submission invalid: "));

  EXPECT_TRUE(job_state_pending(R"({"status":"queued"})"));
  EXPECT_TRUE(job_state_pending(R"({"status":"generating"})"));
  EXPECT_FALSE(job_state_pending(R"({"status":"completed"})"));
  // Unreadable text counts as not pending instead of raising an error here; parse_job_state is the
  // function that puts it into words.
  EXPECT_FALSE(job_state_pending("not json"));

  auto done = parse_job_state(R"({"status":"completed","result":{"images":[{"b64_json":"aGk=","seed":42}]}})");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(std::get<SdJobCompleted>(*done).image_b64, "aGk=");
  EXPECT_EQ(std::get<SdJobCompleted>(*done).seed, 42);
  // The seed is 2^64 - 1, which would wrap to -1 in a signed 64-bit integer. It is dropped
  // instead, and the job still counts as completed, so an odd seed doesn't cost the caller the
  // picture.
  auto huge = parse_job_state(R"({"status":"completed","result":{"images":[{"b64_json":"aGk=","seed":18446744073709551615}]}})");
  EXPECT_EQ(std::get<SdJobCompleted>(*huge).seed, std::nullopt);
  // A completed job without a picture is an error of the parse itself, whereas failed and
  // cancelled jobs are valid answers with a type of their own.
  EXPECT_EQ(parse_job_state(R"({"status":"completed","result":{"images":[]}})").error(),
            "local_runtime: completed sd job carried no image");
  EXPECT_EQ(std::get<SdJobFailed>(*parse_job_state(R"({"status":"failed","error":{"message":"oom"}})")).message, "oom");
  EXPECT_EQ(std::get<SdJobFailed>(*parse_job_state(R"({"status":"failed"})")).message, "the image generation failed");
  EXPECT_TRUE(std::holds_alternative<SdJobCancelled>(*parse_job_state(R"({"status":"cancelled"})")));
  // Only final states are accepted here, so a caller has to rule out a pending job with
  // job_state_pending first.
  EXPECT_EQ(parse_job_state(R"({"status":"queued"})").error(), "local_runtime: unexpected sd job status 'queued'");
  EXPECT_EQ(parse_job_state(R"({"state":"done"})").error(), "local_runtime: sd job response carried no status");
  EXPECT_TRUE(parse_job_state("<").error().starts_with("local_runtime: sd job response invalid: "));
}

class SdGenerateTest : public testing::SdServerFixture {
 protected:
  Result<SdGenerateResult> generate(const std::string& id, const SdGenerateRequest& r) {
    return sd_generate(id, r, servers_, SdPolling{std::chrono::milliseconds(20), std::chrono::seconds(60)});
  }
};

TEST_F(SdGenerateTest, WritesTheImageTheJobReturns) {
  auto dir = image_model("pix", {{"seed", 1234}, {"polls", 3}, {"flaky", 2}});
  const fs::path save = home_.root() / "outputs" / "generated" / "pic.png";
  auto r = request(save);
  r.seed = 5;
  r.init_image = "aW5pdA==";
  r.ref_images = {"cmVm"};
  auto made = generate("pix", r);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->path, save.string());
  EXPECT_EQ(made->seed, 1234);
  // The eight bytes are the PNG signature and the rest is plain text, so the file holds the
  // decoded base64 as it came; sd_generate does not require a picture that can be decoded.
  EXPECT_EQ(read_file(save), std::string("\x89PNG\r\n\x1a\n", 8) + "stand-in picture");
  auto sent = json::parse(read_file(dir / "weights.gguf.requests"));
  EXPECT_EQ(sent["seed"], 5);
  EXPECT_EQ(sent["ref_images"], json({"cmVm"}));
  EXPECT_FALSE(sent.contains("init_image"));

  // Without a reported seed the result has none, and an existing file is replaced.
  auto again = image_model("plain");
  testing::write_file(save, "older");
  auto second = generate("plain", request(save));
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->seed, std::nullopt);
  EXPECT_EQ(read_file(save).substr(0, 4), "\x89PNG");
}

TEST_F(SdGenerateTest, JobsThatDoNotCompleteEndInWords) {
  struct Case {
    json behaviour;
    std::string error;
  };
  // The first row repeats itself on purpose of the format: a failure without a message gets the
  // parser's fallback text, which then follows sd_generate's own prefix. The second row shows the
  // same prefix before a message from the server.
  const std::vector<Case> cases = {
      {{{"outcome", "failed"}}, "local_runtime: the image generation failed: the image generation failed"},
      {{{"outcome", "failed"}, {"message", "out of memory"}}, "local_runtime: the image generation failed: out of memory"},
      {{{"outcome", "cancelled"}}, "local_runtime: the image generation was cancelled"},
      {{{"outcome", "vanish"}}, "local_runtime: the image generation job vanished"},
      {{{"outcome", "exit"}}, "local_runtime: the image runtime exited mid-generation"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "m" + std::to_string(n++);
    image_model(id, c.behaviour);
    const fs::path save = home_.root() / (id + ".png");
    auto made = generate(id, request(save));
    ASSERT_FALSE(made.has_value()) << c.behaviour.dump();
    EXPECT_EQ(made.error(), c.error) << c.behaviour.dump();
    EXPECT_FALSE(fs::exists(save));
  }
  // Nothing reaches a server for a request that fails its checks or a model that is no image model.
  image_model("chatty", json::object(), "chat");
  // Events are counted from here because the rows above have already started servers and reported
  // them.
  const auto before = events().size();
  EXPECT_EQ(generate("chatty", request()).error(),
            R"(local_runtime: 'chatty' is not an image model (the sd lane serves ["t2i", "i2i", "image"]))");
  auto blank = request();
  blank.prompt = "";
  // No model 'pix' is installed in this test, so getting the prompt's message also shows that the
  // request is checked before the model is looked up.
  EXPECT_EQ(generate("pix", blank).error(), "local_runtime: image generation needs a prompt");
  EXPECT_EQ(events().size(), before);  // no server was asked for
}

TEST_F(SdGenerateTest, OneGenerationAtATimePerModel) {
  // The high poll count keeps the first job unfinished while the second call is made.
  image_model("pix", {{"polls", 150}});
  // Written by the runner thread and read only after join(), which is what makes it safe to share
  // without a lock.
  std::optional<Result<SdGenerateResult>> first;
  std::thread runner([&] { first = generate("pix", request(home_.root() / "one.png")); });
  // Wait until the first job is submitted: the stand-in records the body.
  const fs::path requests = home_.data() / "models" / "user" / "pix" / "weights.gguf.requests";
  while (!fs::exists(requests)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A second call for a busy model is refused, not queued behind the first.
  auto second = generate("pix", request(home_.root() / "two.png"));
  // Join before the first ASSERT: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the whole program.
  runner.join();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "local_runtime: image model 'pix' is already generating (one generation at a time)");
  ASSERT_TRUE(first && first->has_value()) << (first ? first->error() : "not run");
  EXPECT_TRUE(fs::exists(home_.root() / "one.png"));
  EXPECT_FALSE(fs::exists(home_.root() / "two.png"));
}

}  // namespace
}  // namespace quillmere::local_runtime
