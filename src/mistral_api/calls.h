// The Mistral media calls: embeddings, fill-in-the-middle, OCR, speech-to-text and
// text-to-speech. Each blocks its thread for one request and never fails outwardly: a missing
// key, an unreadable file, a failed request or an unreadable answer all end in the result record
// with `success` false and the text in `error`. Nothing is kept between calls.
//
// The API base is the "mistral" host of the media hosts setting (the live host unless it names
// another) followed by "/v1". The key is provider "mistral"'s (its environment variable, then
// the secret store), sent only in the Authorization header.
#pragma once

#include <string>
#include <string_view>

#include "mistral_api/records.h"
#include "utils/result.h"

namespace quillmere::mistral_api {

inline constexpr std::string_view kProviderId = "mistral";
inline constexpr std::string_view kLiveHost = "https://api.mistral.ai";
inline constexpr std::string_view kKeyMissing =
    "Mistral API key not configured. Add it in Settings → Providers → mistral.";
inline constexpr std::string_view kSttBoundary = "---mistral-stt-boundary---";

// The key, or kKeyMissing (the store's own text is dropped).
Result<std::string> get_mistral_key();

MistralEmbedResult mistral_embed_sync(MistralEmbedArgs args);
MistralFimResult mistral_fim_sync(MistralFimArgs args);
// The file is sent as a data URL of its real media type (told by its bytes: image/png,
// application/pdf, the Word type, ...), under the document key named by `document_type`.
MistralOcrResult mistral_ocr_sync(MistralOcrArgs args);
MistralSttResult mistral_speech_to_text_sync(MistralSttArgs args);
// The audio is saved only into an agent's media folder (media_calls/media_save.h).
MistralTtsResult mistral_text_to_speech_sync(MistralTtsArgs args);

}  // namespace quillmere::mistral_api
