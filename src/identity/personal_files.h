// The user's three personal identity files, user/USER/{IDENTITY,PERSONALITY,BOUNDARIES}.md, with
// their commands, and the start-up upkeep of that folder: the one-time fold of the retired
// EMOTIONS.md and PHYSICAL.md into PERSONALITY.md and IDENTITY.md (marker ".v1_identity_migrated")
// and the sweep of the retired CURRICULUM.md and RELATIONSHIPS.md.
//
// The fold writes sealed files, so it runs only while they can be sealed: with the vault unlocked
// (or before any account exists, when nothing is sealed yet). Otherwise it waits, and the
// personal-file commands, which run after login, carry it out. A fold whose text already ends
// its target (a run stopped between writing the target and removing the source) is not added twice.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "layout/data_folders.h"
#include "codec/record.h"
#include "utils/api_response.h"
#include "utils/result.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

struct PersonalIdentityFileRequest {
  std::string file_name;
};
struct SavePersonalIdentityFileRequest {
  std::string file_name;
  std::string md_text;
};
struct PersonalIdentityFileStatus {
  std::string file_name;
  bool exists = false;
};
struct PersonalIdentityFileList {
  std::vector<PersonalIdentityFileStatus> files;
};

Result<utils::IdentityMdRead> read_personal_identity_file(const PersonalIdentityFileRequest& req);
Result<utils::IdentityMdRead> save_personal_identity_file(const SavePersonalIdentityFileRequest& req);
Result<PersonalIdentityFileList> list_personal_identity_files();

// Whether sealed files can be written now.
using SealCheck = bool (*)();
bool can_seal_now();

// Nothing to do (no folder, marker present, or sealing not possible now) is success.
Status migrate_user_identity_files_v1(const layout::DataDir& data, SealCheck can_seal = &can_seal_now);
void sweep_retired_personal_identity_files(const layout::DataDir& data);

}  // namespace quillmere::identity

namespace quillmere::codec {

template <>
struct RecordTraits<identity::PersonalIdentityFileRequest> {
  using R = identity::PersonalIdentityFileRequest;
  static constexpr std::string_view name = "PersonalIdentityFileRequest";
  static constexpr auto fields = std::tuple{field("file_name", &R::file_name)};
};
template <>
struct RecordTraits<identity::SavePersonalIdentityFileRequest> {
  using R = identity::SavePersonalIdentityFileRequest;
  static constexpr std::string_view name = "SavePersonalIdentityFileRequest";
  static constexpr auto fields = std::tuple{field("file_name", &R::file_name), field("md_text", &R::md_text)};
};
template <>
struct RecordTraits<identity::PersonalIdentityFileStatus> {
  using R = identity::PersonalIdentityFileStatus;
  static constexpr std::string_view name = "PersonalIdentityFileStatus";
  static constexpr auto fields = std::tuple{field("file_name", &R::file_name), field("exists", &R::exists)};
};
template <>
struct RecordTraits<identity::PersonalIdentityFileList> {
  using R = identity::PersonalIdentityFileList;
  static constexpr std::string_view name = "PersonalIdentityFileList";
  static constexpr auto fields = std::tuple{field("files", &R::files)};
};

}  // namespace quillmere::codec
