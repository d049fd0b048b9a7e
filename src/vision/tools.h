// The vision tools: a description of an image or a video, or the text read out of an image, asked
// of a vision-capable chat model of the caller's choice. Each call names the media (a base64 data
// URL, passed on as given), "provider_id" and "model_id"; "prompt" is optional where a tool takes
// one. A parameter counts only as a non-empty string. The answer is {"description": <reply>}.
//
// They block (one provider exchange, retried once by the chat engine) and hold no lock: the tool
// dispatcher runs them on its worker, the chat's attachment handling on its turn's thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "utils/result.h"

namespace quillmere::vision {

inline constexpr std::string_view kImagePrompt = "Describe this image in detail.";
inline constexpr std::string_view kVideoPrompt = "Describe this video in detail.";
inline constexpr std::string_view kExtractTextPrompt =
    "Extract all text visible in this image. Return only the extracted text, no commentary.";
inline constexpr std::string_view kSystemPrompt = "You are a vision analysis assistant.";

// Parameters checked in order (the media, "provider_id", "model_id"); the first missing one is the
// error: "image_data is required (base64 data URL)", "video_data is required (base64 data URL)",
// "provider_id is required", "model_id is required".
Result<nlohmann::json> analyze_image(const nlohmann::json& parameters);
Result<nlohmann::json> analyze_video(const nlohmann::json& parameters);
// Always asks with kExtractTextPrompt; a "prompt" parameter is ignored.
Result<nlohmann::json> extract_text(const nlohmann::json& parameters);

// The shared body. Failures: "QuillmereData directory not found" (no data directory), "Provider
// not found: {e}", "API key for provider '{provider}' not configured. Add it in Settings →
// Integrations." (before any network call), and the chat's error text unchanged.
Result<nlohmann::json> vision_call(std::string_view provider_id, std::string_view model_id,
                                   const nlohmann::json& media_part, std::string_view prompt);

}  // namespace quillmere::vision
