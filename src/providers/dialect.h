// Which wire dialect a provider speaks, and the default base URL of each dialect (used only when
// the provider record has none). "google" speaks Gemini, "anthropic" and custom providers made
// as Anthropic-compatible speak Anthropic messages, every other provider the OpenAI-compatible
// chat completions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillmere::providers {

enum class Dialect { kOpenAi, kAnthropic, kGemini };

Dialect provider_dialect(const std::filesystem::path& data, std::string_view provider_id);
std::string default_base_url(Dialect dialect);

}  // namespace quillmere::providers
