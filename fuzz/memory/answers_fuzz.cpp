// A model's answers to the memory's extraction and curator prompts, and the queries of a search:
// the tolerant readers of the answers and the search-text helpers over outside text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "memory/extraction.h"
#include "memory/store.h"
#include "memory/tools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quillmere::memory;
  (void)parse_extraction(text);
  (void)parse_lessons(text);
  (void)fts_match_expression(text);
  (void)candidate_entity_names(text);
  (void)excerpt(text);
  (void)near_duplicate_text(text, text.substr(size / 2));
  (void)normalize_entity_name(text);
  (void)f32_vec_from_blob(text);
  return 0;
}
