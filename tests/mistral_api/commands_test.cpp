/*
 * Runs the fill-in-the-middle and OCR commands through the command table to tell two kinds of
 * failure apart: arguments that do not fit make the command itself fail before a request is sent,
 * while a provider's error is a command that succeeds and returns a record with success false.
 */
#include "mistral_api/commands.h"

#include <gtest/gtest.h>

#include "support/media_provider_fixture.h"
#include "support/command_driver.h"

namespace quillmere::mistral_api {
namespace {

class MistralCommands : public quillmere::testing::MediaProviderTest, protected quillmere::testing::CommandDriver {
 protected:
  using Json = nlohmann::json;
  MistralCommands() : MediaProviderTest("mistral", "MISTRAL_API_KEY") {
    app::ModuleRegistration scope(table_, "mistral_api", {30});
    register_commands(table_);
  }
};

TEST_F(MistralCommands, ArgumentsAreReadByTheGlueAndFailuresComeBackAsRecords) {
  const std::string refused = error("mistral_fim", {{"args", {{"model", "c"}, {"prefix", "p"}}}});
  EXPECT_NE(refused.find("missing field `suffix`"), std::string::npos) << refused;
  // The complaint is about the missing model, not the unknown key "extra".
  EXPECT_NE(error("mistral_ocr", {{"args", {{"image_path", "/x"}, {"extra", 1}}}}).find("missing field `model`"),
            std::string::npos);
  EXPECT_TRUE(requests().empty());

  answer([](const auto&) { return quillmere::testing::Reply::json(503, "overloaded"); });
  // The same unknown key is now accepted, as the required fields are there.
  const Json result = ok("mistral_ocr", {{"args", {{"model", "m"}, {"image_path", file("a.pdf", "%PDF-").string()}, {"extra", 1}}}});
  EXPECT_EQ(result, (Json{{"success", false}, {"text", nullptr}, {"pages", nullptr},
                          {"error", "Mistral OCR request failed: HTTP 503: overloaded"}}));
}

}  // namespace
}  // namespace quillmere::mistral_api
