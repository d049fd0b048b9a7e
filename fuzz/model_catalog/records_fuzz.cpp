// The catalogue's readers of outside bytes: the catalogue document (the cache and the resource
// copy, which synchronisation fills from provider answers), the sync state and the user model
// inventory (files anyone with access to the data directory can edit). A decoded document must
// survive its own write and read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codec/codec.h"
#include "model_catalog/catalog_records.h"
#include "model_catalog/catalog_store.h"
#include "model_catalog/inventory.h"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Written once, a document reads back to the same text, compact and pretty alike. (The first
  // write may differ from the input: a number too large for a float is written as null.)
  if (auto catalog = model_catalog::parse_catalog(text)) {
    const std::string first = model_catalog::write_catalog_compact(*catalog);
    if (auto again = model_catalog::parse_catalog(first)) {
      const std::string second = model_catalog::write_catalog_compact(*again);
      auto third = model_catalog::parse_catalog(second);
      if (!third || model_catalog::write_catalog_compact(*third) != second) std::abort();
      auto pretty = model_catalog::parse_catalog(model_catalog::write_catalog_pretty(*again));
      if (!pretty || model_catalog::write_catalog_compact(*pretty) != second) std::abort();
    }
  }
  if (auto inv = codec::decode_text<model_catalog::UserModelInventory>(text)) {
    if (auto again = codec::decode_text<model_catalog::UserModelInventory>(codec::write_pretty(*inv))) {
      const std::string second = codec::write_pretty(*again);
      auto third = codec::decode_text<model_catalog::UserModelInventory>(second);
      if (!third || codec::write_pretty(*third) != second) std::abort();
    }
  }
  (void)codec::decode_text<model_catalog::SyncState>(text);
  return 0;
}
