#include "model_catalog/catalog_sync.h"

#include <fmt/format.h>

#include "utils/locked_value.h"

namespace quillmere::model_catalog {

namespace {

class UnavailableSync final : public CatalogSync {
 public:
  Result<ModelCatalog> sync_catalog(const layout::DataDir&, const std::filesystem::path&, bool,
                                    const SyncCall&) override {
    return fail(std::string(kSyncUnavailable));
  }
  Status sync_provider_models(const layout::DataDir&, const std::filesystem::path&,
                              std::string_view provider_id, const SyncCall&) override {
    if (auto unknown = unknown_sync_provider(provider_id)) return fail(std::move(*unknown));
    return fail(std::string(kSyncUnavailable));
  }
};

utils::LockedValue<std::shared_ptr<CatalogSync>>& slot() {
  // Never deleted, so it outlasts the destruction of static objects.
  static auto* s = new utils::LockedValue<std::shared_ptr<CatalogSync>>(std::make_shared<UnavailableSync>());
  return *s;
}

}  // namespace

std::optional<std::string> unknown_sync_provider(std::string_view provider_id) {
  for (std::string_view id : kSyncDefaultProviders)
    if (id == provider_id) return std::nullopt;
  return fmt::format("Unknown provider_id: {}. Only default providers are supported.", provider_id);
}

bool is_superseded_provider(std::string_view provider_id) {
  for (std::string_view id : kSupersededProviders)
    if (id == provider_id) return true;
  return false;
}

void set_catalog_sync(std::shared_ptr<CatalogSync> sync) {
  // The slot must never hold null, because callers of catalog_sync can then call through the
  // result without a check.
  slot().set(sync ? std::move(sync) : std::make_shared<UnavailableSync>());
}
std::shared_ptr<CatalogSync> catalog_sync() { return slot().get(); }

}  // namespace quillmere::model_catalog
