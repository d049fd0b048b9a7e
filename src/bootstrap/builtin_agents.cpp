/*
 * Copies the personas and the shared base folder from the resource tree into the agents folder of
 * the data directory, driven by the fixed tables at the top. For personas, control runs from
 * ensure_system_agents through the sweep to ensure_one_system_agent, which compares the installed
 * marker with the bundle version and then copies files or goes straight to normalize_agent_config.
 * ensure_agent_base works apart from this: it keeps no marker and installs its folder afresh on
 * each call. The functions share no mutable state; what one start leaves for the next lies on
 * disk.
 */
#include "bootstrap/builtin_agents.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agents/agent_folders.h"
#include "agents/plugin_bindings.h"
#include "fsio/file_io.h"
#include "fsio/private_tree.h"
#include "fsio/tree_ops.h"
#include "layout/data_folders.h"
#include "layout/fs_helpers.h"
#include "utils/data_dir.h"
#include "utils/log.h"

namespace quillmere::bootstrap {

namespace fs = std::filesystem;
using utils::log_error;
using utils::log_info;
using utils::log_warn;

namespace {

constexpr std::string_view kTarget = "quillmere_engine::bootstrap";

// Each path is joined to both the bundle folder and the installed folder, so the two trees have
// the same layout. An edit made to one of these files in the data directory lasts until the next
// version change, when the shipped copy replaces it.
constexpr std::string_view kIvraSync[] = {
    "IDENTITY/IDENTITY.md",
    "IDENTITY/PERSONALITY.md",
    "IDENTITY/BOUNDARIES.md",
    "IDENTITY/LORE/MACHINE_WARS.md",
    "IDENTITY/LORE/MONEROCON.md",
    "IDENTITY/BONDS/veska.md",
    "ProfilePicture.png",
    "References/Images/Face/ivra-pfp-1.png",
    "References/Images/Face/ivra-pfp-2.png",
    "References/Images/Face/ivra-pfp-3.png",
    "References/Images/Face/ivra-pfp-4.png",
    "References/Images/Face/ivra-pfp-5.png",
    "References/Images/Face/ivra-pfp-6.png",
    "References/Voice/Clean/ivra-voice-base.mp3",
    "References/Voice/Clean/ivra-voice-base-2.mp3",
    "References/Voice/Clean/ivra-voice-base-3.mp3",
};
constexpr std::string_view kVeskaSync[] = {
    "IDENTITY/IDENTITY.md",
    "IDENTITY/PERSONALITY.md",
    "IDENTITY/BOUNDARIES.md",
    "IDENTITY/LORE/MACHINE_WARS.md",
    "IDENTITY/LORE/MONEROCON.md",
    "IDENTITY/BONDS/ivra.md",
    "ProfilePicture.png",
    "References/Images/Face/veska-pfp-1.png",
    "References/Images/Face/veska-pfp-2.png",
    "References/Images/Face/veska-pfp-3.png",
    "References/Images/Face/veska-pfp-4.png",
    "References/Images/Face/veska-pfp-5.png",
    "References/Images/Face/veska-pfp-6.png",
    "References/Voice/Clean/veska-voice-base.mp3",
    "References/Voice/Clean/veska-voice-base-2.mp3",
    "References/Voice/Clean/veska-voice-base-3.mp3",
};
// The configuration is an init file and not a sync file, so an upgrade keeps the installed values;
// normalize_agent_config then corrects the few keys that must hold.
constexpr std::string_view kInit[] = {"config.json"};

// The spans point at the constant arrays above, which live as long as the program, so a bundle can
// be copied freely. A changed resource file reaches existing installations only when the version
// here changes too: under an equal version no file is copied.
constexpr SystemAgentBundle kBundles[] = {
    {"ivra", kIvraSync, kInit, "0.12.0", "man"},
    {"veska", kVeskaSync, kInit, "1.5.0", "woman"},
};

// These names must stay out of the sync lists, or each start would delete a file that the bundle
// had installed.
constexpr std::string_view kRetiredIdentityFiles[] = {"CURRICULUM.md", "RELATIONSHIPS.md"};
constexpr std::string_view kLegacyTemplateEntries[] = {"templates", "_template", "TEMPLATE_CATALOG.json"};

// Copies over an existing file; the error text when the copy fails.
// The file module's copy (a temporary sibling renamed over the target, missing folders created),
// kept to its owner.
Status copy_over(const fs::path& from, const fs::path& to) {
  // The permissions are narrowed only after a successful copy; a failure of either step comes back
  // as the error, so an error can also mean that the new content is in place but its mode was not
  // set.
  if (Status st = fsio::copy_file(from, to); !st) return st;
  return fsio::restrict_to_owner(to);
}

}  // namespace

std::span<const SystemAgentBundle> system_agent_bundles() { return kBundles; }

void sweep_retired_identity_files(const layout::DataDir& data_dir) {
  for (const fs::path& agent : layout::list_subfolders(utils::agents_root_path(data_dir))) {
    for (std::string_view name : kRetiredIdentityFiles) {
      const fs::path file = agent / "IDENTITY" / name;
      std::error_code exists_ec;
      // The check follows symbolic links, so a dangling link counts as missing, while unlink
      // removes a link itself and not its target. A directory of this name is not removed: unlink
      // fails on it and the failure is logged.
      if (!fs::exists(file, exists_ec)) continue;
      if (::unlink(file.c_str()) == 0) {
        log_info(kTarget, "SPEC_641: swept retired identity fiche {}", file.string());
      } else {
        log_error(kTarget, "SPEC_641: failed to sweep retired identity fiche {}: {}", file.string(),
                  std::strerror(errno));
      }
    }
  }
}

void normalize_agent_config(const fs::path& agent_dir, std::string_view id, std::optional<std::string_view> gender) {
  const fs::path path = agent_dir / "config.json";
  Result<std::string> text = fsio::read_file(path);
  if (!text) return;
  // nlohmann::json keeps object keys in ascending byte order, which is the order written back.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, bad JSON yields a discarded value. Such a file, like one whose top level
  // is an array, is left as it stands and not replaced by a fresh object.
  if (doc.is_discarded() || !doc.is_object()) return;

  bool changed = false;
  // The type is tested before get, which would throw on a value that is not a string. A missing
  // key, a number or another name all end in the same overwrite: {"agentname": 5} becomes "ivra"
  // for that id.
  if (auto it = doc.find("agentname"); it == doc.end() || !it->is_string() || it->get<std::string>() != id) {
    doc["agentname"] = id;
    changed = true;
  }
  if (auto it = doc.find("role"); it == doc.end() || !it->is_string() || it->get<std::string>() != "system") {
    doc["role"] = "system";
    changed = true;
  }
  // Presence alone decides here, so a value already set stays, even null or one that differs from
  // the bundle's.
  if (gender && !doc.contains("gender")) {
    doc["gender"] = *gender;
    changed = true;
  }
  if (!doc.contains("no_ai_consciousness")) {
    doc["no_ai_consciousness"] = true;
    changed = true;
  }
  // A configuration that already conforms is not rewritten, so its own formatting and key order
  // survive.
  if (!changed) return;

  std::string out;
  // dump throws on a string that is not valid UTF-8; returning here leaves the existing file
  // untouched.
  try {
    out = doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    log_error(kTarget, "Failed to serialize {} config.json: {}", id, e.what());
    return;
  }
  // Replaced whole through the file module, so a failed write never leaves half a file.
  if (Status st = fsio::atomic_replace(path, out); !st) {
    log_error(kTarget, "Failed to normalize {} config.json: {}", id, st.error());
    return;
  }
  log_info(kTarget, "Normalized {} config.json (agentname={}, role=system).", id, id);
}

void ensure_one_system_agent(const layout::DataDir& data_dir, const fs::path& resource_root, const SystemAgentBundle& bundle) {
  const fs::path source = resource_root / "resources" / "agents" / bundle.id;
  std::error_code ec;
  if (!fs::exists(source, ec)) {
    log_warn(kTarget, "{} bundle directory not found at {}, skipping its bootstrap.", bundle.id, source.string());
    return;
  }
  const fs::path target = data_dir / "agents" / bundle.id;
  const fs::path marker = target / ".meta" / ".version";

  // Read before any copying, because the first copied file creates the folder.
  const bool first_install = !fs::exists(target, ec);
  if (!first_install) {
    std::string installed = fsio::read_file(marker).value_or("");
    // Trims the marker, whose stored form ends in a newline: for "1.5.0\n" begin is 0 and last is
    // 4, giving substr(0, 5). A blank or unreadable marker becomes the empty string, which matches
    // no bundle version and so leads to a full sync.
    const auto begin = installed.find_first_not_of(" \t\r\n\f\v");
    const auto last = installed.find_last_not_of(" \t\r\n\f\v");
    installed = begin == std::string::npos ? "" : installed.substr(begin, last - begin + 1);
    // Plain equality, with no ordering of versions: an installed "1.6.0" against a shipped "1.5.0"
    // is synced as well, back to the shipped files.
    if (installed == bundle.version) {
      log_info(kTarget, "{} system agent is up to date (version {}).", bundle.id, bundle.version);
      normalize_agent_config(target, bundle.id, bundle.gender);
      return;
    }
  }

  if (first_install) {
    log_info(kTarget, "Scaffolding {} system agent for the first time...", bundle.id);
  } else {
    log_info(kTarget, "Updating {} system agent to version {}...", bundle.id, bundle.version);
  }

  for (std::string_view rel : bundle.sync_files) {
    const fs::path from = source / rel;
    // A listed file that the bundle lacks is passed over without a log line, and an installed copy
    // of it stays.
    if (!fs::exists(from, ec)) continue;
    const fs::path to = target / rel;
    if (Status st = copy_over(from, to); !st) {
      log_error(kTarget, "Failed to sync {} file {}: {}", bundle.id, rel, st.error());
    }
  }
  for (std::string_view rel : bundle.init_files) {
    const fs::path from = source / rel;
    const fs::path to = target / rel;
    if (!fs::exists(from, ec) || fs::exists(to, ec)) continue;
    if (Status st = copy_over(from, to); !st) {
      log_error(kTarget, "Failed to init {} file {}: {}", bundle.id, rel, st.error());
    }
  }

  // Written after the copies, so a start cut short before this point still finds the old marker,
  // or none, and copies again next time.
  if (Status st = fsio::atomic_replace(marker, std::string(bundle.version) + "\n"); !st) {
    log_error(kTarget, "Failed to write {} version marker: {}", bundle.id, st.error());
  }

  // Must follow the init files: on a first install config.json exists only once that loop has
  // copied it, and normalising does nothing without the file.
  normalize_agent_config(target, bundle.id, bundle.gender);
  if (Status st = agents::ensure_agent_canonical(target); !st) {
    log_warn(kTarget, "bootstrap: ensure_agent_canonical failed for {}: {}", bundle.id, st.error());
  }
  agents::write_default_plugin_bindings(data_dir, bundle.id);
  log_info(kTarget, "{} system agent bootstrap complete (version {}).", bundle.id, bundle.version);
}

void ensure_system_agents(const layout::DataDir& data_dir, const fs::path& resource_root) {
  sweep_retired_identity_files(data_dir);
  for (const auto& bundle : kBundles) ensure_one_system_agent(data_dir, resource_root, bundle);
}

void ensure_agent_base(const layout::DataDir& data_dir, const fs::path& resource_root) {
  std::error_code ec;
  const fs::path agents = data_dir / "agents";
  ec = fsio::create_private_dirs(agents);

  for (std::string_view name : kLegacyTemplateEntries) {
    const fs::path entry = agents / name;
    std::error_code st_ec;
    // symlink_status looks at the entry itself, so a dangling link is found and swept too. An
    // entry that is missing or cannot be examined is skipped.
    const fs::file_status st = fs::symlink_status(entry, st_ec);
    if (st_ec || !fs::exists(st)) continue;
    if (Status removed = fsio::remove_tree(entry); !removed) {
      log_error(kTarget, "SPEC_580: failed to sweep legacy {}: {}", entry.string(), removed.error());
    } else {
      log_info(kTarget, "SPEC_580: swept legacy template content: {}", entry.string());
    }
  }

  const fs::path shipped = resource_root / "resources" / "agents" / "_base";
  // Leaving before the removal keeps an installed base in place when none is shipped.
  if (!fs::exists(shipped, ec)) return;
  // The old folder goes first so that files no longer shipped do not linger beside the new ones;
  // local edits in it are lost with it.
  const fs::path installed = agents / "_base";
  (void)fsio::remove_tree(installed);  // also when missing; a failure is ignored
  if (Status st = layout::copy_dir_recursive(shipped, installed); !st) {
    log_error(kTarget, "Failed to scaffold _base/: {}", st.error());
  }
}

}  // namespace quillmere::bootstrap
