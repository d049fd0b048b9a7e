/*
 * Exercises the saving and loading of the user's voice choice against a settings file in a
 * temporary data directory. Most checks save a JSON update and then load the file again, so they
 * cover what reached the disk as well as what the call returned. Refused updates are checked by
 * comparing the file's bytes before and after. A damaged file must block saving too, so that its
 * content is not lost.
 */
#include "voice_settings/voice_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codec/text_reader.h"
#include "support/temp_dir.h"

namespace quillmere::voice_settings {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

// A text that does not parse is recorded as a failure and an empty value returned, so the test
// goes on without dereferencing a missing result.
codec::Value json(std::string_view text) {
  auto v = codec::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : codec::Value();
}

class VoiceSettingsFile : public ::testing::Test {
 protected:
  quillmere::testing::TempDataDir home_;
  fs::path file() const { return voice_settings_file(home_.located()); }
};

TEST_F(VoiceSettingsFile, AChoiceIsStoredWholeAndNoneClearsIt) {
  auto none = load_voice_settings_in(home_.located());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, VoiceSettings{});
  // Loading with nothing stored gives the defaults and must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(file()));

  auto saved = save_voice_settings_in(home_.located(), json(R"({"provider_id":"local","model_id":"supertonic-3","voice":"F2"})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (VoiceSettings{"local", "supertonic-3", "F2"}));
  EXPECT_EQ(*load_voice_settings_in(home_.located()), *saved);

  // A remote voice without a model keeps no model of the earlier choice: the record is replaced.
  saved = save_voice_settings_in(home_.located(), json(R"({"provider_id":"elevenlabs","voice":"v-road"})"));
  ASSERT_TRUE(saved) << saved.error();
  // The earlier record had supertonic-3 as its model. Merging the update into it would pair that
  // local model with a remote voice.
  EXPECT_EQ(*load_voice_settings_in(home_.located()), (VoiceSettings{"elevenlabs", std::nullopt, "v-road"}));

  // Nothing chosen (empty texts count as none).
  saved = save_voice_settings_in(home_.located(), json(R"({"provider_id":"","voice":null})"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*load_voice_settings_in(home_.located()), VoiceSettings{});
}

TEST_F(VoiceSettingsFile, AChoiceTheSpeechCannotUseIsRefusedAndTheStoredOneKept) {
  ASSERT_TRUE(save_voice_settings_in(home_.located(), json(R"({"provider_id":"elevenlabs","voice":"kept"})")));
  const std::string before = read_file(file());
  // Provider ids are matched exactly, so a capital or a leading space is refused and not
  // corrected. Model ids that climb directories or start with a dot are refused as well.
  struct Case {
    const char* settings;
    const char* error;
  } cases[] = {
      {R"({"provider_id":"Local","model_id":"supertonic-3"})", "Unknown voice provider 'Local'"},
      {R"({"provider_id":" elevenlabs"})", "Unknown voice provider ' elevenlabs'"},
      {R"({"provider_id":"local","voice":"F1"})", "The local voice needs an installed model"},
      {R"({"provider_id":"local","model_id":"../../user"})", "'../../user' is not a model id"},
      {R"({"provider_id":"local","model_id":".hidden"})", "'.hidden' is not a model id"},
      {R"({"model_id":"supertonic-3"})", "A model or voice needs a voice provider"},
      {R"(["local"])", "Invalid settings update: expected an object of settings"},
  };
  for (const auto& c : cases) {
    auto saved = save_voice_settings_in(home_.located(), json(c.settings));
    ASSERT_FALSE(saved) << c.settings;
    EXPECT_EQ(saved.error(), c.error) << c.settings;
  }
  // Kept out of the table because only the start of this message is fixed by the test.
  auto wrong_type = save_voice_settings_in(home_.located(), json(R"({"provider_id":5})"));
  ASSERT_FALSE(wrong_type);
  EXPECT_TRUE(wrong_type.error().starts_with("Invalid settings update: ")) << wrong_type.error();
  // One comparison after all the refusals is enough: a write by any of them would have changed the
  // file.
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(VoiceSettingsFile, AStoredFileThatCannotBeReadIsReportedAndNeverOverwritten) {
  write_file(file(), "{\"provider_id\": ");
  auto loaded = load_voice_settings_in(home_.located());
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("Settings file " + file().string() + " is unusable: ")) << loaded.error();
  // The update itself is valid. It is refused because the stored file cannot be read, and the
  // cut-off text must stay for the user to recover.
  EXPECT_FALSE(save_voice_settings_in(home_.located(), json(R"({"provider_id":"elevenlabs"})")));
  EXPECT_EQ(read_file(file()), "{\"provider_id\": ");
}

}  // namespace
}  // namespace quillmere::voice_settings
