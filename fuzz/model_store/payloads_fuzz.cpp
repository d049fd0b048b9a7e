// What the model store reads from outside: the registries' search, card, listing and profile
// payloads, a store manifest found on disk, and the host probes' texts. Any bytes either fail to
// read or become records, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "model_store_core/host_specs/host_specs.h"
#include "model_store/icons.h"
#include "model_store/sources/sources.h"
#include "model_store_core/store_layout.h"

using namespace quillmere::model_store;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)sources::map_huggingface_search(text);
  (void)sources::map_github_search(text);
  (void)sources::map_huggingface_card(text);
  (void)sources::map_huggingface_tree(text);
  (void)sources::map_github_card(text);
  (void)sources::map_ollama_card(text, "model");
  (void)sources::map_modelscope_card(text);
  (void)sources::clean_repo(text, true);
  (void)sources::clean_file(text);
  if (auto manifest = parse_manifest(text)) (void)manifest_text(*manifest);
  (void)icons::hf_avatar_url_from_overview(text, "http://hub");
  (void)icons::modelscope_avatar_url_from_payload(text, "http://ms");
  (void)host_specs::parse_compute_cap(text);
  (void)host_specs::mem_total_from_meminfo(text);
  return 0;
}
