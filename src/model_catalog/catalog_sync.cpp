#include "model_catalog/catalog_sync.h"

#include <mutex>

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

class SyncSlot {
 public:
  void set(std::shared_ptr<CatalogSync> s) {
    std::lock_guard lock(mutex_);
    sync_ = s ? std::move(s) : std::make_shared<UnavailableSync>();
  }
  std::shared_ptr<CatalogSync> get() {
    std::lock_guard lock(mutex_);
    return sync_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<CatalogSync> sync_ = std::make_shared<UnavailableSync>();
};

SyncSlot& slot() {
  static SyncSlot* s = new SyncSlot();
  return *s;
}

}  // namespace

void set_catalog_sync(std::shared_ptr<CatalogSync> sync) { slot().set(std::move(sync)); }
std::shared_ptr<CatalogSync> catalog_sync() { return slot().get(); }

}  // namespace quillmere::model_catalog
