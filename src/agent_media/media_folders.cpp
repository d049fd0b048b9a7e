/*
 * Builds the folder paths of an agent's media tree and carries out the file operations on those
 * folders. Asset types and voice slots are turned into folder names first, then joined below the
 * data directory; only the voice slot function also creates its folder. Clearing works on the
 * result of listing, so both agree on which files count. Deleting a single file instead resolves
 * links on both sides and compares the real paths before removing anything.
 */
#include "agent_media/media_folders.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <system_error>

#include <fmt/format.h>

#include "agent_media/media_kinds.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "layout/data_folders.h"
#include "utils/path_parts.h"
#include "utils/utf8.h"

namespace quillmere::agent_media {

namespace fs = std::filesystem;

namespace {

// The refusal text in ensure_valid_asset_type spells out the same names, so a new type has to be
// added in both places.
constexpr std::string_view kAssetTypes[] = {"hero-face", "face",    "body",           "garment",
                                            "place",     "profile", "garment-sources", "place-sources"};

// Appends the upper-case mapping of the code point that begins `piece` (UTF-8), and answers
// how many bytes it took: the simple mapping of the UTF-8 C locale, and "SS" for a sharp s as
// the full mapping has it. A byte that begins no valid sequence is kept as it is.
std::size_t append_upper_first(std::string& out, std::string_view piece);

std::string path_text(const fs::path& p) { return utils::utf8_lossy(p.native()); }

std::string outside() { return i18n::translate_message("errors.path.outside_workspace"); }

}  // namespace

Result<layout::DataDir> media_data_dir() {
  auto data = layout::DataDir::find();
  if (!data) return std::unexpected(std::string(kNoDataDir));
  return *data;
}

Status ensure_valid_asset_type(std::string_view asset_type) {
  if (std::find(std::begin(kAssetTypes), std::end(kAssetTypes), asset_type) != std::end(kAssetTypes)) return {};
  return std::unexpected(fmt::format(
      "Invalid asset type '{}': expected hero-face, face, body, garment, place, profile, garment-sources, or "
      "place-sources",
      asset_type));
}

std::string pascal_case_asset_type(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const auto dash = text.find('-', start);
    std::string_view piece = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    // Leading, trailing and doubled dashes give empty pieces. They must be skipped because
    // append_upper_first reads the first byte without checking for one.
    if (!piece.empty()) {
      const std::size_t used = append_upper_first(out, piece);
      // The rest of the piece is copied unchanged, starting after however many bytes the first
      // character took.
      out.append(piece.substr(used));
    }
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out;
}

// Unlike the wizard pool, any subfolder text is accepted, and only its dashes and first letters
// change. Neither it nor the agent name is checked here, so a caller with outside input has to
// check them beforehand.
fs::path agent_pictures_references_dir(const layout::DataDir& data_dir, std::string_view agent, std::string_view subfolder) {
  return data_dir / "agents" / std::string(agent) / "References" / "Images" / pascal_case_asset_type(subfolder);
}

// The type is checked before any path is built: hero-face leads to wizard_pool/HeroFace, an
// unknown type to an error.
Result<fs::path> agent_wizard_pool_dir(const layout::DataDir& data_dir, std::string_view agent, std::string_view asset_type) {
  if (auto st = ensure_valid_asset_type(asset_type); !st) return std::unexpected(st.error());
  return data_dir / "agents" / std::string(agent) / ".meta" / "wizard_pool" / pascal_case_asset_type(asset_type);
}

// Shares the wizard_pool parent with the pictures; none of the accepted asset types maps to
// "Voice", so the two never meet.
fs::path agent_voice_candidates_dir(const layout::DataDir& data_dir, std::string_view agent) {
  return data_dir / "agents" / std::string(agent) / ".meta" / "wizard_pool" / "Voice";
}

fs::path voice_meta_path(const layout::DataDir& data_dir, std::string_view agent) {
  return data_dir / "agents" / std::string(agent) / "References" / "Voice" / "_voice_meta.json";
}

Result<std::string> voice_slot_dir(std::string_view slot) {
  if (slot == "clean") return std::string("Clean");
  if (slot == "style") return std::string("Style");
  return std::unexpected(fmt::format("Invalid voice slot '{}': expected 'clean' or 'style'", slot));
}

// The slot is checked first, so a wrong one creates no folder.
Result<fs::path> agent_voice_reference_dir(const layout::DataDir& data_dir, std::string_view agent, std::string_view slot) {
  auto name = voice_slot_dir(slot);
  if (!name) return std::unexpected(name.error());
  fs::path folder = data_dir / "agents" / std::string(agent) / "References" / "Voice" / *name;
  if (auto st = create_folder(folder); !st) return std::unexpected(st.error());
  return folder;
}

Status require_plain_name(std::string_view name) {
  if (!utils::is_plain_file_name(name)) return std::unexpected(outside());
  return {};
}

Status create_folder(const fs::path& folder) {
  if (auto ec = fsio::create_private_dirs(folder))
    return std::unexpected(fmt::format("Failed to create {}: {}", folder.string(), ec.message()));
  return {};
}

Result<std::vector<std::string>> list_files_by_ext(const fs::path& folder, const ExtensionTest& keep) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(folder, ec)) return out;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(fmt::format("Failed to read {}: {}", folder.string(), ec.message()));
  // A failed increment sets ec and makes the iterator equal to end, which leaves the loop. The
  // test after the loop is what reports that failure instead of passing off a partial list as
  // complete.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("Dir entry error: {}", ec.message()));
    // The type check has its own error code, so an entry that cannot be examined, such as a
    // dangling link, is skipped without ending the listing.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto ext = lower_extension(it->path());
    if (!ext || !keep(*ext)) continue;
    out.push_back(path_text(it->path()));
  }
  if (ec) return std::unexpected(fmt::format("Dir entry error: {}", ec.message()));
  // Directory order is unspecified; sorting makes the answer repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

Status clear_files_by_ext(const fs::path& folder, const ExtensionTest& keep, std::string_view spare) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  auto files = list_files_by_ext(folder, keep);
  if (!files) return std::unexpected(files.error());
  for (const auto& text : *files) {
    const fs::path path(text);
    // Only the file name is compared, and an empty spare protects nothing.
    if (!spare.empty() && path.filename() == fs::path(std::string(spare))) continue;
    std::error_code rm;
    // remove answers false without an error when the entry is already gone, which counts as
    // success here.
    if (!fs::remove(path, rm) && rm)
      return std::unexpected(fmt::format("Failed to delete {}: {}", path.string(), rm.message()));
  }
  // The name x only serves to make folder the parent of the path passed on. One call covers the
  // whole batch.
  if (!files->empty()) fsio::detail::sync_parent(folder / "x");
  return {};
}

Result<fs::path> delete_inside(const fs::path& folder, std::string_view name) {
  const fs::path target = folder / std::string(name);
  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  // A folder that cannot be resolved is compared as given; when it does not exist, the target's
  // own lookup below fails and ends the call.
  if (ec) base = folder;
  std::error_code target_ec;
  // Resolving needs an existing target and removes links and ".." parts, so a name like "../x"
  // shows its real place before the comparison.
  const fs::path real = fs::canonical(target, target_ec);
  if (target_ec) return std::unexpected(fmt::format("File not found: {}", target_ec.message()));
  // The second test refuses the folder itself, which a name such as "." would resolve to.
  if (!utils::path_starts_with(real, base) || utils::same_path_components(real, base))
    return std::unexpected(outside());
  if (!fs::is_regular_file(real, ec)) return std::unexpected(i18n::translate_message("errors.path.not_a_file"));
  // The resolved path is removed, so for a link the file it points to goes, not the link;
  // clear_files_by_ext does the reverse.
  if (!fs::remove(real, ec) && ec)
    return std::unexpected(fmt::format("Failed to delete {}: {}", real.string(), ec.message()));
  fsio::detail::sync_parent(real);
  return real;
}

long long epoch_millis() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<long long>(ms);
}

namespace {

// The returned count is in input bytes, which can differ from the number appended. The piece must
// not be empty.
std::size_t append_upper_first(std::string& out, std::string_view piece) {
  const auto b0 = static_cast<unsigned char>(piece[0]);
  if (b0 < 0x80) {
    out.push_back(b0 >= 'a' && b0 <= 'z' ? static_cast<char>(b0 - 'a' + 'A') : static_cast<char>(b0));
    return 1;
  }
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  // Covers sequences cut short, malformed ones and stray continuation bytes, whose length of 1
  // fails the validity test. Just one byte is consumed, and the caller copies the rest as it
  // stands.
  if (len > piece.size() || !utils::is_valid_utf8(piece.substr(0, len))) {
    out.push_back(piece[0]);
    return 1;
  }
  // The mask drops the length bits of the lead byte, then each further byte adds six bits: C3 A9
  // gives (3 << 6) | 0x29 = U+00E9, whose capital U+00C9 is written as C3 89.
  char32_t cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(piece[i]) & 0x3F);
  // towupper_l maps one character to one character, so the two-letter result needs its own case.
  if (cp == U'\u00DF') {
    out.append("SS");
    return len;
  }
  // Created once and kept for the life of the process, so the result does not depend on the locale
  // the program has set. If it cannot be created, non-ASCII characters stay as they are.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  const char32_t up = utf8 ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), utf8)) : cp;
  // Some non-ASCII letters have an ASCII capital, such as the dotless i (U+0131) with I, so the
  // one-byte form is needed here too.
  if (up < 0x80) {
    out.push_back(static_cast<char>(up));
    return len;
  }
  if (up < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (up >> 6)));
  } else if (up < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (up >> 12)));
    out.push_back(static_cast<char>(0x80 | ((up >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (up >> 18)));
    out.push_back(static_cast<char>(0x80 | ((up >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((up >> 6) & 0x3F)));
  }
  // The last continuation byte is the same for all the multi-byte lengths, so the branches above
  // write only what precedes it.
  out.push_back(static_cast<char>(0x80 | (up & 0x3F)));
  return len;
}

}  // namespace

}  // namespace quillmere::agent_media
