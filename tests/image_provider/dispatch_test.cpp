/*
 * Checks which engine an image request is routed to, and that the image commands answer with a
 * complete record on success and on refusal. Routing is tested on its own first, against model
 * manifests written to a temporary data directory. The commands are then called directly, and
 * finally by name through the command table with JSON arguments, where the answer arrives through
 * a future. MediaServices supplies canned replies and keeps the requests it received, which is how
 * the tests tell a refusal made before dispatch from a call that went out.
 */
#include "image_provider/dispatch.h"

#include <future>

#include <gtest/gtest.h>

#include "app/headless_app_handle.h"
#include "program/modules.h"

#include "crypto/base64.h"
#include "fal_api/media_fixture.h"
#include "image_provider/commands.h"
#include "image_provider/local_image.h"
#include "support/command_driver.h"

namespace quillmere::image_provider {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::media_testing::MediaServices;
using quillmere::media_testing::picture_reply;

// Without a provider, routing has to work one out from the model id. The other fields keep their
// defaults, so a request has no source image unless the test adds one.
FalGenerateImageArgs request(std::string model, std::optional<std::string> provider = std::nullopt) {
  FalGenerateImageArgs args;
  args.model_id = std::move(model);
  args.prompt = "a lighthouse";
  args.provider_id = std::move(provider);
  return args;
}

// A manifest in the model's folder is enough to count as installed here; no model weights are
// written. Its model_type decides whether the model is an image model.
void install_local_model(const fs::path& data, const std::string& id, const std::string& type) {
  const fs::path folder = data / "system" / "models" / id;
  fs::create_directories(folder);
  quillmere::testing::write_file(folder / "store-manifest.json", json{{"model_type", type}}.dump());
}

TEST(ImageRoutes, EngineByInstalledModelThenProvider) {
  quillmere::testing::TempDataDir dir;
  install_local_model(dir.data(), "sd-turbo", "t2i");
  install_local_model(dir.data(), "whisper-small", "stt");
  FalGenerateImageArgs with_source = request("flux-schnell");
  with_source.source_image_url = "https://example.org/a.png";
  // edit is what the caller asks for and engine_edit what the route keeps. Without a source, the
  // fal case turns an edit into plain generation, while the Venice and local cases keep it as an
  // edit.
  struct Case {
    FalGenerateImageArgs args;
    bool edit;
    Engine engine;
    bool engine_edit;
  } cases[] = {
      {request("sd-turbo", "fal-ai"), false, Engine::kLocal, false},  // installed wins over the named provider
      {request("whisper-small"), false, Engine::kFal, false},         // installed, but not as an image model
      {request("fal-ai/flux/dev"), true, Engine::kFal, false},        // an edit without a source is text-to-image
      {with_source, true, Engine::kFal, true},
      {request("venice-uncensored"), true, Engine::kVenice, true},    // from the catalogue
      {request("VENICE/Flux-Dev"), false, Engine::kVenice, false},    // not in it, any letter case
      {request("brand-new-model"), false, Engine::kFal, false},
      {request("anything", "local"), true, Engine::kLocal, true},
  };
  for (const auto& c : cases) {
    auto route = choose_route(c.args, c.edit);
    // The route is dereferenced below, so a failed one has to end the test here.
    ASSERT_TRUE(route) << c.args.model_id << ": " << route.error();
    EXPECT_EQ(route->engine, c.engine) << c.args.model_id;
    EXPECT_EQ(route->edit, c.engine_edit) << c.args.model_id;
  }
  // This id resolves to the provider xai, for which there is no engine, so the route is an error
  // that names the provider.
  auto xai = choose_route(request("grok-2-image-1212"), false);
  ASSERT_FALSE(xai);
  EXPECT_EQ(xai.error(),
            "Image generation via provider 'xai' is not yet implemented. Select a fal.ai or Venice model in the model "
            "picker.");
}

TEST(ImageRoutes, WithoutADataDirectoryTheProviderIsFal) {
  // Both variables point to missing places, so neither the explicit setting nor the home folder
  // leads to a data directory.
  quillmere::testing::ScopedEnv data{"QUILLMERE_DATA_DIR", "/nonexistent/QuillmereData"};
  quillmere::testing::ScopedEnv home{"HOME", "/nonexistent"};
  // The same id routes to Venice in the table above; without a data directory the lookup falls
  // back to fal-ai.
  EXPECT_EQ(resolve_provider_id("venice-uncensored"), "fal-ai");
  EXPECT_FALSE(is_installed_image_model("sd-turbo"));
}

TEST(ImageCommands, AlwaysAnswerWithARecord) {
  MediaServices services;
  // A transform checks for a source before anything is sent, so the refusal needs no prepared
  // reply.
  auto transform = fal_transform_image(request("flux-2-pro"), {});
  EXPECT_FALSE(transform.success);
  EXPECT_EQ(transform.error, "source_image_url (or source_image_urls) is required for image-to-image");
  // A list that is present but empty counts as no source and gives the same error as a missing
  // one.
  FalGenerateImageArgs empty_list = request("flux-2-pro");
  empty_list.source_image_urls = std::vector<std::string>{};
  EXPECT_EQ(fal_transform_image(empty_list, {}).error, transform.error);
  EXPECT_TRUE(services.api_server.requests().empty());  // nothing dispatched

  // The routing error is not thrown or returned separately but placed in the record's error field.
  auto unknown = fal_generate_image(request("grok-2-image-1212"), {});
  EXPECT_FALSE(unknown.success);
  EXPECT_TRUE(unknown.error->starts_with("Image generation via provider 'xai' is not yet implemented."));
  // Finding the text at position 0 makes this a prefix check. It pins the key order and requires
  // absent values to be written as null, not left out.
  EXPECT_EQ(codec::write_compact(unknown).find(R"({"success":false,"image_url":null,"saved_path":null,"error":)"), 0u);

  // A Venice model through the interface's command: the answer's record, saved in the agent's folder.
  services.api.on("/api/v1/image/generate", [](const auto&) { return picture_reply(quillmere::testing::png_bytes("v")); });
  FalGenerateImageArgs venice = request("venice-uncensored");
  venice.save_path = services.agent_media("v.png").string();
  auto made = fal_generate_image(venice, {});
  EXPECT_TRUE(made.success) << made.error.value_or("");
  EXPECT_EQ(made.saved_path, venice.save_path);
}

// The window's road: keyed arguments through the command table's glue, answered later from the
// generation's own thread.
class ImageCommandTable : public ::testing::Test {
 protected:
  void SetUp() override { program::register_module_commands(table_, "image_provider"); }
  // The arguments go under an "args" key, as the commands expect. The wait is bounded, so a lost
  // answer returns a string that matches no expected record instead of hanging the test run.
  nlohmann::json answer(const std::string& name, const json& args) {
    auto future = quillmere::testing::start_command(table_, handle_, name, json{{"args", args}});
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "no answer in time";
    auto a = future.get();
    // A refused generation still counts as ok at this level; its failure is told by the success
    // field. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();  // never an error, always a record
    return a.value;
  }
  // Declared first, the services are set up before the table and the handle and destroyed after
  // them.
  MediaServices services_;
  app::CommandTable table_;
  std::shared_ptr<app::HeadlessAppHandle> handle_ = std::make_shared<app::HeadlessAppHandle>();
};

TEST_F(ImageCommandTable, AnswersAreRecordsWithEveryField) {
  services_.api.on("/api/v1/image/edit", [](const auto&) { return picture_reply(quillmere::testing::png_bytes("e")); });
  const std::string save = services_.agent_media("edit.png").string();
  // Answers are compared as whole JSON values, so a missing or an extra field fails the case. The
  // successful one still has a null image_url, since the picture is reported through saved_path.
  struct Case {
    std::string command;
    json args;
    json want;
  } cases[] = {
      {"fal_transform_image", {{"model_id", "venice-uncensored"}, {"prompt", "p"}, {"source_image_urls", json::array()}},
       {{"success", false}, {"image_url", nullptr}, {"saved_path", nullptr},
        {"error", "source_image_url (or source_image_urls) is required for image-to-image"}, {"request_id", nullptr}}},
      {"fal_generate_image", {{"model_id", "m"}, {"prompt", "p"}, {"provider_id", "acme"}},
       {{"success", false}, {"image_url", nullptr}, {"saved_path", nullptr},
        {"error", "Image generation via provider 'acme' is not yet implemented. Select a fal.ai or Venice model in "
                  "the model picker."},
        {"request_id", nullptr}}},
      {"fal_transform_image",
       {{"model_id", "venice-uncensored"}, {"prompt", "p"}, {"source_image_url", "data:image/png;base64," + crypto::base64_encode(quillmere::testing::png_bytes("s"))},
        {"save_path", save}},
       {{"success", true}, {"image_url", nullptr}, {"saved_path", save}, {"error", nullptr}, {"request_id", nullptr}}},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.command, c.args), c.want) << c.args;
  EXPECT_EQ(services_.api_server.requests().size(), 1u);  // only the last case reached Venice
  // The source went in as a data URL, but the service receives only the base64 part, without the
  // prefix.
  EXPECT_EQ(json::parse(services_.api_server.requests()[0].body)["image"], crypto::base64_encode(quillmere::testing::png_bytes("s")));
}

}  // namespace
}  // namespace quillmere::image_provider
