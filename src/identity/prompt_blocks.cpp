/*
 * Builds the identity and relationship text of an agent's prompt from its documents, and offers
 * single-document and lore-name lookups beside it. Both collectors work alike: resolve a path,
 * read it through the decrypting reader, trim it, add a section if text is left, and record the
 * file in sources whether or not it added text. They differ in how they treat failure. Core
 * documents and bonds must be readable if they exist, while an unreadable lore file costs only a
 * warning.
 */
#include "identity/prompt_blocks.h"

#include <algorithm>
#include <system_error>

#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "identity/document_paths.h"
#include "utils/utf8.h"

namespace quillmere::identity {

namespace {

using utils::Json;

// The order here is the order of the sections in the block.
constexpr std::string_view kCoreSlugs[] = {"identity", "personality", "boundaries"};

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Callers pass only non-empty sections, so the separator never doubles: "a" and "b" give "a\n\nb",
// and no sections give an empty string.
std::string join_sections(const std::vector<std::string>& sections) {
  std::string out;
  for (const auto& s : sections) {
    if (!out.empty()) out += "\n\n";
    out += s;
  }
  return out;
}

}  // namespace

// A refused path or an unreadable core document ends the call with an error, since a prompt
// lacking part of the agent's identity would otherwise pass unnoticed. A missing document only
// adds a warning and a source entry with applied false.
std::expected<CoreIdentity, BlockError> collect_bootstrap_core_identity(const layout::DataDir& data, std::string_view agent) {
  CoreIdentity out;
  std::vector<std::string> sections;
  for (std::string_view slug : kCoreSlugs) {
    auto path = resolve_identity_document_paths(data, TargetKind::kAgent, agent, DocumentScope::kCore, slug);
    if (!path)
      return std::unexpected(BlockError{"VALIDATION_ERROR", path.error(),
                                        {{"field", "target"}, {"scope", "core"}, {"file_slug", slug}}});
    if (!path_exists(*path)) {
      out.warnings.push_back("Missing CORE " + upper_ascii(slug) + ".md.");
      out.sources.push_back({{"applied", false}, {"file_slug", slug}, {"path", path->string()}});
      continue;
    }
    auto bytes = crypto::read_or_default_encrypted_file(*path, "");
    if (!bytes)
      return std::unexpected(BlockError{"INTERNAL", "Failed to read " + path->string() + ": " + bytes.error(),
                                        {{"path", path->string()}, {"file_slug", slug}}});
    std::string text = trimmed_text(*bytes);
    // Taken before the text is moved into sections. A blank document is therefore listed as read
    // but not applied, without a warning.
    const bool applied = !text.empty();
    if (applied) sections.push_back(std::move(text));
    out.sources.push_back({{"applied", applied}, {"file_slug", slug}, {"path", path->string()}});
  }
  // If the agent's identity root cannot be resolved, the lore is left out and the core documents
  // still make up the block.
  if (auto root = resolve_agent_identity_root(data, agent)) {
    for (const fs::path& path : list_md_files(*root / "LORE")) {
      const std::string stem = utils::utf8_lossy(path.stem().string());
      if (stem.empty()) continue;
      auto bytes = crypto::read_or_default_encrypted_file(path, "");
      if (!bytes) {
        out.warnings.push_back("Unreadable LORE file " + path.string() + ": " + bytes.error());
        continue;
      }
      const std::string text = trimmed_text(*bytes);
      const bool applied = !text.empty();
      // A file LORE/harbor.md holding "Old port" becomes "## LORE: harbor\n\nOld port", with
      // "lore/harbor" as its slug in sources.
      if (applied) sections.push_back("## LORE: " + stem + "\n\n" + text);
      out.sources.push_back({{"applied", applied}, {"file_slug", "lore/" + stem}, {"path", path.string()}});
    }
  }
  out.block = join_sections(sections);
  return out;
}

std::vector<std::string> list_agent_lore_slugs(const layout::DataDir& data, std::string_view agent) {
  std::vector<std::string> stems;
  auto root = resolve_agent_identity_root(data, agent);
  if (!root) return stems;
  for (const fs::path& path : list_md_files(*root / "LORE")) {
    std::string stem = utils::utf8_lossy(path.stem().string());
    if (!stem.empty()) stems.push_back(std::move(stem));
  }
  std::sort(stems.begin(), stems.end());
  // The prefix is the same for every stem, so adding it after the sort keeps the order.
  for (auto& stem : stems) stem = "lore/" + stem;
  return stems;
}

// Drops the reason for a failure, unlike collect_bootstrap_core_identity; a caller that must tell
// a missing document from an unreadable one cannot use this.
std::optional<std::string> read_identity_fiche_md(const layout::DataDir& data, std::string_view agent,
                                                  std::string_view file_slug) {
  auto path = resolve_identity_document_paths(data, TargetKind::kAgent, agent, DocumentScope::kCore, file_slug);
  if (!path || !path_exists(*path)) return std::nullopt;
  auto bytes = crypto::read_or_default_encrypted_file(*path, "");
  if (!bytes) return std::nullopt;
  std::string text = trimmed_text(*bytes);
  if (text.empty()) return std::nullopt;
  return text;
}

fs::path user_bond_path_for(const layout::DataDir& data, std::string_view agent) {
  std::string name(agent);
  // The slash would otherwise start a subfolder: "crew/ada" gives crew_ada.md directly in BONDS.
  std::replace(name.begin(), name.end(), '/', '_');
  return data / "user" / "USER" / "BONDS" / (name + ".md");
}

// The user's own bond comes first, ahead of the agent's bonds. One unreadable bond file fails the
// whole call, so the caller never gets a partial set of relationships. An absent user bond leaves
// no entry in sources.
Result<Relationships> collect_effective_relationships_md(const layout::DataDir& data, std::string_view agent) {
  Relationships out;
  std::vector<std::string> sections;
  const fs::path user_bond = user_bond_path_for(data, agent);
  if (path_exists(user_bond)) {
    auto bytes = crypto::read_or_default_encrypted_file(user_bond, "");
    if (!bytes) return fail(bytes.error());
    std::string text = trimmed_text(*bytes);
    const bool applied = !text.empty();
    if (applied) sections.push_back("## [SCOPE: USER_AGENT_OVERRIDE]\n\n" + text);
    out.sources.push_back({{"applied", applied}, {"path", user_bond.string()}, {"scope", "user_agent_override"}});
  }
  if (auto root = resolve_agent_identity_root(data, agent)) {
    for (const fs::path& path : list_md_files(*root / "BONDS")) {
      const std::string target = utils::utf8_lossy(path.stem().string());
      if (target.empty()) continue;
      auto bytes = crypto::read_or_default_encrypted_file(path, "");
      if (!bytes) return fail(bytes.error());
      std::string text = trimmed_text(*bytes);
      const bool applied = !text.empty();
      if (applied) sections.push_back("## [BOND: " + target + "]\n\n" + text);
      out.sources.push_back(
          {{"applied", applied}, {"path", path.string()}, {"scope", "agent_bond"}, {"target", target}});
    }
  }
  out.block = join_sections(sections);
  return out;
}

}  // namespace quillmere::identity
