#include "model_catalog/catalog_sync.h"

#include "utils/locked_value.h"

namespace quillmere::model_catalog {

namespace {

class UnavailableSync final : public CatalogSync {
 public:
  Result<ModelCatalog> sync_catalog(const std::filesystem::path&, const std::filesystem::path&, bool) override {
    return fail(std::string(kSyncUnavailable));
  }
  Status sync_provider_models(const std::filesystem::path&, const std::filesystem::path&, std::string_view) override {
    return fail(std::string(kSyncUnavailable));
  }
};

utils::LockedValue<std::shared_ptr<CatalogSync>>& slot() {
  static auto* s = new utils::LockedValue<std::shared_ptr<CatalogSync>>(std::make_shared<UnavailableSync>());
  return *s;
}

}  // namespace

void set_catalog_sync(std::shared_ptr<CatalogSync> sync) {
  slot().set(sync ? std::move(sync) : std::make_shared<UnavailableSync>());
}
std::shared_ptr<CatalogSync> catalog_sync() { return slot().get(); }

}  // namespace quillmere::model_catalog
