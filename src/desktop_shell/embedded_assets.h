// The front end compiled into the program: every file under frontend/, Brotli-compressed, keyed by
// its absolute path ("/index.html", "/js/bridge.js"), with the content-security-policy hashes of
// the script files (for every page) and of each page's inline scripts (for that page only).
// The tables are immutable statics, safe to read from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "utils/result.h"

namespace quillmere::desktop_shell {

struct EmbeddedAsset {
  std::string_view key;                 // "/index.html"
  std::string_view mime_type;           // "text/html"
  const unsigned char* compressed;      // one Brotli stream
  std::size_t compressed_size;
  std::size_t original_size;
};

struct PageScriptHashes {
  std::string_view page_key;            // "/index.html"
  std::span<const std::string_view> hashes;
};

// A view over one set of tables. Entries are sorted by key and page hashes by page key.
class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> assets, std::span<const std::string_view> script_hashes,
             std::span<const PageScriptHashes> page_hashes)
      : assets_(assets), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

  // The asset stored under exactly this key, or nullptr.
  const EmbeddedAsset* find(std::string_view key) const;

  // The hashes of every script file, sorted; they apply to every page.
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

  // The hashes of this page's inline scripts (empty for any other key).
  std::span<const std::string_view> page_hashes(std::string_view page_key) const;

  std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
  std::span<const std::string_view> script_hashes_;
  std::span<const PageScriptHashes> page_hashes_;
};

// The table built from frontend/ when the program was built.
const AssetTable& embedded_assets();

// The asset's original bytes; an error when the stored stream is damaged or has the wrong size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace quillmere::desktop_shell
