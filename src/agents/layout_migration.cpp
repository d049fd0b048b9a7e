/*
 * Moves agent folders from an older folder layout to the current one and rewrites references to
 * one agent whose name changed. For each agent folder the layout steps run first, then two legacy
 * identity documents are merged into their successors; after the last agent, membership lists and
 * bond files are remapped across the data directory. Each per-agent stage writes its marker after
 * its last step, so a stage that failed runs again from the top and meets work that is already
 * half done. This works because a step whose source is gone counts as success. Failures of single
 * agents are logged and the run goes on.
 */
#include "agents/layout_migration.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "agents/agent_folders.h"
#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "fsio/tree_ops.h"
#include "layout/fs_helpers.h"
#include "utils/data_dir.h"
#include "utils/path_probe.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::agents {
namespace fs = std::filesystem;

namespace {

// Folder names directly under the agents root that are skipped by the migration; the comparison is
// exact and case-sensitive.
constexpr std::array<std::string_view, 4> kReserved = {"_base", "_template", "templates", "system"};
// The order is also the order of preference: when one name exists with several extensions, the png
// is promoted before the jpg, and so on.
constexpr std::array<std::string_view, 4> kPfpExts = {"png", "jpg", "jpeg", "webp"};
constexpr std::string_view kLegacyRef = "system/ivra";
constexpr std::string_view kNewRef = "ivra";

// The first name `<stem>_<n><ext>` (n from 1) not taken in `dir`.
fs::path free_name(const fs::path& dir, const fs::path& name) {
  // Only the last extension is split off, and a leading dot belongs to the stem: "a.tar.gz"
  // becomes "a.tar_1.gz" and ".version" becomes ".version_1".
  const std::string stem = name.stem().string();
  const std::string ext = name.extension().string();
  for (unsigned n = 1;; ++n) {
    fs::path candidate = dir / (stem + "_" + std::to_string(n) + ext);
    // Links are not followed, so a dangling link still counts as a taken name and is not replaced
    // by the rename that follows.
    if (!utils::exists_not_following_links(candidate)) return candidate;
  }
}

// Runs a merge when `src` is a folder; its error prefixed with `what`.
Status merge_step(const fs::path& dir, std::string_view src, std::string_view dst, std::string_view what) {
  // A missing source is success, which lets a repeated run pass over steps that an earlier run
  // finished. A link to a folder is passed over too, so nothing outside the agent folder gets
  // moved.
  if (!utils::is_folder_not_link(dir / src)) return {};
  if (auto st = move_dir_contents_merge(dir / src, dir / dst); !st) return fail(std::string(what) + ": " + st.error());
  return {};
}

// The stages test only whether the marker exists, not what it holds. It must therefore be written
// last: a marker written before a failing step would stop that step from being tried again.
Status write_marker(const fs::path& marker) {
  if (auto st = fsio::atomic_replace(marker, "v1\n"); !st) {
    return fail("Failed to write " + marker.string() + ": " + st.error());
  }
  return {};
}

// Applies the folder moves in a fixed order and stops at the first error. Specific subfolders go
// before their parents, because a parent's leftovers are moved wholesale to a different place. The
// caller creates the meta folder first and writes the marker afterwards.
Status run_layout_steps(const fs::path& dir) {
  const std::string last = [&] {
    const std::string n = dir.filename().native();
    // The folder name becomes part of a file name below, for example "ada_profile_picture.png" for
    // the folder "ada". A name that is not valid UTF-8 falls back to "agent".
    return utils::is_valid_utf8(n) ? n : std::string("agent");
  }();
  if (auto st = merge_step(dir, "Pictures/References", "References/Images", "Pictures/References → References/Images"); !st)
    return st;
  // CleanSamples and StyleSamples are renamed to Clean and Style on the way. If the leftovers step
  // ran first, both would land in References/Voice under their old names and the two renaming
  // steps would find nothing.
  if (utils::is_folder_not_link(dir / "Audio/VoiceReferences")) {
    if (auto st = merge_step(dir, "Audio/VoiceReferences/CleanSamples", "References/Voice/Clean", "CleanSamples → Voice/Clean"); !st)
      return st;
    if (auto st = merge_step(dir, "Audio/VoiceReferences/StyleSamples", "References/Voice/Style", "StyleSamples → Voice/Style"); !st)
      return st;
    if (auto st = merge_step(dir, "Audio/VoiceReferences", "References/Voice", "VoiceReferences leftovers → References/Voice"); !st)
      return st;
  }
  const fs::path pfps = dir / "Pictures/ProfilePictures";
  // One picture is promoted to the agent's root and the rest are archived. With
  // profile_picture.jpg and ada_profile_picture.png both present, the jpg wins, because the plain
  // name is tried with all four extensions before the name with the folder prefix.
  if (utils::is_folder_not_link(pfps)) {
    bool found = false;
    for (const std::string& pattern : {std::string("profile_picture"), last + "_profile_picture"}) {
      for (std::string_view ext : kPfpExts) {
        const fs::path candidate = pfps / (pattern + "." + std::string(ext));
        if (!utils::exists_not_following_links(candidate)) continue;
        found = true;
        const fs::path top = dir / ("ProfilePicture." + std::string(ext));
        // A picture already at the root under the same extension is kept. The candidate then stays
        // where it is and goes to the archive with the leftovers.
        if (!utils::exists_not_following_links(top)) {
          if (Status st = fsio::rename_dir(candidate, top); !st) {
            return fail("PFP → root ProfilePicture." + std::string(ext) + ": " + st.error());
          }
        }
        // Leaves only the extension loop; the test of found after it ends the loop over the two
        // names, so at most one picture is promoted.
        break;
      }
      if (found) break;
    }
    if (auto st = merge_step(dir, "Pictures/ProfilePictures", ".meta/archived_pfps",
                             "ProfilePictures leftovers → .meta/archived_pfps");
        !st)
      return st;
  }
  // Shares its destination with the profile picture leftovers, so a file name present in both
  // folders gets a number instead of replacing the archived one.
  if (auto st = merge_step(dir, "Pictures/Misc", ".meta/archived_pfps", "Pictures/Misc → .meta/archived_pfps"); !st) return st;
  if (auto st = merge_step(dir, "Downloads/Generated/DeepAgentWizard", ".meta/wizard_pool", "DeepAgentWizard → .meta/wizard_pool"); !st)
    return st;
  // These three folders are deleted with their contents, not moved. DeepAgentWizard is a sibling
  // of Chats under Downloads/Generated and has already been moved out, and other content of
  // Downloads is left alone.
  for (std::string_view rel : {"Downloads/Generated/Chats", "Downloads/Received", "Downloads/Quarantine"}) {
    const fs::path p = dir / fs::path(std::string(rel));
    if (!utils::exists_not_following_links(p)) continue;
    if (Status st = fsio::remove_tree(p); !st) return fail("Failed to remove " + std::string(rel) + ": " + st.error());
  }
  if (auto st = merge_step(dir, "index", ".meta", "index/ → .meta/"); !st) return st;
  if (auto st = merge_step(dir, "IDENTITY/CORE", "IDENTITY", "IDENTITY/CORE → IDENTITY"); !st) return st;
  if (auto st = merge_step(dir, "Documents", ".scratch", "Documents → .scratch"); !st) return st;
  // Documents and Videos end up in one folder. If both hold clip.mp4, the one from Videos arrives
  // as clip_1.mp4.
  if (auto st = merge_step(dir, "Videos", ".scratch", "Videos → .scratch"); !st) return st;
  // The merges create .scratch only when Documents or Videos existed, so an agent with neither
  // gets it here.
  if (!utils::is_folder_not_link(dir / ".scratch")) {
    std::error_code ec;
    ec = fsio::create_private_dirs(dir / ".scratch");
    if (ec) return fail("Failed to create .scratch: " + ec.message());
  }
  for (std::string_view name : {".migrated_v2", ".version"}) {
    const fs::path target = dir / ".meta" / std::string(name);
    // A file already present under .meta wins, and the one at the agent's root then stays there.
    if (utils::exists_not_following_links(dir / std::string(name)) && !utils::exists_not_following_links(target)) {
      (void)fsio::rename_dir(dir / std::string(name), target);  // a failed move is tried again next start
    }
  }
  // Parents follow their children in this list: Audio can only be empty once Audio/VoiceReferences
  // is gone, and the same holds for Downloads and Downloads/Generated. A folder that still holds
  // something is kept.
  for (std::string_view rel : {"Pictures", "Audio/VoiceReferences", "Audio", "Downloads/Generated", "Downloads",
                               "Documents", "Videos", "Chats"}) {
    remove_dir_if_empty(dir / fs::path(std::string(rel)));
  }
  return {};
}

// Reads an identity document as trimmed text; nothing when it does not exist; an error when it
// exists but cannot be read or decrypted (so its content is never replaced by an empty text).
Result<std::optional<std::string>> read_identity_text(const fs::path& path) {
  if (!utils::exists_not_following_links(path)) return std::optional<std::string>{};
  auto bytes = crypto::read_encrypted_file(path);
  if (!bytes) return fail(bytes.error());
  return std::optional<std::string>(std::string(utils::trim_whitespace(utils::utf8_lossy(*bytes))));
}

// Appends the legacy document to the target under the given heading, then deletes the legacy file.
// Both texts are read before anything is written, so a document that cannot be decrypted stops the
// merge with both files unchanged.
Status merge_legacy_document(const fs::path& identity, std::string_view legacy, std::string_view target,
                             std::string_view heading) {
  fs::path legacy_path = identity / std::string(legacy);
  if (!utils::exists_not_following_links(legacy_path)) {
    // The copy directly in the identity folder is preferred; CORE is searched only when there is
    // none. With neither present there is nothing to merge, which is success.
    legacy_path = identity / "CORE" / std::string(legacy);
    if (!utils::exists_not_following_links(legacy_path)) return {};
  }
  auto legacy_text = read_identity_text(legacy_path);
  if (!legacy_text) return fail(legacy_text.error());
  const fs::path target_path = identity / std::string(target);
  auto target_text = read_identity_text(target_path);
  if (!target_text) return fail(target_text.error());
  const std::string l = legacy_text->value_or("");
  const std::string t = target_text->value_or("");
  std::string composed;
  if (l.empty()) {
    composed = t;
  } else if (t.empty()) {
    composed = std::string(heading) + "\n\n" + l;
  } else {
    // A target "Calm." and a legacy text "Cheerful." under "## Emotions" give "Calm.", the heading
    // and "Cheerful.", each separated by a blank line. The existing text stays first.
    composed = t + "\n\n" + std::string(heading) + "\n\n" + l;
  }
  if (auto st = crypto::write_encrypted_file(target_path, composed); !st) {
    return fail("Failed to write " + target_path.string() + ": " + st.error());
  }
  // Deleted only after the target was written, so a failed write leaves the legacy text in place
  // for the next attempt.
  if (Status st = fsio::remove_tree(legacy_path); !st) {
    return fail("Failed to remove " + legacy_path.string() + ": " + st.error());
  }
  return {};
}

// Rewrites the metadata file of this folder, then descends into its subfolders. Metadata that is
// missing, unreadable or not a JSON object is passed over, and the descent still takes place.
// Links are not entered, so a link back to a parent cannot make the recursion endless.
Status walk_memberships(const fs::path& folder) {
  if (!utils::is_folder_not_link(folder)) return {};
  const fs::path meta = folder / "metadata.json";
  if (auto doc = layout::read_json_file(meta); doc && doc->is_object()) {
    bool changed = false;
    if (auto it = doc->find("agent_members"); it != doc->end() && it->is_array()) {
      for (auto& m : *it) {
        if (m.is_string() && m.get<std::string>() == kLegacyRef) {
          m = std::string(kNewRef);
          changed = true;
        }
      }
    }
    // Permissions are keyed by agent reference, so the entry moves to the new key with its value
    // unchanged. The value is taken out before the erase, which would otherwise destroy it.
    if (auto it = doc->find("permissions"); it != doc->end() && it->is_object() && it->contains(std::string(kLegacyRef))) {
      auto value = (*it)[std::string(kLegacyRef)];
      it->erase(std::string(kLegacyRef));
      (*it)[std::string(kNewRef)] = std::move(value);
      changed = true;
    }
    // Untouched files are not rewritten, so a later start finds no old reference and writes
    // nothing.
    if (changed) {
      const nlohmann::json sorted = *doc;  // a generic object: keys in alphabetical order
      if (auto st = crypto::write_encrypted_file(meta, sorted.dump(2)); !st) {
        return fail("write " + meta.string() + ": " + st.error());
      }
      spdlog::info("[SPEC_345] remapped {} → {} in {}", kLegacyRef, kNewRef, meta.string());
    }
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  // The subfolders are collected before the descent, so the directory handle is no longer advanced
  // while deeper levels are being read and written.
  std::vector<fs::path> children;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (utils::is_folder_not_link(it->path())) children.push_back(it->path());
  }
  for (const fs::path& child : children) {
    // An error in one branch is logged here and the sibling branches are still visited.
    if (auto st = walk_memberships(child); !st) spdlog::warn("[SPEC_345] membership remap: {}", st.error());
  }
  return {};
}

// Renames two bond files and one override folder inside a single bonds folder. An entry already
// under the new name is kept and the old one stays beside it. Failures are only logged; the old
// name is still there at the next start, so the rename is tried again.
void remap_bonds_in(const fs::path& bonds) {
  for (const auto& [old_name, new_name] : {std::pair<std::string, std::string>{"system_ivra.md", "ivra.md"},
                                           {"system_ivra_sharing.json", "ivra_sharing.json"}}) {
    const fs::path from = bonds / old_name;
    const fs::path to = bonds / new_name;
    if (!utils::exists_not_following_links(from) || utils::exists_not_following_links(to)) continue;
    if (Status st = fsio::rename_dir(from, to); !st) {
      spdlog::warn("[SPEC_345] bond remap failed: {} → {}: {}", from.string(), to.string(), st.error());
    } else {
      spdlog::info("[SPEC_345] bond remap: {} → {}", old_name, new_name);
    }
  }
  if (utils::is_folder_not_link(bonds / "system_ivra") && !utils::exists_not_following_links(bonds / "ivra")) {
    if (Status st = fsio::rename_dir(bonds / "system_ivra", bonds / "ivra"); !st) {
      spdlog::warn("[SPEC_345] bond override dir remap failed: {}", st.error());
    } else {
      spdlog::info("[SPEC_345] bond override dir remap: {}/ → {}/", "system_ivra", "ivra");
    }
  }
}

}  // namespace

void remove_dir_if_empty(const fs::path& path) {
  std::error_code ec;
  // The error check matters: a folder that cannot be listed is treated as not empty and stays.
  if (utils::is_folder_not_link(path) && fs::is_empty(path, ec) && !ec) (void)fsio::remove_empty_folder(path);
}

Status move_dir_contents_merge(const fs::path& src, const fs::path& dst) {
  std::error_code ec;
  ec = fsio::create_private_dirs(dst);
  if (ec) return fail(ec.message());
  // The listing is completed before the first move, because renaming entries out of a directory
  // that is still being iterated can change what the iterator returns.
  std::vector<fs::directory_entry> entries;
  {
    fs::directory_iterator it(src, ec);
    if (ec) return fail(ec.message());
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(ec.message());
      entries.push_back(*it);
    }
  }
  for (const auto& e : entries) {
    const fs::path target = dst / e.path().filename();
    // False for a link to a folder, so such a link is moved as a single entry and numbered on a
    // clash, and its target is not merged.
    const bool folder = utils::is_folder_not_link(e.path());
    if (folder && utils::exists_not_following_links(target)) {
      if (auto st = move_dir_contents_merge(e.path(), target); !st) return st;
      (void)fsio::remove_empty_folder(e.path());  // emptied by the merge; a leftover stays
      continue;
    }
    // Only non-folders are numbered: if notes.md and notes_1.md are both taken in dst, the
    // incoming notes.md becomes notes_2.md. A folder reaches this line only when its target name
    // is free.
    const fs::path to = (!folder && utils::exists_not_following_links(target)) ? free_name(dst, e.path().filename()) : target;
    if (Status st = fsio::rename_dir(e.path(), to); !st) return fail(st.error());
  }
  remove_dir_if_empty(src);
  return {};
}

// True means the agent was migrated by this call; false means there was nothing to do, because the
// path is no real folder or the marker exists. After an error no marker is written.
Result<bool> migrate_agent_dir_v0_to_v1(const fs::path& dir) {
  if (!utils::is_folder_not_link(dir)) return false;
  const fs::path marker = agent_meta_dir(dir) / ".v1_migrated";
  if (utils::exists_not_following_links(marker)) return false;
  std::error_code ec;
  ec = fsio::create_private_dirs(agent_meta_dir(dir));
  if (auto st = run_layout_steps(dir); !st) return fail(st.error());
  if (auto st = write_marker(marker); !st) return fail(st.error());
  return true;
}

Status migrate_agent_identity_files_v1(const fs::path& dir) {
  const fs::path identity = dir / "IDENTITY";
  // No marker is written for an agent without this folder, so the merge still happens if the
  // folder appears later.
  if (!utils::is_folder_not_link(identity)) return {};
  std::error_code ec;
  ec = fsio::create_private_dirs(agent_meta_dir(dir));
  const fs::path marker = agent_meta_dir(dir) / ".v1_identity_merged";
  if (utils::exists_not_following_links(marker)) return {};
  // An error in either merge returns before the marker is written. A document already merged has
  // lost its legacy file, so the next run passes over it and resumes with the other.
  if (auto st = merge_legacy_document(identity, "EMOTIONS.md", "PERSONALITY.md", "## Emotions"); !st) return st;
  if (auto st = merge_legacy_document(identity, "PHYSICAL.md", "IDENTITY.md", "## Physical"); !st) return st;
  // CORE is still present only when the layout stage has not flattened it, for instance because
  // that stage failed at an earlier step.
  if (utils::is_folder_not_link(identity / "CORE")) {
    if (auto st = move_dir_contents_merge(identity / "CORE", identity); !st) return fail("IDENTITY/CORE flatten: " + st.error());
  }
  return write_marker(marker);
}

Status remap_legacy_agent_memberships(const layout::DataDir& data) {
  if (auto st = walk_memberships(data / "workspaces"); !st) spdlog::warn("[SPEC_345] membership remap: {}", st.error());
  return {};
}

Status remap_legacy_bond_files(const layout::DataDir& data) {
  remap_bonds_in(data / "user" / "USER" / "BONDS");
  std::error_code ec;
  fs::directory_iterator it(utils::agents_root_path(data), ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!utils::is_folder_not_link(it->path())) continue;
    // Both places are checked, because an agent whose migration failed may still have its bonds
    // below CORE.
    for (const char* rel : {"IDENTITY/BONDS", "IDENTITY/CORE/BONDS"}) {
      const fs::path bonds = it->path() / rel;
      if (utils::is_folder_not_link(bonds)) remap_bonds_in(bonds);
    }
  }
  return {};
}

Status migrate_all_agent_dirs_in(const layout::DataDir& data) {
  const fs::path root = utils::agents_root_path(data);
  std::error_code ec;
  // No agents root means there are no agents yet, which is success. The membership and bond remaps
  // are then skipped as well.
  if (!fs::is_directory(root, ec)) return {};
  fs::directory_iterator it(root, ec);
  if (ec) return fail("Cannot read agents dir: " + ec.message());
  // Collected up front, because the migrations create, move and delete entries below these
  // folders.
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (utils::is_folder_not_link(it->path())) folders.push_back(it->path());
  }
  for (const fs::path& dir : folders) {
    const std::string name = utils::utf8_lossy(dir.filename().native());
    if (std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end()) continue;
    auto migrated = migrate_agent_dir_v0_to_v1(dir);
    if (!migrated) {
      spdlog::warn("[SPEC_345] migration failed for {}: {}", name, migrated.error());
    } else if (*migrated) {
      spdlog::info("[SPEC_345] migrated agent dir to V1: {}", name);
    }
    // Runs even when the layout stage failed; the two stages have separate markers and are retried
    // independently.
    if (auto st = migrate_agent_identity_files_v1(dir); !st) {
      spdlog::warn("[SPEC_345] identity merge failed for {}: {}", name, st.error());
    }
  }
  (void)remap_legacy_agent_memberships(data);
  (void)remap_legacy_bond_files(data);
  return {};
}

Status migrate_all_agent_dirs() {
  auto data = layout::DataDir::locate(kDataDirMissingShort);
  if (!data) return fail(data.error());
  return migrate_all_agent_dirs_in(*data);
}

}  // namespace quillmere::agents
