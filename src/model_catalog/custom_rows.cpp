/*
 * Turns the stored custom models into catalogue rows one by one, then lets them replace their
 * counterparts in a catalogue held in memory. Nothing is written back to either source.
 */
#include "model_catalog/custom_rows.h"

#include <set>
#include <string>
#include <utility>

#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"
#include "providers/custom_store.h"
#include "utils/log.h"

namespace quillmere::model_catalog {

std::vector<CatalogModel> custom_catalog_rows(const layout::DataDir& data_dir) {
  std::vector<CatalogModel> out;
  for (const auto& j : providers::load_custom_models(data_dir).models) {
    auto row = codec::decode<CatalogModel>(codec::from_json(j));
    if (row) {
      out.push_back(std::move(*row));
    } else {
      utils::log_warn("quillmere_engine", "[catalog] a custom model row was left out: {}", row.error());
    }
  }
  return out;
}

void merge_custom_rows(ModelCatalog& catalog, std::vector<CatalogModel> custom) {
  std::set<std::pair<std::string, std::string>> pairs;
  // The pairs must be collected before the last loop moves the rows out. Two custom rows with the
  // same pair are both kept, since only the catalogue's rows are filtered.
  for (const auto& m : custom) pairs.emplace(m.provider_id, m.model_id);
  std::erase_if(catalog.models, [&](const CatalogModel& m) {
    return m.provider_id.starts_with("custom/") || pairs.contains({m.provider_id, m.model_id});
  });
  for (auto& m : custom) catalog.models.push_back(std::move(m));
}

}  // namespace quillmere::model_catalog
