// Two small analyses that prepare a speech request: the delivery wording derived from the user's
// mood (how to speak), and the language of a text (which language a local engine speaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::voice_provider {

// The delivery phrase of the first mood (frustrated, excited, sad, confused, charmed, teased)
// whose cue word occurs in the trimmed, lowercased text; none for a blank or absent text or no
// cue.
std::optional<std::string> derive_delivery(const std::optional<std::string>& mood_context);

// The language (en, fr, de, es, it, tried in that order) with the most stopword tokens, at
// least 2; a tie keeps the earlier language.
std::optional<std::string> detect_by_stopwords(std::string_view text);

// The statistical detector's guess as an ISO 639-3 code with its confidence in [0, 1].
struct DetectedLanguage {
  std::string code3;
  double confidence = 0;
};
std::optional<DetectedLanguage> statistical_language(std::string_view text);

// The two-letter code of the detector's answer when it is confident (>= 0.15) and one of the 28
// mapped languages; else the stopword guess.
std::optional<std::string> detect_language_code(std::string_view text);

// ISO 639-1 for the 28 ISO 639-3 codes the detectors report ("cmn" is "zh"); none otherwise.
std::optional<std::string> iso639_1(std::string_view code3);

// The language a local model speaks `text` in: the requested one (trimmed) when the model's
// registry list allows it, else the detected one the list allows, else "en" or the list's first.
std::string resolve_local_language(std::string_view model_id, const std::optional<std::string>& requested,
                                   std::string_view text);

}  // namespace quillmere::voice_provider
