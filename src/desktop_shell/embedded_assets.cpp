/*
 * Finds assets and page hashes by binary search in tables sorted by key, and unpacks an asset into
 * a new string. Lookups return pointers and spans into the tables' own data, copying nothing;
 * unpacking allocates the full recorded size up front.
 */
#include "desktop_shell/embedded_assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace quillmere::desktop_shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // The search stops at the first key not below the wanted one, so a missing "/b" may land on
  // "/c"; hence the equality test.
  if (it == assets_.end() || it->key != key) return nullptr;
  return &*it;
}

std::span<const std::string_view> AssetTable::page_hashes(std::string_view page_key) const {
  auto it = std::lower_bound(page_hashes_.begin(), page_hashes_.end(), page_key,
                             [](const PageScriptHashes& p, std::string_view k) { return p.page_key < k; });
  if (it == page_hashes_.end() || it->page_key != page_key) return {};
  return it->hashes;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.original_size, '\0');
  std::size_t decoded = out.size();
  // One extra byte of room would hide a stream longer than recorded; the exact size is checked.
  BrotliDecoderResult rc = BrotliDecoderDecompress(
      asset.compressed_size, asset.compressed, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that ends early, say after 90 of 100 bytes, decodes successfully and is caught by the
  // size test.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.original_size) {
    return fail("embedded asset " + std::string(asset.key) + " is damaged");
  }
  return out;
}

}  // namespace quillmere::desktop_shell
