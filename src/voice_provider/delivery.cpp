/*
 * Picks a speaking style from a mood description and a language code for a text to be spoken. The
 * style comes from the first table row with a cue in the lowered description. The language goes
 * through stages: resolve_local_language() prefers an allowed request, then
 * detect_language_code(), then a fallback the model supports. Detection itself tries the
 * statistical detector first and counts stopwords only when that gives no usable answer. The
 * tables are constant, so no call affects another.
 */
#include "voice_provider/delivery.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <cld2/public/compact_lang_det.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "model_store_core/registry/suggested.h"
#include "utils/text.h"

namespace quillmere::voice_provider {

namespace {

struct Mood {
  std::string_view name;
  std::vector<std::string_view> cues;
  std::string_view phrase;
};

// Row order is priority: "happy but stressed" gives the "frustrated" phrase, because "stress" is
// in the first row and "happy" in the second. Cues are matched as substrings of lowered text, so
// they must be lowercase and may be stems; "frustr" covers both "frustrated" and "frustration".
const std::vector<Mood>& moods() {
  static const std::vector<Mood> table = {
      {"frustrated",
       {"frustr", "agac", "annoy", "angry", "fâché", "irrit", "stress", "préoccup", "worried", "anxi", "énerv", "marre"},
       "calmer and steadier than usual, patient and grounding"},
      {"excited",
       {"excit", "enthousiaste", "enthusias", "joy", "joie", "happy", "heureux", "ravi", "thrilled", "génial",
        "super nouvelles", "love it", "adore"},
       "warmer and more energetic, matching the user's enthusiasm"},
      {"sad", {"sad", "triste", "down", "morose", "déprim", "c\u00a2ur lourd"}, "gentler and softer, warmer than usual"},
      {"confused",
       {"comprends pas", "comprend pas", "perdu", "confus", "explain again", "réexplique", "clarifier", "no idea what"},
       "clearer and slower, extra patient, well-articulated"},
      {"charmed",
       {"charmant", "charming", "adorable", "j'adore ce que tu", "flâteur", "flatter", "you're the best",
        "t'es le meilleur"},
       "confident and warmly amused"},
      {"teased", {"taquine", "teasing", "tease", "moque", "banter", "haha", "lol", "mdr", "ptdr"},
       "playful energy, in on the joke"},
  };
  return table;
}

struct Stopwords {
  std::string_view code;
  std::array<std::string_view, 16> words;
};

// Words are compared with whole lowered tokens, so an entry must be lowercase and contain nothing
// but letters and apostrophes. The order of the languages settles ties in detect_by_stopwords().
constexpr std::array<Stopwords, 5> kStopwords = {{
    {"en", {"the", "and", "is", "are", "you", "your", "can", "how", "with", "this", "that", "for", "have", "not", "i'm", "it's"}},
    {"fr", {"je", "tu", "vous", "le", "la", "les", "des", "une", "est", "et", "pour", "avec", "dans", "pas", "votre", "votres"}},
    {"de", {"ich", "du", "sie", "der", "die", "das", "und", "ist", "nicht", "mit", "für", "wie", "kann", "ihnen", "eine", "einen"}},
    {"es", {"yo", "tú", "usted", "el", "la", "los", "las", "una", "es", "y", "para", "con", "cómo", "puedo", "hoy", "estoy"}},
    {"it", {"io", "tu", "lei", "il", "lo", "la", "gli", "una", "è", "e", "per", "con", "come", "posso", "oggi", "sono"}},
}};

// Each code returned by cld2_code3() needs a row here, or detect_language_code() drops the
// detector's answer and turns to stopwords.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kIso639 = {{
    {"eng", "en"}, {"fra", "fr"}, {"deu", "de"}, {"spa", "es"}, {"ita", "it"}, {"por", "pt"}, {"nld", "nl"},
    {"rus", "ru"}, {"ukr", "uk"}, {"pol", "pl"}, {"ces", "cs"}, {"slk", "sk"}, {"slv", "sl"}, {"swe", "sv"},
    {"dan", "da"}, {"fin", "fi"}, {"hun", "hu"}, {"ron", "ro"}, {"bul", "bg"}, {"ell", "el"}, {"tur", "tr"},
    {"ara", "ar"}, {"hin", "hi"}, {"vie", "vi"}, {"ind", "id"}, {"jpn", "ja"}, {"kor", "ko"}, {"cmn", "zh"},
}};

// The detector's languages that have one of the 28 codes; every other answer is unmapped.
std::optional<std::string_view> cld2_code3(CLD2::Language lang) {
  using namespace CLD2;
  switch (lang) {
    case ENGLISH: return "eng";
    case FRENCH: return "fra";
    case GERMAN: return "deu";
    case SPANISH: return "spa";
    case ITALIAN: return "ita";
    case PORTUGUESE: return "por";
    case DUTCH: return "nld";
    case RUSSIAN: return "rus";
    case UKRAINIAN: return "ukr";
    case POLISH: return "pol";
    case CZECH: return "ces";
    case SLOVAK: return "slk";
    case SLOVENIAN: return "slv";
    case SWEDISH: return "swe";
    case DANISH: return "dan";
    case FINNISH: return "fin";
    case HUNGARIAN: return "hun";
    case ROMANIAN: return "ron";
    case BULGARIAN: return "bul";
    case GREEK: return "ell";
    case TURKISH: return "tur";
    case ARABIC: return "ara";
    case HINDI: return "hin";
    case VIETNAMESE: return "vie";
    case INDONESIAN: return "ind";
    case JAPANESE: return "jpn";
    case KOREAN: return "kor";
    // Simplified and traditional Chinese share one code, which later becomes "zh".
    case CHINESE:
    case CHINESE_T: return "cmn";
    default: return std::nullopt;
  }
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  // The root locale keeps the result independent of the user's settings; Turkish rules, for
  // instance, would lower "I" to a dotless letter and miss cues. Unlike ASCII lowering, this also
  // turns "É" into "é", which the accented cues and stopwords need.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

std::optional<std::string> derive_delivery(const std::optional<std::string>& mood_context) {
  if (!mood_context) return std::nullopt;
  const std::string_view trimmed = utils::trim_whitespace(*mood_context);
  if (trimmed.empty()) return std::nullopt;
  const std::string lower = unicode_lower(trimmed);
  for (const Mood& mood : moods())
    for (std::string_view cue : mood.cues)
      if (lower.find(cue) != std::string::npos) return std::string(mood.phrase);
  return std::nullopt;
}

std::optional<std::string> detect_by_stopwords(std::string_view text) {
  const std::string lower = unicode_lower(text);
  // The tokens are views into `lower`, which must stay unchanged while they are in use.
  std::vector<std::string_view> tokens;
  const auto* bytes = reinterpret_cast<const uint8_t*>(lower.data());
  const int32_t length = static_cast<int32_t>(lower.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    // U8_NEXT moves `i` past the character, so its first byte is remembered here; that is where a
    // token starts or where the previous one ends.
    const int32_t at = i;
    UChar32 cp;
    U8_NEXT(bytes, i, length, cp);
    // The apostrophe counts as part of a word so that "i'm" and "it's" stay whole. Malformed UTF-8
    // gives a negative code point and acts as a separator.
    const bool inside = cp == '\'' || (cp >= 0 && u_isalpha(cp));
    if (inside && start < 0) start = at;
    if (!inside && start >= 0) {
      tokens.emplace_back(lower.data() + start, static_cast<std::size_t>(at - start));
      start = -1;
    }
  }
  // A word that runs to the end of the text has no separator after it to close it in the loop.
  if (start >= 0) tokens.emplace_back(lower.data() + start, static_cast<std::size_t>(length - start));
  if (tokens.empty()) return std::nullopt;
  std::optional<std::string_view> best;
  std::size_t best_count = 0;
  for (const Stopwords& lang : kStopwords) {
    const auto count = static_cast<std::size_t>(std::count_if(tokens.begin(), tokens.end(), [&](std::string_view t) {
      return std::find(lang.words.begin(), lang.words.end(), t) != lang.words.end();
    }));
    // One hit is too weak, since languages share words. Repeated tokens count each time, and on a
    // tie the earlier language wins: "la una" scores 1 for French and 2 for both Spanish and
    // Italian, so it gives "es".
    if (count >= 2 && count > best_count) {
      best = lang.code;
      best_count = count;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

std::optional<DetectedLanguage> statistical_language(std::string_view text) {
  CLD2::Language language3[3];
  int percent3[3];
  double scores3[3];
  int text_bytes = 0;
  bool reliable = false;
  int valid_prefix = 0;
  // The checked entry returns at once on invalid UTF-8 (unknown) instead of reading past it.
  CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), static_cast<int>(text.size()), true, nullptr, 0, language3,
                                          percent3, scores3, nullptr, &text_bytes, &reliable, &valid_prefix);
  // The detector stopped at invalid UTF-8, so its languages don't describe the text.
  if (valid_prefix < static_cast<int>(text.size())) return std::nullopt;
  // The detector puts its best guess first; the second and third are ignored.
  const std::optional<std::string_view> code = cld2_code3(language3[0]);
  if (!code) return std::nullopt;
  // The share of the text in the top language, halved when the detector calls it unreliable.
  double confidence = std::clamp(percent3[0] / 100.0, 0.0, 1.0);
  if (!reliable) confidence /= 2;
  return DetectedLanguage{std::string(*code), confidence};
}

std::optional<std::string> iso639_1(std::string_view code3) {
  for (const auto& [three, two] : kIso639)
    if (three == code3) return std::string(two);
  return std::nullopt;
}

std::optional<std::string> detect_language_code(std::string_view text) {
  // A reliable answer needs 15 percent of the text and an unreliable one 30, as its share was
  // halved. A weak, unknown or unmapped answer falls through to the stopwords.
  if (auto found = statistical_language(text); found && found->confidence >= 0.15)
    if (auto two = iso639_1(found->code3)) return two;
  return detect_by_stopwords(text);
}

std::string resolve_local_language(std::string_view model_id, const std::optional<std::string>& requested,
                                   std::string_view text) {
  // No list means no restriction: it stays unset for an unknown model or one without voice data. A
  // list that is present but empty allows nothing.
  std::optional<std::vector<std::string_view>> list;
  if (const auto* row = model_store::registry::suggested_by_id(model_id); row && row->voice) list = row->voice->languages;
  auto allows = [&](std::string_view code) {
    return !list || std::find(list->begin(), list->end(), code) != list->end();
  };
  const std::string_view want = requested ? utils::trim_whitespace(*requested) : std::string_view();
  // A request outside the model's list is passed over without an error. The comparison is exact
  // apart from outer whitespace, so "FR" doesn't match a listed "fr".
  if (!want.empty() && allows(want)) return std::string(want);
  // English is preferred where allowed, otherwise the first listed language. For a model listing
  // "fr" and "de", a text detected as "es" is resolved to "fr".
  const std::string fallback = !list || allows("en") ? "en" : (list->empty() ? "en" : std::string(list->front()));
  if (auto detected = detect_language_code(text)) return allows(*detected) ? *detected : fallback;
  return fallback;
}

}  // namespace quillmere::voice_provider
