// Local speech recognition: audio uploaded as one multipart request to the transcription endpoint
// of the loopback server the local runtime keeps for an installed speech-recognition model, and
// the transcript read from the answer's "text". Nothing is kept between calls; every call blocks
// (the server's start-up, then up to 300 s for the exchange).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "media_calls/multipart.h"
#include "utils/result.h"

namespace quillmere::local_asr {

inline constexpr std::string_view kBoundary = "---quillmere-asr-boundary---";

// Below this peak (about -60 dBFS) a clip holds no sound, and nothing is uploaded for it: a
// recogniser asked about silence may invent words, so silence transcribes as the empty text.
inline constexpr float kSilencePeak = 0.001f;

// Float samples (mono, nominally [-1, 1]) at `sample_rate`, uploaded as a 16-bit WAV "chunk.wav".
// The model is checked first, then its server is ensured. Errors: "QuillmereData directory not
// found.", the model's and the server's texts, post_transcription's.
Result<std::string> transcribe_pcm(std::string_view model_id, std::span<const float> samples, std::uint32_t sample_rate);

// An audio file uploaded as it is, under its own file name ("audio.wav" when that is not UTF-8).
// Errors as transcribe_pcm, and "local_runtime: audio unreadable: {e}".
Result<std::string> transcribe_with_llama_asr(std::string_view model_id, const std::filesystem::path& audio_path);

// POST http://127.0.0.1:{port}/v1/audio/transcriptions. Errors: "local_runtime: transcription
// request failed: {e}" (no connection, the 300 s time-out, a status of 400 or more),
// "local_runtime: transcription read failed: {e}", parse_transcription_json's.
Result<std::string> post_transcription(std::uint16_t port, std::string_view model_id, std::string_view file_name,
                                       std::string_view audio);

// The form: the "model" field, then the "file" part (application/octet-stream) named as given,
// the name's quotes and line breaks percent-encoded and the boundary moved when the audio holds it
// (so neither a file name nor the audio can add a field of its own).
media_calls::MultipartBody transcription_multipart_body(std::string_view boundary, std::string_view model_id,
                                                       std::string_view file_name, std::string audio);

// The answer's "text", trimmed. Errors: "local_runtime: transcription response invalid: {e}",
// "local_runtime: transcription response carried no text".
Result<std::string> parse_transcription_json(std::string_view body);

}  // namespace quillmere::local_asr
