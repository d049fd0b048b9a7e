/*
 * Builds the fixed table of provider records and answers whether an id is a default provider. The
 * answer comes from model_catalog::unknown_sync_provider, not from the table, so the two must
 * agree: sync_catalog adds the table's records and then erases the ones is_default_provider
 * rejects.
 */
#include "catalog_sync/providers_meta.h"

#include "model_catalog/catalog_sync.h"

namespace quillmere::catalog_sync {

std::map<std::string, model_catalog::CatalogProvider> default_providers() {
  auto api = [](std::string label, std::string website, std::string base_url, std::string id) {
    return model_catalog::CatalogProvider{std::move(label), std::move(website), "api", std::move(base_url),
                                          std::move(id)};
  };
  // Each id is written twice, as the map key and as the record's last field, and the two must
  // match.
  return {
      {"mistral", api("Mistral", "https://mistral.ai", "https://api.mistral.ai/v1", "mistral")},
      {"deepseek", api("DeepSeek", "https://www.deepseek.com", "https://api.deepseek.com/v1", "deepseek")},
      {"z-ai", api("Z.AI", "https://z.ai", "https://api.z.ai/api/paas/v4", "z-ai")},
      {"fal-ai", api("Fal.ai", "https://fal.ai", "https://fal.run/api", "fal-ai")},
      {"venice", api("Venice", "https://venice.ai", "https://api.venice.ai/api/v1", "venice")},
      {"neuralwatt", api("NeuralWatt", "https://neuralwatt.com", "https://api.neuralwatt.com/v1", "neuralwatt")},
      {"elevenlabs", api("ElevenLabs", "https://elevenlabs.io", "https://api.elevenlabs.io/v1", "elevenlabs")},
      {"tensorx", api("TensorX", "https://tensorx.ai", "https://api.tensorx.ai/v1", "tensorx")},
  };
}

bool is_default_provider(std::string_view provider_id) {
  // unknown_sync_provider gives an error text for an id it does not know and nothing for a known
  // one, hence the negation.
  return !model_catalog::unknown_sync_provider(provider_id).has_value();
}

}  // namespace quillmere::catalog_sync
