// Mail signatures: HTML signatures kept per mail account and per signatory (an agent's id, or
// "user" for the user's own), with at most one logo each. The map lives sealed in
// <data>/user/USER/SIGNATURES.json; logos are plain PNG files in <data>/user/USER/signature_logos/
// named by the hex of their content hash. A signature's HTML names its logo through the token
// "[[QM_SIG_LOGO:<reference>]]", which rendering replaces with the image as a data URI, so the
// rendered HTML stands alone in a mail.
//
// The user's own signature serves an agent without one of its own only when the user allowed it
// on that signature (`agents_may_use`): otherwise an agent's mail never carries the user's
// signature. A signature file that exists but cannot be read (sealed while the vault is locked,
// damaged) reads as no signatures and is never written over, so the signatures it holds are kept.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/result.h"
#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::mail_duty::signatures {

inline constexpr std::string_view kUserSignatory = "user";

struct SignatureEntry {
  std::string html;
  std::optional<std::string> logo;           // normally the hash the upload returned
  std::optional<std::string> logo_position;  // the interface's placement, kept as given
  bool agents_may_use = false;               // the user's signature also signs agents' mail
  bool operator==(const SignatureEntry&) const = default;
};

// account id -> signatory -> entry, both levels in ascending byte order.
using SignatureMap = std::map<std::string, std::map<std::string, SignatureEntry>>;

std::filesystem::path signatures_path(const layout::DataDir& data);
std::filesystem::path logos_dir(const layout::DataDir& data);

// The map; empty when the file is missing or cannot be read or parsed.
SignatureMap load(const layout::DataDir& data);
// The map, or the refusal to change a file that exists but cannot be read.
Result<SignatureMap> load_for_change(const layout::DataDir& data);
// "cannot create {}: {}", "signatures serialization failed: {}", "cannot write {}: {}".
Status save(const layout::DataDir& data, const SignatureMap& map);

// The rendered signature that applies to `signatory`'s mail on `account`: its own, else the
// user's when the user allowed it (or when the signatory is the user); none otherwise. Never fails.
std::optional<std::string> resolve(const layout::DataDir& data, std::string_view account, std::string_view signatory);
// The entry's HTML with every logo token replaced by the logo as a data URI (by nothing when the
// logo file cannot be read); unchanged without a logo or without the token.
std::string render(const layout::DataDir& data, const SignatureEntry& entry);
std::string logo_token(std::string_view reference);
std::array<std::uint8_t, 32> simple_hash(std::string_view bytes);
std::string hex(const std::array<std::uint8_t, 32>& hash);

// The commands' work.
Status save_signature(const std::string& account, const std::string& signatory, const std::string& html,
                      const std::optional<std::string>& logo_hash, const std::optional<std::string>& logo_position,
                      bool agents_may_use);
Status remove_signature(const std::string& account, const std::string& signatory);
struct UploadedLogo {
  std::string hash;
  std::string token;
  std::uint64_t bytes = 0;
};
Result<UploadedLogo> upload_logo(std::string_view content_base64);

}  // namespace quillmere::mail_duty::signatures

namespace quillmere::codec {

template <>
struct RecordTraits<mail_duty::signatures::SignatureEntry> {
  using R = mail_duty::signatures::SignatureEntry;
  static constexpr std::string_view name = "SignatureEntry";
  static constexpr auto fields = std::tuple{
      field("html", &R::html),
      field("logo", &R::logo).optional(),
      field("logo_position", &R::logo_position).optional(),
      field("agents_may_use", &R::agents_may_use).defaulted().omit_when_false(),
  };
};

template <>
struct RecordTraits<mail_duty::signatures::UploadedLogo> {
  using R = mail_duty::signatures::UploadedLogo;
  static constexpr std::string_view name = "UploadedLogo";
  static constexpr auto fields =
      std::tuple{field("hash", &R::hash), field("token", &R::token), field("bytes", &R::bytes)};
};

}  // namespace quillmere::codec
