// Speech-to-text of an attached audio file: the engine assigned to the agent first (a cloud
// provider, or "local": the local speech-recognition server with the assigned model), then the
// cloud providers with a stored key in a fixed order; and the program's own client of the
// TensorX transcription API (a multipart upload to "/v1/audio/transcriptions" of the provider's
// base address). No failure reaches the message: a file no engine can transcribe has no
// transcript.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "media_calls/multipart.h"

namespace quillmere::attachments {

inline constexpr std::string_view kMultipartBoundary = "---quillmere-tensorx-stt-boundary---";

struct TensorXSttResult {
  std::optional<std::string> text;
  std::optional<std::string> error;
  bool success = false;
};

// The upload body: the "model" field, then the "file" part named `upload_name` (quoted), under
// kMultipartBoundary unless the bytes hold it.
media_calls::MultipartBody tensorx_multipart_body(std::string_view model, std::string_view upload_name,
                                                  std::string bytes);

// The final component of the path as the upload name, "audio.wav" without one that is text.
std::string upload_name_for(const std::filesystem::path& path);

TensorXSttResult tensorx_transcribe_sync(std::string_view model, const std::filesystem::path& path);

std::optional<std::string> try_stt_provider(std::string_view provider_id, std::string_view model,
                                            const std::filesystem::path& path);

std::optional<std::string> try_transcribe_audio(const std::filesystem::path& path,
                                                const std::optional<std::string>& provider_id,
                                                const std::optional<std::string>& model_id);

}  // namespace quillmere::attachments
