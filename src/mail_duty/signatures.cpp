/*
 * Keeps mail signatures in one encrypted map, from account to signatory to entry, and their logos
 * as PNG files in a folder beside it. upload_logo normalizes a picture, stores it under a hash of
 * its bytes and returns a token; render later swaps that token in the signature's HTML for the
 * picture itself as a data URL. Reading through load forgives a bad file, but save_signature and
 * remove_signature go through load_for_change, which refuses one. Each change rewrites the whole
 * map.
 */
#include "mail_duty/signatures.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "crypto/base64.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "i18n/messages.h"
#include "thumbnails/picture.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::mail_duty::signatures {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoDataDir = "QuillmereData directory not found.";
constexpr std::uint32_t kLogoWidth = 320;

std::string_view trimmed(std::string_view text) { return utils::trim_whitespace(text); }

// Why a present signature file cannot be taken as the map, or the map.
Result<SignatureMap> read_existing(const layout::DataDir& data) {
  const fs::path path = signatures_path(data);
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone counts as present and
  // goes on to the read instead of passing for a missing file.
  if (!fs::exists(fs::symlink_status(path, ec))) return SignatureMap{};
  Result<std::string> bytes = crypto::read_or_default_encrypted_file(path, "");
  if (!bytes) return fail(bytes.error());
  if (!utils::is_valid_utf8(*bytes)) return fail(std::string("not UTF-8"));
  Result<SignatureMap> map = codec::decode_text<SignatureMap>(*bytes);
  if (!map) return fail(map.error());
  return std::move(*map);
}

}  // namespace

fs::path signatures_path(const layout::DataDir& data) { return data / "user" / "USER" / "SIGNATURES.json"; }
fs::path logos_dir(const layout::DataDir& data) { return data / "user" / "USER" / "signature_logos"; }

// Hides the reason for a failed read and gives an empty map, which suits display only. A map from
// here must not be changed and saved, or it would replace signatures that merely could not be
// read.
SignatureMap load(const layout::DataDir& data) {
  Result<SignatureMap> map = read_existing(data);
  return map ? std::move(*map) : SignatureMap{};
}

// The starting point for each change: a file that cannot be decrypted or parsed stops the
// operation before save can overwrite it.
Result<SignatureMap> load_for_change(const layout::DataDir& data) {
  Result<SignatureMap> map = read_existing(data);
  if (!map)
    return fail(fmt::format(
        "The signatures file {} cannot be read ({}); nothing was changed, so the signatures it holds are kept. Unlock "
        "the vault and try again.",
        signatures_path(data).string(), map.error()));
  return map;
}

Status save(const layout::DataDir& data, const SignatureMap& map) {
  const fs::path path = signatures_path(data);
  if (std::error_code ec = fsio::create_private_dirs(path.parent_path()))
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  std::string text;
  try {
    // The text is complete before the encrypted write starts, so a serialization error leaves the
    // stored file alone.
    text = codec::write_pretty(map);
  } catch (const std::exception& e) {
    return fail(fmt::format("signatures serialization failed: {}", e.what()));
  }
  if (Status st = crypto::write_encrypted_file(path, text); !st)
    return fail(fmt::format("cannot write {}: {}", path.string(), st.error()));
  return {};
}

std::string logo_token(std::string_view reference) { return fmt::format("[[QM_SIG_LOGO:{}]]", reference); }

std::string render(const layout::DataDir& data, const SignatureEntry& entry) {
  if (!entry.logo) return entry.html;
  const std::string token = logo_token(*entry.logo);
  // Without the token in the HTML there is nothing to replace, so the logo file is not read at
  // all.
  if (entry.html.find(token) == std::string::npos) return entry.html;
  std::string replacement;
  // A reference that is no plain file name never names a file outside the logo folder.
  const fs::path name = fs::path(*entry.logo + ".png");
  // A reference such as "a/b" gives the path "a/b.png", which differs from its own file name
  // "b.png" and is refused. The replacement then stays empty and the token simply disappears from
  // the output.
  if (name.has_filename() && name == name.filename() && *entry.logo != "." && *entry.logo != "..") {
    std::error_code ec;
    const fs::path file = logos_dir(data) / name;
    // Looks at the entry itself, not at a link's target, so a symbolic link in the logo folder is
    // not read.
    if (fs::is_regular_file(fs::symlink_status(file, ec)))
      if (Result<std::string> png = fsio::read_file(file))
        replacement = "data:image/png;base64," + crypto::base64_encode(*png);
  }
  std::string out;
  std::size_t from = 0;
  // Searches the original HTML and resumes after each token, so repeated tokens are all replaced
  // and inserted text is not scanned again. The token has fixed text around the reference, so it
  // is never empty and the loop advances.
  for (std::size_t at; (at = entry.html.find(token, from)) != std::string::npos; from = at + token.size())
    out.append(entry.html, from, at - from).append(replacement);
  out.append(entry.html, from);
  return out;
}

// The signatory's own entry wins and is used whatever its agents_may_use says. Otherwise the
// user's entry for the same account serves, but only when that flag is set. No result means no
// signature applies.
std::optional<std::string> resolve(const layout::DataDir& data, std::string_view account, std::string_view signatory) {
  const SignatureMap map = load(data);
  const auto inner = map.find(std::string(account));
  if (inner == map.end()) return std::nullopt;
  if (const auto own = inner->second.find(std::string(signatory)); own != inner->second.end())
    return render(data, own->second);
  const auto user = inner->second.find(std::string(kUserSignatory));
  if (user == inner->second.end() || !user->second.agents_may_use) return std::nullopt;
  return render(data, user->second);
}

// Deals the bytes out in turn to 32 lanes, so bytes 0, 32 and 64 all go into lane 0, and keeps the
// top byte of each lane. A lane that gets no byte keeps its start value and yields 0xcb. Logo file
// names come from this, so changing it gives the same picture a new name.
std::array<std::uint8_t, 32> simple_hash(std::string_view bytes) {
  std::array<std::uint64_t, 32> lanes;
  lanes.fill(0xcbf29ce484222325ull);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint64_t& lane = lanes[i % 32];
    lane ^= static_cast<std::uint8_t>(bytes[i]);
    lane *= 0x100000001b3ull;
    lane = (lane << 7) | (lane >> 57);
  }
  std::array<std::uint8_t, 32> out;
  for (std::size_t k = 0; k < 32; ++k) out[k] = static_cast<std::uint8_t>(lanes[k] >> 56);
  return out;
}

// Two digits for each byte, with a leading zero where needed (10 becomes "0a"), so the result is
// 64 characters long.
std::string hex(const std::array<std::uint8_t, 32>& hash) {
  std::string out;
  for (std::uint8_t b : hash) out += fmt::format("{:02x}", b);
  return out;
}

Status save_signature(const std::string& account, const std::string& signatory, const std::string& html,
                      const std::optional<std::string>& logo_hash, const std::optional<std::string>& logo_position,
                      bool agents_may_use) {
  // Trimming serves the emptiness tests only; account, signatory and HTML are stored as given. An
  // entry already under the same pair is replaced.
  if (trimmed(account).empty() || trimmed(signatory).empty()) return fail(std::string("Missing account or signatory."));
  if (trimmed(html).empty()) return fail(i18n::translate_message("errors.workspace.signature_empty"));
  Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
  if (!data) return fail(data.error());
  Result<SignatureMap> map = load_for_change(*data);
  if (!map) return fail(map.error());
  (*map)[account][signatory] = SignatureEntry{html, logo_hash, logo_position, agents_may_use};
  return save(*data, *map);
}

Status remove_signature(const std::string& account, const std::string& signatory) {
  Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
  if (!data) return fail(data.error());
  Result<SignatureMap> map = load_for_change(*data);
  if (!map) return fail(map.error());
  // Removing what is not there is no error, and the map is still written back. An account that
  // loses its last signatory is dropped too, so this leaves no empty inner map behind.
  if (auto inner = map->find(account); inner != map->end()) {
    inner->second.erase(signatory);
    if (inner->second.empty()) map->erase(inner);
  }
  return save(*data, *map);
}

Result<UploadedLogo> upload_logo(std::string_view content_base64) {
  Result<std::string> bytes = crypto::base64_decode(content_base64);
  if (!bytes) return fail(fmt::format("invalid logo content: {}", bytes.error()));
  if (bytes->empty()) return fail(std::string("Empty logo content."));
  const bool png = bytes->starts_with("\x89PNG");
  const bool jpeg = bytes->starts_with("\xFF\xD8");
  // Judged by the leading bytes of the decoded content, so other picture formats stop here, before
  // any decoding.
  if (!png && !jpeg) return fail(i18n::translate_message("errors.workspace.logo_not_image"));
  std::optional<thumbnails::PictureFormat> format = thumbnails::sniff_format(*bytes);
  if (!format) format = png ? thumbnails::PictureFormat::kPng : thumbnails::PictureFormat::kJpeg;
  Result<thumbnails::Picture> picture = thumbnails::decode_picture(*bytes, *format);
  if (!picture) return fail(fmt::format("unreadable image: {}", picture.error()));
  // Only wider pictures are scaled, keeping their proportions: 1000 x 500 becomes 320 x 160. A
  // very flat one, such as 5000 x 1, would round to height 0, so the height is raised to 1.
  if (picture->width > kLogoWidth) {
    const double h = std::round(static_cast<double>(picture->height) * kLogoWidth / picture->width);
    const double clamped = std::clamp(h, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    const std::uint32_t height = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
    *picture = thumbnails::resample_lanczos3(*picture, kLogoWidth, height);
  }
  Result<std::string> encoded = thumbnails::encode_png(*picture);
  if (!encoded) return fail(fmt::format("re-encode failed: {}", encoded.error()));
  // Hashes the re-encoded PNG, not the upload, so equal output bytes share one file and a repeated
  // upload merely rewrites it. The size returned below is that of the encoded PNG too.
  const std::string hash = hex(simple_hash(*encoded));
  Result<layout::DataDir> data = layout::DataDir::locate(kNoDataDir);
  if (!data) return fail(data.error());
  if (std::error_code ec = fsio::create_private_dirs(logos_dir(*data)))
    return fail(fmt::format("cannot create logos dir: {}", ec.message()));
  if (Status st = fsio::atomic_replace(logos_dir(*data) / (hash + ".png"), *encoded); !st)
    return fail(fmt::format("cannot write the logo: {}", st.error()));
  return UploadedLogo{hash, logo_token(hash), encoded->size()};
}

}  // namespace quillmere::mail_duty::signatures
