/*
 * Decides what the asset scheme may hand out: resolve_scoped_file turns a request path into a
 * canonical file below one of the given folders, and parse_byte_range works out which part of it
 * to send. AssetScope holds those folders behind a mutex, and roots() gives the copy that a
 * request can be checked against. asset_document_policy and http_status supply the policy and the
 * status that go with an answer.
 */
#include "desktop_shell/asset_protocol.h"

#include <algorithm>
#include <system_error>

#include "desktop_shell/scheme_request.h"

namespace quillmere::desktop_shell {

namespace fs = std::filesystem;

namespace {

// Purely lexical, so links must be resolved beforehand where they matter. Against "/data",
// "/data/a" gives "a" and passes, "/data" gives "." and "/database" gives "../database", which
// both fail. The empty test comes first because begin() of an empty path must not be dereferenced.
bool strictly_below(const fs::path& p, const fs::path& root) {
  fs::path rel = p.lexically_relative(root);
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

}  // namespace

std::expected<fs::path, AssetError> resolve_scoped_file(std::string_view raw_path,
                                                        std::span<const fs::path> scope_roots) {
  // The page writes the whole path as one encoded segment after the host: "/%2Fhome%2F...".
  std::string_view encoded = raw_path;
  // Only one slash goes: "/%2Fhome%2Fa" decodes to "/home/a", while a plain "/home/a" becomes the
  // relative "home/a" and is a bad request.
  if (encoded.starts_with('/')) encoded.remove_prefix(1);
  auto decoded = percent_decode(encoded);
  if (!decoded) return std::unexpected(AssetError{AssetRefusal::BadRequest, decoded.error()});
  fs::path requested(*decoded);
  if (!requested.is_absolute()) {
    return std::unexpected(AssetError{AssetRefusal::BadRequest, "asset path must be absolute"});
  }
  const AssetError outside{AssetRefusal::OutsideScope, "path not allowed by the asset scope"};
  std::vector<fs::path> roots;  // each root as written and as resolved
  for (const auto& root : scope_roots) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) continue;  // a missing folder serves nothing
    // Roots are stored in pairs, canonical at even indexes and as written at odd ones; the loop
    // over the resolved target steps by two and depends on this order.
    roots.push_back(canonical);
    roots.push_back(root.lexically_normal());
  }
  std::error_code ec;
  fs::path target = fs::canonical(requested, ec);
  if (ec) {
    // Missing: say so only for paths inside the scope, so the answer never tells which files
    // outside it exist.
    fs::path lexical = requested.lexically_normal();
    // Both spellings count here, because a path that cannot be resolved may still be written
    // through a linked root.
    for (const auto& root : roots) {
      if (strictly_below(lexical, root)) return std::unexpected(AssetError{AssetRefusal::NotFound, "file not found"});
    }
    return std::unexpected(outside);
  }
  // Links are resolved: the file itself must lie below a resolved root.
  bool inside = false;
  for (std::size_t i = 0; i < roots.size(); i += 2) inside = inside || strictly_below(target, roots[i]);
  if (!inside) return std::unexpected(outside);
  if (!fs::is_regular_file(target, ec)) {
    return std::unexpected(AssetError{AssetRefusal::NotFound, "not a file"});
  }
  return target;
}

void AssetScope::allow(fs::path folder) {
  std::lock_guard lock(mutex_);
  // Compares paths as written, so two spellings of one folder are both kept.
  if (std::find(roots_.begin(), roots_.end(), folder) == roots_.end()) roots_.push_back(std::move(folder));
}

std::vector<fs::path> AssetScope::roots() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can walk it without the lock; folders allowed later are not in it.
  return roots_;
}

AssetScope& asset_scope() {
  static AssetScope scope;
  return scope;
}

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size, bool& unsatisfiable) {
  unsatisfiable = false;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  std::string_view ranges = header.substr(kUnit.size());
  if (ranges.find(',') != std::string_view::npos) return std::nullopt;  // several ranges: send it all
  std::size_t dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    // Nineteen digits always fit in 64 bits, so std::stoull cannot throw out of range.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    return std::stoull(std::string(digits));
  };
  std::string_view a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  if (a.empty()) {
    auto n = number(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) {
      unsatisfiable = true;
      return std::nullopt;
    }
    // A suffix longer than the file means all of it: "bytes=-500" of 200 bytes gives [0, 199], of
    // 1000 bytes [500, 999].
    std::uint64_t count = std::min(*n, size);
    return ByteRange{size - count, size - 1};
  }
  auto first = number(a);
  if (!first) return std::nullopt;
  // For an open end, first stands in for last so that the order check passes; the real end is set
  // once first is known to lie inside the file.
  std::optional<std::uint64_t> last = b.empty() ? std::optional<std::uint64_t>(*first) : number(b);
  if (!last || *last < *first) return std::nullopt;
  // Also catches an empty file, so size - 1 below cannot wrap.
  if (*first >= size) {
    unsatisfiable = true;
    return std::nullopt;
  }
  if (b.empty()) last = size - 1;
  // An end past the file is cut: "bytes=900-2000" of 1000 bytes gives [900, 999].
  return ByteRange{*first, std::min(*last, size - 1)};
}

std::optional<std::string_view> asset_document_policy(std::string_view mime_type) {
  static constexpr std::string_view kDocuments[] = {"text/html", "application/xhtml+xml", "image/svg+xml",
                                                    "application/xml", "text/xml"};
  for (std::string_view type : kDocuments) {
    // Exact comparison: the caller passes a bare lower-case type, as mime_type_for returns it,
    // without a charset parameter.
    if (mime_type == type) return kAssetDocumentPolicy;
  }
  return std::nullopt;
}

int http_status(AssetRefusal kind) {
  switch (kind) {
    case AssetRefusal::BadRequest: return 400;
    case AssetRefusal::OutsideScope: return 403;
    case AssetRefusal::NotFound: return 404;
  }
  return 400;
}

}  // namespace quillmere::desktop_shell
