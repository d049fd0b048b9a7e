// A temporary data directory beside a resource folder, with helpers that write catalogue files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model_catalog/catalog_records.h"
#include "model_catalog/catalog_store.h"
#include "support/temp_dir.h"

namespace quillmere::model_catalog {

// The label is taken from m.model_id because the model parameter has already been moved from by
// then. Limits such as context_window keep their defaults, so a test that needs one sets it on the
// returned row.
inline CatalogModel row(std::string provider, std::string model) {
  CatalogModel m;
  m.provider_id = std::move(provider);
  m.model_id = std::move(model);
  m.label = m.model_id;
  m.category = "chat";
  m.status = default_active();
  return m;
}

// Only the provider "mistral" and the category "chat" are defined here. A test that needs another
// provider adds it to the result before writing the catalogue.
inline ModelCatalog catalogue(std::string stamp, std::vector<CatalogModel> models) {
  ModelCatalog c;
  c.catalog_version = "1.0.0";
  c.updated_at = std::move(stamp);
  c.providers["mistral"] = {"Mistral", "https://mistral.ai", "api", "https://api.mistral.ai/v1", "mistral"};
  c.categories["chat"] = {"Chat", "Conversation", "message"};
  c.models = std::move(models);
  return c;
}

class CatalogFixture : public ::testing::Test {
 protected:
  const layout::DataDir& data() const { return located_; }
  std::filesystem::path resources() const { return dir_.root() / "res"; }
  std::filesystem::path cache_file() const { return catalog_cache_path(data()); }
  std::filesystem::path bundled_file() const { return bundled_catalog_path(resources()); }

  void write_bundled(const ModelCatalog& c) { testing::write_file(bundled_file(), write_catalog_pretty(c)); }
  void write_cache(const ModelCatalog& c) { testing::write_file(cache_file(), write_catalog_compact(c)); }

  testing::TempDataDir dir_;
  // Members are initialised in declaration order, so dir_ has to stay above this line: located_ is
  // computed from it.
  layout::DataDir located_ = dir_.located();
};

// Keeps the catalogue's order and its duplicates, so a comparison against a list checks both.
inline std::vector<std::string> keys_of(const ModelCatalog& c) {
  std::vector<std::string> out;
  for (const auto& m : c.models) out.push_back(m.provider_id + ":" + m.model_id);
  return out;
}

}  // namespace quillmere::model_catalog
