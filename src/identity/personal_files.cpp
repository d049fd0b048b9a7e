/*
 * Folds two retired identity documents into their successors, deletes two others, and serves the
 * read, save and list commands for the documents that remain. The commands enter through
 * personal_data_dir, which tries the fold first, so a fold that was put off while the vault was
 * locked happens on a later command. Progress lives on disk: a marker file records a finished
 * fold, and fold itself recognises text it has already added. The sweep stands apart, needs no
 * vault and reports failure only in the log.
 */
#include "identity/personal_files.h"

#include <system_error>

#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "identity/document_paths.h"
#include "crypto/vault.h"
#include "fsio/file_io.h"
#include "identity/bonds.h"
#include "utils/data_dir.h"
#include "utils/log.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::identity {

namespace {

constexpr std::string_view kTarget = "quillmere_engine::bonds";
constexpr const char* kCurrentFiles[] = {"IDENTITY.md", "PERSONALITY.md", "BOUNDARIES.md"};

Result<std::string> read_decoded(const fs::path& path) {
  auto bytes = crypto::read_or_default_encrypted_file(path, "");
  if (!bytes) return fail("Failed to read " + path.string() + ": " + bytes.error());
  return utils::utf8_lossy(*bytes);
}

// Moves the source's text under a heading at the end of the target, then deletes the source. The
// result is one of four: the target alone if the source is blank, the section alone if the target
// is blank, the target unchanged if it already ends with the section, or both joined by a blank
// line.
Status fold(const fs::path& folder, const char* source_name, const char* target_name, std::string_view heading) {
  const fs::path source = folder / source_name;
  const fs::path target = folder / target_name;
  if (!path_exists(source)) return {};
  auto source_text = read_decoded(source);
  if (!source_text) return fail(source_text.error());
  const std::string text(utils::trim_whitespace(*source_text));
  std::string existing;
  if (path_exists(target)) {
    auto target_text = read_decoded(target);
    if (!target_text) return fail(target_text.error());
    // Trailing whitespace must go before the ends_with test below, or a final newline in the
    // target would hide an earlier fold and the section would be added twice.
    existing = std::string(utils::trim_whitespace_end(*target_text));
  }
  // For a source holding "calm" and the heading "## Emotions" this gives "## Emotions\n\ncalm".
  const std::string section = std::string(heading) + "\n\n" + text;
  std::string composed;
  if (text.empty()) {
    composed = existing;
  } else if (utils::trim_whitespace(existing).empty()) {
    composed = section;
  } else if (existing.ends_with(section)) {
    composed = existing;  // folded by an earlier run that stopped before removing the source
  } else {
    composed = existing + "\n\n" + section;
  }
  // The target is written before the source is removed, so a failure between the two leaves the
  // text in both files and never in neither.
  if (Status st = write_md(target, composed); !st) return fail(st.error());
  std::error_code ec;
  fs::remove(source, ec);
  if (ec) return fail("Failed to remove " + source.string() + ": " + ec.message());
  utils::log_info(kTarget, "[SPEC_345] merged {} \xE2\x86\x92 {} ({} chars)", source_name, target_name, text.size());
  return {};
}

}  // namespace

bool can_seal_now() {
  if (crypto::plain_writes_allowed()) return true;
  auto vault = crypto::global_vault();
  return vault && !vault->is_locked();
}

// Each early return leaves the marker unwritten, so the fold is tried again on the next call. A
// folder that appears later is still folded.
Status migrate_user_identity_files_v1(const layout::DataDir& data, SealCheck can_seal) {
  const fs::path folder = user_identity_dir(data);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  const fs::path marker = folder / ".v1_identity_migrated";
  if (path_exists(marker)) return {};
  if (!can_seal()) {
    utils::log_info(kTarget, "user identity file migration waits for the vault to be unlocked");
    return {};
  }
  if (Status st = fold(folder, "EMOTIONS.md", "PERSONALITY.md", "## Emotions"); !st) return st;
  if (Status st = fold(folder, "PHYSICAL.md", "IDENTITY.md", "## Physical"); !st) return st;
  // Written only after both folds succeed; if the second fails, the next run finds the first
  // source gone and skips it.
  if (Status st = fsio::atomic_replace(marker, "v1\n"); !st)
    return fail("Failed to write " + marker.string() + ": " + st.error());
  return {};
}

void sweep_retired_personal_identity_files(const layout::DataDir& data) {
  const fs::path folder = user_identity_dir(data);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  for (const char* name : {"CURRICULUM.md", "RELATIONSHIPS.md"}) {
    const fs::path path = folder / name;
    if (!path_exists(path)) continue;
    std::error_code rec;
    // Only files and links are removed; a directory under one of these names stays in place and is
    // logged as an error.
    const bool removed = fs::is_regular_file(path, rec) || fs::is_symlink(path, rec) ? fs::remove(path, rec) : false;
    if (removed && !rec) {
      utils::log_info(kTarget, "[SPEC_645-B] swept retired personal identity fiche {}", path.string());
    } else {
      const std::string why = rec ? rec.message() : std::string("Is a directory");
      utils::log_error(kTarget, "[SPEC_645-B] failed to sweep retired personal identity fiche {}: {}", path.string(),
                       why);
    }
  }
}

namespace {

// The commands run after login: a fold that waited for the vault is carried out first.
Result<layout::DataDir> personal_data_dir() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  // A failed fold is only logged, so the user can still read and save the documents.
  if (Status st = migrate_user_identity_files_v1(*data); !st)
    utils::log_warn(kTarget, "SPEC_345: migrate_user_identity_files_v1 failed: {}", st.error());
  return *data;
}

}  // namespace

Result<utils::IdentityMdRead> read_personal_identity_file(const PersonalIdentityFileRequest& req) {
  auto data = personal_data_dir();
  if (!data) return fail(data.error());
  auto name = validate_personal_file_name(req.file_name);
  if (!name) return fail(name.error());
  auto text = read_md_or_empty(user_identity_dir(*data) / *name);
  if (!text) return fail(text.error());
  return identity_md_read(std::move(*text));
}

Result<utils::IdentityMdRead> save_personal_identity_file(const SavePersonalIdentityFileRequest& req) {
  auto data = personal_data_dir();
  if (!data) return fail(data.error());
  // The name is checked before it is joined to the folder, so a refused name never reaches the
  // disk.
  auto name = validate_personal_file_name(req.file_name);
  if (!name) return fail(name.error());
  if (Status st = write_md(user_identity_dir(*data) / *name, req.md_text); !st) return fail(st.error());
  return identity_md_read_saved(req.md_text);
}

Result<PersonalIdentityFileList> list_personal_identity_files() {
  auto data = personal_data_dir();
  if (!data) return fail(data.error());
  PersonalIdentityFileList list;
  for (const char* name : kCurrentFiles) list.files.push_back({name, path_exists(user_identity_dir(*data) / name)});
  return list;
}

}  // namespace quillmere::identity
