/*
 * Chooses the API dialect for a provider id and gives the default base URL of a dialect.
 */
#include "providers/dialect.h"

#include "providers/custom_store.h"

namespace quillmere::providers {

Dialect provider_dialect(const std::filesystem::path& data, std::string_view provider_id) {
  if (provider_id == "google") return Dialect::kGemini;
  if (provider_id == "anthropic") return Dialect::kAnthropic;
  if (is_custom_provider_id(provider_id)) {
    auto custom = find_custom_provider(data, provider_id);
    if (custom && custom->compatible_api == "anthropic") return Dialect::kAnthropic;
  }
  // Unknown ids and custom ids without a readable entry end here as well.
  return Dialect::kOpenAi;
}

std::string default_base_url(Dialect dialect) {
  switch (dialect) {
    case Dialect::kGemini:
      return "https://generativelanguage.googleapis.com/v1beta";
    case Dialect::kAnthropic:
      return "https://api.anthropic.com";
    case Dialect::kOpenAi:
      // Leaves the switch, so the return after it also covers a value outside the named ones.
      break;
  }
  return "https://api.openai.com/v1";
}

}  // namespace quillmere::providers
