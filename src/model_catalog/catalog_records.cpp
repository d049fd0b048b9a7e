/*
 * Reads and writes the catalogue through the shared codec, and counts a row with no speech
 * constraints, or with cloning support left unset, as one that does not support voice cloning.
 */
#include "model_catalog/catalog_records.h"

namespace quillmere::model_catalog {

std::string default_active() { return "active"; }

Result<ModelCatalog> parse_catalog(std::string_view text) { return codec::decode_text<ModelCatalog>(text); }

std::string write_catalog_compact(const ModelCatalog& catalog) { return codec::write_compact(catalog); }

std::string write_catalog_pretty(const ModelCatalog& catalog) { return codec::write_pretty(catalog); }

bool supports_voice_cloning(const CatalogModel& row) {
  return row.tts_constraints && row.tts_constraints->supports_voice_cloning.value_or(false);
}

}  // namespace quillmere::model_catalog
