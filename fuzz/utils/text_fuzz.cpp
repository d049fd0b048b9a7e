// Outside text through the shared text helpers: UTF-8 checks and repair, trimming, previews,
// Markdown descriptions and approval proofs read from JSON. The properties checked are the ones
// callers rely on: repaired or cut text is always well-formed UTF-8, and nothing reads out of
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "utils/api_response.h"
#include "utils/entity_text.h"
#include "utils/text.h"
#include "utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere::utils;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);

  const std::string text = utf8_lossy(raw);
  if (!is_valid_utf8(text)) std::abort();
  if (is_valid_utf8(raw) && text != raw) std::abort();

  const std::string_view trimmed = trim_whitespace(raw);
  if (trimmed.size() > raw.size()) std::abort();

  const size_t limit = size ? data[0] % 64 : 0;
  const std::string preview = truncate_preview_text(text, limit);
  if (!is_valid_utf8(preview)) std::abort();
  if (utf8_char_count(preview) > limit + 1) std::abort();

  (void)extract_description_from_md(raw);
  (void)humanize_entity_id(raw);
  (void)is_valid_agentname(raw);

  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) {
    if (auto proof = approval_proof_from_json(json)) (void)validate_approval(*proof);
  }
  return 0;
}
