#include "chat_engine/provider_resolution.h"

#include "chat_engine/dialect_table.h"
#include "i18n/messages.h"
#include "providers/api_keys.h"
#include "providers/lookup.h"

namespace quillmere::chat_engine {

Result<ResolvedProvider> resolve_provider_and_key(const std::filesystem::path& data, std::string_view provider_id,
                                                  std::string_view model) {
  if (provider_id == "local") return fail(std::string(kLocalServerUnavailable));
  auto config = providers::get_provider_config(data, provider_id);
  if (!config) return fail(config.error());
  auto key = providers::get_provider_api_key_from_store(config->provider_id);
  if (!key) return fail(i18n::translate_message("errors.workspace.no_api_key", {{"provider", config->provider_id}}));
  return ResolvedProvider{std::move(*config), std::move(*key), provider_dialect(data, provider_id)};
}

}  // namespace quillmere::chat_engine
