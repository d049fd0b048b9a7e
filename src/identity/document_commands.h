// The two commands on one identity document of the user or of an agent: read it, and save it as
// a guarded commit (a reason, an approval proof, the user's own approval for the user's documents,
// no saves to a system agent) that appends one event to the identity audit log. Both answer in
// the response envelope; every outcome, failures included, is an envelope.
//
// The approval proof is what the page declares: who approved and when. Nothing verifies it
// beyond being present and non-blank; the user check only compares the declared approver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "codec/record.h"
#include "codec/value.h"
#include "identity/document_paths.h"
#include "identity/enum_codec.h"
#include "utils/api_response.h"

namespace quillmere::identity {

struct ReadIdentityDocumentRequest {
  TargetKind target_kind = TargetKind::kAgent;
  std::string target_id;
  DocumentScope scope = DocumentScope::kCore;
  std::string file_slug;
};

struct SaveIdentityDocumentRequest {
  TargetKind target_kind = TargetKind::kAgent;
  std::string target_id;
  DocumentScope scope = DocumentScope::kCore;
  std::string file_slug;
  std::optional<std::string> md_text;
  std::optional<codec::Value> json_canonical;  // accepted, without effect
  std::string reason;
  std::optional<utils::ApprovalProof> approval;
  std::optional<std::uint64_t> expected_revision;  // accepted, without effect: documents carry no revision
};

utils::ApiResponse read_identity_document(const ReadIdentityDocumentRequest& req);
utils::ApiResponse save_identity_document(const SaveIdentityDocumentRequest& req);

}  // namespace quillmere::identity

template <>
struct quillmere::identity::EnumNames<quillmere::identity::TargetKind> {
  static constexpr std::array<std::string_view, 2> names{"user", "agent"};
};
template <>
struct quillmere::identity::EnumNames<quillmere::identity::DocumentScope> {
  static constexpr std::array<std::string_view, 5> names{"core", "world", "organization", "team", "project"};
};

template <>
struct quillmere::codec::RecordTraits<quillmere::identity::ReadIdentityDocumentRequest> {
  using R = quillmere::identity::ReadIdentityDocumentRequest;
  static constexpr std::string_view name = "ReadIdentityDocumentRequest";
  static constexpr auto fields = std::tuple{
      codec::field("target_kind", &R::target_kind),
      codec::field("target_id", &R::target_id),
      codec::field("scope", &R::scope),
      codec::field("file_slug", &R::file_slug),
  };
};

template <>
struct quillmere::codec::RecordTraits<quillmere::identity::SaveIdentityDocumentRequest> {
  using R = quillmere::identity::SaveIdentityDocumentRequest;
  static constexpr std::string_view name = "SaveIdentityDocumentRequest";
  static constexpr auto fields = std::tuple{
      codec::field("target_kind", &R::target_kind),
      codec::field("target_id", &R::target_id),
      codec::field("scope", &R::scope),
      codec::field("file_slug", &R::file_slug),
      codec::field("md_text", &R::md_text).optional(),
      codec::field("json_canonical", &R::json_canonical).optional(),
      codec::field("reason", &R::reason),
      codec::field("approval", &R::approval).optional(),
      codec::field("expected_revision", &R::expected_revision).optional(),
  };
};
