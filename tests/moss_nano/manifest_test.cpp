/*
 * Checks two steps of opening a nano model: resolving an id to a folder under the data directory,
 * and parsing that folder's manifest into voices, token ids and templates. The folder test writes
 * small store manifests into a temporary tree and changes them between lookups, so its steps
 * depend on their order. The manifest tests build JSON from one shared config fragment and vary
 * what follows it. Failures are compared by message, so the error texts are part of what is pinned
 * here.
 */
#include "moss_nano/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::moss_nano {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The root is "system" or "user". Calling again with the same root and id replaces the manifest,
// which is how the folder test moves one model through several states.
void store(const fs::path& data, const char* root, const char* id, const std::string& manifest) {
  write_file(data / "models" / root / id / "store-manifest.json", manifest);
}

TEST(NanoFolder, UserShadowsSystemAndOnlyTtsResolves) {
  quillmere::testing::TempDataDir dir;
  const layout::DataDir data = dir.located();
  // Separators of both kinds, a double dot anywhere, a leading dot and an empty id are refused by
  // form alone. A single inner dot is allowed: "a.b" below gets as far as "not installed".
  for (const char* bad : {"../x", "a/b", "x..y", ".hidden", "", "a\\b"})
    EXPECT_EQ(resolve_nano_dir(data, bad).error(), "local_runtime: invalid model id") << bad;
  // Has to run before the first store() call, which creates this directory itself.
  EXPECT_FALSE(fs::exists(data / "models"));
  EXPECT_EQ(resolve_nano_dir(data, "a.b").error(), "local_runtime: tts model 'a.b' is not installed");

  store(data, "system", "nano", R"({"model_type": "tts"})");
  store(data, "user", "nano", R"({"model_type": "asr"})");
  // The user copy decides even though a usable system copy exists; a wrong type there is an error,
  // not a reason to fall back.
  EXPECT_EQ(resolve_nano_dir(data, "nano").error(), "local_runtime: 'nano' is not a TTS model (the nano lane serves TTS stacks)");
  // A user manifest that does not parse shadows nothing, so the system copy is found again.
  store(data, "user", "nano", "not json");
  EXPECT_EQ(*resolve_nano_dir(data, "nano"), data / "models/system/nano");
  // Valid JSON without a model_type does shadow the system copy and counts as not TTS, unlike the
  // unparsable text above.
  store(data, "user", "nano", R"({"params": {}, "extra": [1]})");
  EXPECT_EQ(resolve_nano_dir(data, "nano").error(), "local_runtime: 'nano' is not a TTS model (the nano lane serves TTS stacks)");
  store(data, "user", "nano", R"({"model_type": "tts", "more": {"x": 1}})");
  EXPECT_EQ(*resolve_nano_dir(data, "nano"), data / "models/user/nano");
}

// Holds members without the enclosing braces, so that manifest_with can append more. Whatever is
// appended must start with a comma.
constexpr const char* kConfig =
    R"("tts_config": {"n_vq": 16, "audio_pad_token_id": 1024, "im_start_token_id": 1, "audio_start_token_id": 7,
                      "audio_end_token_id": 9, "audio_user_slot_token_id": 8, "audio_assistant_slot_token_id": 10},
       "prompt_templates": {"user_prompt_prefix_token_ids": [1, 2], "user_prompt_after_reference_token_ids": [3],
                            "assistant_prompt_prefix_token_ids": [4, 5]})";

std::string manifest_with(const std::string& rest) { return std::string("{") + kConfig + rest + "}"; }

TEST(NanoManifest, ReadsTheRecordsIgnoringUnknownMembers) {
  auto m = Manifest::parse(manifest_with(R"(, "builtin_voices": [
      {"voice": "alba", "display_name": "Alba", "group": "g", "audio_file": "a.wav", "prompt_audio_codes": [[1, 2], [3]], "x": 0},
      {"voice": "bryn", "display_name": "Bryn", "group": "g", "audio_file": "b.wav", "prompt_audio_codes": []}],
      "text_samples": [{"id": "s", "text": "hi", "text_token_ids": [5, 6]}], "future": {"a": [1, 2]})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->data().tts_config.audio_assistant_slot_token_id, 10);
  EXPECT_THAT(m->data().prompt_templates.assistant_prompt_prefix_token_ids, ElementsAre(4, 5));
  EXPECT_THAT(m->voice_names(), ElementsAre("alba", "bryn"));
  EXPECT_EQ(m->data().text_samples.at(0).text_token_ids.size(), 2u);
  EXPECT_EQ(m->prompt_layout().audio_end_token_id, 9);

  // No voice and an empty name both select the first entry. The size tells which: alba has two
  // code frames, [1, 2] and [3], while bryn has none.
  EXPECT_EQ((*m->voice_codes(std::nullopt))->size(), 2u);
  EXPECT_EQ((*m->voice_codes(std::string()))->size(), 2u);
  EXPECT_TRUE((*m->voice_codes(std::string("bryn")))->empty());
  // Lookup compares the "voice" member exactly. The display name "Alba" does not match, and the
  // leading space in the next case is not trimmed.
  EXPECT_EQ(m->voice_codes(std::string("Alba")).error(), "local_runtime: moss-nano has no native voice 'Alba' (available: alba, bryn)");
  EXPECT_EQ(m->voice_codes(std::string(" alba")).error(),
            "local_runtime: moss-nano has no native voice ' alba' (available: alba, bryn)");
}

TEST(NanoManifest, VoicesMayBeEmptyButMustBeThere) {
  auto empty = Manifest::parse(manifest_with(R"(, "builtin_voices": [])"));
  ASSERT_TRUE(empty) << empty.error();
  // With an empty list, asking for the default voice and asking for a named one give different
  // errors; the second keeps the usual wording with nothing after "available:".
  EXPECT_EQ(empty->voice_codes(std::nullopt).error(), "local_runtime: moss-nano manifest ships no voices");
  EXPECT_EQ(empty->voice_codes(std::string("x")).error(), "local_runtime: moss-nano has no native voice 'x' (available: )");

  // Besides missing members, this covers repeated keys at the top level and inside a voice, a code
  // of 2147483648, which is one more than a signed 32-bit integer holds, and a fractional code.
  const std::string invalid[] = {
      manifest_with(""),                                                      // no builtin_voices
      R"({"builtin_voices": []})",                                            // no tts_config
      manifest_with(R"(, "builtin_voices": [], "builtin_voices": [])"),      // a member twice
      manifest_with(R"(, "builtin_voices": [{"voice": "a", "voice": "b", "display_name": "", "group": "", "audio_file": "", "prompt_audio_codes": []}])"),
      manifest_with(R"(, "builtin_voices": [{"voice": "a", "display_name": "", "group": "", "audio_file": "", "prompt_audio_codes": [[2147483648]]}])"),
      manifest_with(R"(, "builtin_voices": [{"voice": "a", "display_name": "", "group": "", "audio_file": "", "prompt_audio_codes": [[1.5]]}])"),
      manifest_with(R"(, "builtin_voices": [{"voice": "a", "display_name": "", "group": "", "prompt_audio_codes": []}])"),
      manifest_with(R"(, "builtin_voices": [], "text_samples": [{"id": "s", "text": "t"}])"),
      std::string("{") + R"("tts_config": {"n_vq": -1})" + "}",
  };
  for (const auto& text : invalid) {
    auto got = Manifest::parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_THAT(got.error(), StartsWith("local_runtime: moss-nano manifest invalid: ")) << text;
  }
  // The newline puts the syntax error on the second line, so the message has to carry the parser's
  // position.
  EXPECT_THAT(Manifest::parse("{\n  \"tts_config\": }").error(), HasSubstr("line 2"));

  quillmere::testing::TempDir dir;
  // No manifest was written to this directory, so loading fails at reading and uses a different
  // prefix from the parse errors.
  EXPECT_THAT(Manifest::load(dir.path()).error(), StartsWith("local_runtime: moss-nano manifest unreadable: "));
}

}  // namespace
}  // namespace quillmere::moss_nano
