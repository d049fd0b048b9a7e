// The commands as the page calls them: keyed arguments in, JSON out.
#include "agent_media/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/command_driver.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"
#include "thimra_editor/device_dialogs.h"

namespace quillmere::agent_media {
namespace {

namespace fs = std::filesystem;

class ScriptedOpen final : public thimra_editor::DeviceDialogs {
 public:
  std::optional<std::string> save(const thimra_editor::SaveDialogRequest&) override { return std::nullopt; }
  std::optional<std::vector<std::string>> open(const thimra_editor::OpenDialogRequest& request) override {
    requests.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::vector<std::optional<std::vector<std::string>>> answers;
  std::vector<thimra_editor::OpenDialogRequest> requests;
};

class AgentMediaCommands : public ::testing::Test, protected testing::CommandDriver {
 protected:
  AgentMediaCommands() {
    app::ModuleRegistration registration(
        table_, "agent_media", std::vector<std::uint8_t>{29});
    register_commands(table_);
  }
  ~AgentMediaCommands() override { thimra_editor::set_device_dialogs(nullptr); }
  testing::TempDataDir data_;
};

TEST_F(AgentMediaCommands, PickersUseTheNativeDialogAndNeedOne) {
  EXPECT_EQ(error("pick_image_file"), "No file dialog is available in this session.");
  auto dialogs = std::make_shared<ScriptedOpen>();
  dialogs->answers = {std::vector<std::string>{"/home/u/a.png"}, std::nullopt};
  thimra_editor::set_device_dialogs(dialogs);
  EXPECT_EQ(ok("pick_image_file"), "/home/u/a.png");
  EXPECT_TRUE(ok("pick_audio_file").is_null());  // cancelled
  ASSERT_EQ(dialogs->requests.size(), 2u);
  EXPECT_EQ(dialogs->requests[0].title, "Select an image");
  EXPECT_EQ(dialogs->requests[0].filters[0].name, "Images");
  EXPECT_EQ(dialogs->requests[0].filters[0].extensions.size(), 6u);
  EXPECT_FALSE(dialogs->requests[0].multiple);
  EXPECT_EQ(dialogs->requests[1].title, "Select an audio file");
  EXPECT_EQ(dialogs->requests[1].filters[0].extensions,
            (std::vector<std::string>{"wav", "mp3", "m4a", "ogg", "flac"}));
}

TEST_F(AgentMediaCommands, TheRoadOfAReferencePictureAndAVoiceSample) {
  const fs::path picture = data_.root() / "face.png";
  testing::write_file(picture, testing::png_bytes("f"));
  const Json saved = ok("save_agent_reference_image",
                        {{"agentname", "ava"}, {"subfolder", "face"}, {"filename", "f.png"}, {"imageUrl", picture.string()}});
  EXPECT_EQ(ok("list_agent_reference_images", {{"agentname", "ava"}, {"subfolder", "face"}}), Json::array({saved}));
  EXPECT_TRUE(ok("read_image_as_data_url", {{"path", saved}}).get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_TRUE(ok("delete_agent_reference_image", {{"agentname", "ava"}, {"subfolder", "face"}, {"filename", "f.png"}}).is_null());

  EXPECT_EQ(ok("voice_reference_status", {{"agentname", "ava"}}).dump(), R"({"has_reference":false,"sample_count":0})");
  const Json sample = ok("save_agent_reference_audio", {{"agentname", "ava"}, {"slot", "clean"}, {"filename", "v.mp3"},
                                                        {"audioSource", "data:audio/mpeg;base64,SUQz"}});
  EXPECT_EQ(ok("read_audio_as_data_url", {{"path", sample}}), "data:audio/mpeg;base64,SUQz");
  EXPECT_EQ(ok("voice_reference_status", {{"agentname", "ava"}}).dump(), R"({"has_reference":true,"sample_count":1})");
  EXPECT_TRUE(ok("save_voice_meta", {{"agentname", "ava"}, {"meta", {{"clean", {{"voice_id", "v1"}}}}}}).is_null());
  EXPECT_EQ(ok("read_voice_meta", {{"agentname", "ava"}})["clean"]["voice_id"], "v1");
  EXPECT_TRUE(error("save_wizard_image", {{"agentname", "ava"}, {"assetType", "face"}, {"filename", "x.png"}})
                  .find("imageSource") != std::string::npos);
}

}  // namespace
}  // namespace quillmere::agent_media
