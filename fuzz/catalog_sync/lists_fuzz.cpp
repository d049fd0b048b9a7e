// The model-list answers of the eight providers, as the fetchers read and convert them: any
// bytes either fail to read or become rows, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalog_sync/elevenlabs.h"
#include "catalog_sync/fal_ai.h"
#include "catalog_sync/mistral.h"
#include "catalog_sync/neuralwatt.h"
#include "catalog_sync/tensorx.h"
#include "catalog_sync/venice.h"
#include "catalog_sync/z_ai.h"
#include "codec/codec.h"

using namespace quillmere;
using namespace quillmere::catalog_sync;

// Every reader gets the same whole input, with no selector byte, and a failed decode just falls
// through to the next one. Results are discarded, so this target finds crashes and hangs, not
// wrong rows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The decoded page is a local used once, so each row can be moved into its converter.
  if (auto page = codec::decode_text<fal_ai::FalModelsResponse>(text))
    for (auto& m : page->models) (void)fal_ai::convert_fal_model(std::move(m));
  (void)codec::decode_text<fal_ai::FalPricingResponse>(text);
  if (auto list = codec::decode_text<neuralwatt::NwModelsResponse>(text))
    for (auto& m : list->data) (void)neuralwatt::convert_nw_model(std::move(m));
  (void)codec::decode_text<neuralwatt::NwEnergyResponse>(text);
  // Venice text goes through its own read_models instead of a direct decode_text call.
  if (auto list = venice::read_models(text))
    for (auto& m : list->data) (void)venice::convert_venice_model(std::move(m));
  if (auto list = codec::decode_text<mistral::MistralModelsResponse>(text))
    for (auto& m : list->data) (void)mistral::convert_mistral_model(std::move(m));
  if (auto list = codec::decode_text<IdListResponse>(text))
    for (auto& m : list->data) (void)z_ai::convert_zai_model(std::move(m));
  // This answer decodes as a bare vector, so the loop walks *list, not a data member.
  if (auto list = codec::decode_text<std::vector<elevenlabs::ElevenModel>>(text))
    for (auto& m : *list) (void)elevenlabs::convert_eleven_model(std::move(m));
  // The converter gets a pointer into the row, which stays valid because list outlives the call.
  if (auto list = codec::decode_text<tensorx::TensorXInfoResponse>(text))
    for (auto& r : list->data) (void)tensorx::convert_chat_model(r.model_name, &r.model_info);
  return 0;
}
