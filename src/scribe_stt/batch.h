// One recorded audio file transcribed by the remote speech service in a single multipart
// request. The page's command sends only a file the user picked in one of the window's dialogs
// (or inside a picked folder); the chat engine's own call sends an attachment it has already
// checked against the chat's grants. Either way the file must be audio by its bytes and at most
// kMaxAudioBytes. Every outcome is a result record; nothing is logged, stored or cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "media_calls/record.h"

namespace quillmere::scribe_stt {

inline constexpr std::uint64_t kMaxAudioBytes = std::uint64_t{1} << 30;  // 1 GiB

struct ScribeBatchArgs {
  std::string model_id;
  std::string audio_path;
  std::optional<std::string> language_code;
  std::optional<bool> diarize;
  std::optional<std::uint32_t> num_speakers;
  std::optional<std::string> file_format;
};

struct ScribeBatchResult {
  bool success = false;
  std::optional<std::string> error;
  std::optional<std::string> text;
  std::optional<std::string> language_code;
  std::optional<double> language_probability;
  std::optional<double> audio_duration_secs;
  std::optional<std::string> transcription_id;
  static ScribeBatchResult refused(std::string message) {
    ScribeBatchResult r;
    r.error = std::move(message);
    return r;
  }
};

// Whether the bytes open like an audio file (RIFF/WAVE, MPEG audio with or without an ID3 tag,
// Ogg, FLAC, MP4/M4A, WebM/Matroska, AIFF, AMR).
bool looks_like_audio(std::string_view head);

// The chat engine's own call for an attached file it has already checked.
ScribeBatchResult scribe_batch_transcribe_sync(ScribeBatchArgs args);
// The page's command: a picked file only, then the same call.
ScribeBatchResult scribe_batch_transcribe(ScribeBatchArgs args);

// The multipart body (fields, then the file part) with its boundary.
std::string batch_body(const ScribeBatchArgs& args, const std::string& boundary, const std::string& file_name,
                       const std::string& bytes);

}  // namespace quillmere::scribe_stt

namespace quillmere::codec {
QM_MEDIA_RECORD(scribe_stt, ScribeBatchArgs, field("model_id", &M::model_id), field("audio_path", &M::audio_path),
                field("language_code", &M::language_code).optional(), field("diarize", &M::diarize).optional(),
                field("num_speakers", &M::num_speakers).optional(), field("file_format", &M::file_format).optional())
QM_MEDIA_RECORD(scribe_stt, ScribeBatchResult, field("success", &M::success), field("error", &M::error),
                field("text", &M::text), field("language_code", &M::language_code),
                field("language_probability", &M::language_probability),
                field("audio_duration_secs", &M::audio_duration_secs), field("transcription_id", &M::transcription_id))
}  // namespace quillmere::codec
