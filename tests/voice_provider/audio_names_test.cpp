/*
 * Checks the small helpers that name audio types and shorten text, and the records the voice
 * commands read and write. The helpers are run over tables of input and expected output, with the
 * input printed on a mismatch. The record test decodes JSON text into arguments and writes a
 * failed result back to its exact bytes.
 */
#include "voice_provider/audio_names.h"

#include <gtest/gtest.h>

#include "codec/text_reader.h"
#include "codec/writer.h"
#include "voice_provider/records.h"

namespace quillmere::voice_provider {
namespace {

TEST(AudioNames, MimeByFirstMatchingSubstring) {
  // Case is ignored here. "wav.ogg" holds two known names and comes out as wav, so wav has to be
  // tried before ogg. "x.opus" and the empty name match nothing and fall back to audio/mpeg.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"speech.WAV", "audio/wav"},   {"x.opus", "audio/mpeg"}, {"a.m4a", "audio/mp4"}, {"clip.mp4", "audio/mp4"},
      {"ogg", "audio/ogg"},          {"b.FLAC", "audio/flac"}, {"wav.ogg", "audio/wav"}, {"", "audio/mpeg"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(audio_mime(name), mime) << name;
}

TEST(AudioNames, UrlExtensionIsExactAndIgnoresTheQuery) {
  // Unlike the type lookup above, case counts: "speech.WAV" is not recognised and gets the mp3
  // fallback, as do a missing extension and "aac". The dots in "sig=a.b.c" must not be taken for
  // an extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h/a/speech.wav?sig=a.b.c", "wav"}, {"https://h/speech.WAV", "mp3"}, {"https://h/speech", "mp3"},
      {"https://h/x.aac", "mp3"},                  {"f.flac", "flac"},              {"x.m4a?", "m4a"},
  };
  for (const auto& [url, ext] : cases) EXPECT_EQ(audio_url_ext(url), ext) << url;
}

TEST(AudioNames, TruncateCutsAtCharacterBoundaries) {
  EXPECT_EQ(truncate("abc", 800), "abc");
  // The limit counts characters, not bytes: "hé" is two characters but three bytes in UTF-8.
  EXPECT_EQ(truncate("héllo", 2), "hé");
  EXPECT_EQ(truncate("日本語", 1), "日");
  EXPECT_EQ(truncate("abc", 0), "");
}

TEST(VoiceRecords, NullIsAbsentAndTheResultWritesFourKeys) {
  auto args = codec::decode_text<VoiceTtsArgs>(R"({"provider_id":"local","model_id":null,"text":"hi","other":1})");
  ASSERT_TRUE(args) << args.error();
  EXPECT_FALSE(args->model_id);
  // An unknown member such as "other" is tolerated, but a missing required one, a repeated one or
  // one of the wrong type fails the whole decode.
  EXPECT_FALSE(codec::decode_text<VoiceTtsArgs>(R"({"text":"hi"})"));
  EXPECT_FALSE(codec::decode_text<VoiceTtsArgs>(R"({"provider_id":"local","text":"a","text":"b"})"));
  EXPECT_FALSE(codec::decode_text<VoiceTtsArgs>(R"({"provider_id":"local","text":3})"));
  EXPECT_EQ(codec::write_compact(VoiceTtsResult::failed("no")),
            R"({"success":false,"audio_path":null,"audio_url":null,"error":"no"})");
}

}  // namespace
}  // namespace quillmere::voice_provider
