/*
 * Checks how a mood becomes a delivery phrase and how the language of a text is chosen. Language
 * choice is tested from the bottom up: stopword counting, the mapping of three-letter codes, the
 * statistical detector, and then the resolver that weighs a requested language against what a
 * local model speaks. Each table row stands alone, and no state passes between the tests.
 */
#include "voice_provider/delivery.h"

#include <gtest/gtest.h>

namespace quillmere::voice_provider {
namespace {

constexpr std::string_view kFrustrated = "calmer and steadier than usual, patient and grounding";
constexpr std::string_view kSad = "gentler and softer, warmer than usual";
constexpr std::string_view kTeased = "playful energy, in on the joke";

TEST(Delivery, FirstMoodInTableOrderWinsBySubstring) {
  const std::pair<std::optional<std::string>, std::optional<std::string_view>> cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"I'm so ANNOYED", kFrustrated},
      {"haha that's sad", kSad},
      {"I'm worried but happy", kFrustrated},
      {"still downloading", kSad},
      {"a lollipop", kTeased},
      {"JE SUIS FÂCHÉ", kFrustrated},  // full Unicode lowering
      {"the weather is mild", std::nullopt},
  };
  for (const auto& [mood, phrase] : cases) {
    auto got = derive_delivery(mood);
    // Both sides are brought to the same optional type, so that "no phrase" compares equal to
    // nullopt instead of being dereferenced.
    EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, phrase) << mood.value_or("<none>");
  }
}

TEST(Delivery, StopwordsNeedTwoHitsAndTiesKeepTheEarlierLanguage) {
  // "The cat" has a single hit and stays undecided. The words of "la una con" are all Italian as
  // well as Spanish, yet Spanish must win. "DU" shows that case is ignored.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"The cat", std::nullopt},
      {"la una con", "es"},
      {"Je pense que tu es là", "fr"},
      {"I'm sure it's fine", "en"},
      {"Ich kann nicht, DU", "de"},
      {"", std::nullopt},
      {"12 34 !!", std::nullopt},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(detect_by_stopwords(text), code) << text;
}

TEST(Delivery, Iso639MapsTheListedCodesOnly) {
  EXPECT_EQ(iso639_1("ell"), "el");
  EXPECT_EQ(iso639_1("ind"), "id");
  EXPECT_EQ(iso639_1("cmn"), "zh");
  EXPECT_EQ(iso639_1("eng"), "en");
  // The input has to be a listed three-letter code: Chinese is known as "cmn" but not as "zho",
  // and a code that already has two letters is not passed through.
  EXPECT_EQ(iso639_1("zho"), std::nullopt);
  EXPECT_EQ(iso639_1("en"), std::nullopt);
}

TEST(Delivery, StatisticalDetectorRecognisesWholeSentences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Das Wetter ist heute wirklich schön, und wir gehen am Nachmittag im Park spazieren.", "de"},
      {"Le gouvernement a annoncé hier une nouvelle réforme des retraites qui suscite beaucoup de débats.", "fr"},
      {"Il treno per Milano parte dalla stazione centrale ogni mattina alle sette in punto.", "it"},
      {"Мы встретимся завтра утром у главного входа в библиотеку университета.", "ru"},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(detect_language_code(text), code) << text;
  // Invalid UTF-8 never reaches the detector's tables; the stopwords still speak.
  EXPECT_FALSE(statistical_language("the \xff\xfe and is"));
  // The words "the", "and" and "is" around the bad bytes are enough hits for English, so the
  // combined function still answers after the statistical one has declined.
  EXPECT_EQ(detect_language_code("the \xff\xfe and is"), "en");
}

TEST(Delivery, LocalLanguageFollowsTheModelsList) {
  constexpr std::string_view kFrench = "Le gouvernement a annoncé hier une nouvelle réforme des retraites qui suscite des débats.";
  struct Case {
    std::string_view model;
    std::optional<std::string> requested;
    std::string_view text;
    std::string_view want;
  };
  // A request is trimmed and kept if the model's list allows it; otherwise the detected language
  // is used if allowed, and "en" comes last. For pocket-tts-q8 with "de" and the French sentence,
  // neither "de" nor "fr" is accepted, which leaves "en". A blank request counts as none.
  const Case cases[] = {
      {"qwen3-tts-1.7b-base-q4_k_m", " fr ", "hello", "fr"},    // trimmed, then allowed
      {"qwen3-tts-1.7b-base-q4_k_m", "nl", kFrench, "fr"},      // not spoken: the detected one
      {"pocket-tts-q8", "de", kFrench, "en"},                    // detected but not spoken: en
      {"no-such-model", "xx", "hello", "xx"},                    // no list: any language
      {"no-such-model", "  ", kFrench, "fr"},
      {"no-such-model", std::nullopt, "", "en"},
      {"pocket-tts-q8", "EN", "", "en"},                         // nothing lowered: EN is not listed
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolve_local_language(c.model, c.requested, c.text), c.want) << c.model << " " << c.requested.value_or("-");
}

}  // namespace
}  // namespace quillmere::voice_provider
