/*
 * Reads, saves, lists and deletes Markdown bond files under the data directory, one set for the
 * user and one for each agent. A request first goes through validation, which also locates the
 * data directory, and only the checked identifiers are joined into a path. The shared helpers then
 * do the file work, with contents passing through the encrypted-file layer. Failures come back as
 * error values, and a step that fails ends the request. No state is kept between calls.
 */
#include "identity/bonds.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "layout/data_folders.h"
#include "crypto/encrypted_file.h"
#include "fsio/file_io.h"
#include "identity/document_paths.h"
#include "utils/data_dir.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::identity {

namespace {

// Removes the bond file, then its sharing file beside it (whose removal may fail unnoticed).
Status delete_bond_files(const fs::path& folder, const std::string& id) {
  const fs::path bond = folder / (id + ".md");
  // A bond that does not exist is no error, so a repeated delete succeeds and still clears a
  // leftover sharing file. If the bond cannot be removed, the early return leaves its sharing file
  // in place.
  if (path_exists(bond)) {
    std::error_code ec;
    fs::remove(bond, ec);
    if (ec) return fail("Failed to delete " + bond.string() + ": " + ec.message());
  }
  std::error_code ignored;
  fs::remove(folder / (id + "_sharing.json"), ignored);
  return {};
}

Result<utils::IdentityMdRead> read_at(const fs::path& path) {
  auto text = read_md_or_empty(path);
  if (!text) return fail(text.error());
  return identity_md_read(std::move(*text));
}

Result<utils::IdentityMdRead> save_at(const fs::path& path, const std::string& text) {
  // The stamped result is built only after the write succeeds, and it returns the caller's text
  // without reading the file again.
  if (Status st = write_md(path, text); !st) return fail(st.error());
  return identity_md_read_saved(text);
}

// Checked input for one request; `second` stays empty when no target was asked for.
struct Ids {
  layout::DataDir data;
  std::string agent;
  std::string second;
};

// The data directory first, then the identifiers in order.
Result<Ids> require(std::string_view agent, std::string_view agent_label, std::optional<std::string_view> target) {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  auto a = validate_bond_id(agent, agent_label);
  if (!a) return fail(a.error());
  Ids ids{std::move(*data), std::move(*a), {}};
  // An absent target is skipped, but one given as an empty text is an error: "target cannot be
  // empty."
  if (target) {
    auto t = validate_bond_id(*target, "target");
    if (!t) return fail(t.error());
    ids.second = std::move(*t);
  }
  return ids;
}

}  // namespace

// The result becomes a file or folder name. As neither '/' nor '.' is allowed, it stays a single
// path component and cannot be "..". Surrounding whitespace is dropped, so " ada " gives "ada",
// while "a b" is refused.
Result<std::string> validate_bond_id(std::string_view value, std::string_view label) {
  const std::string_view trimmed = utils::trim_whitespace(value);
  if (trimmed.empty()) return fail(std::string(label) + " cannot be empty.");
  for (char c : trimmed) {
    // isalnum is undefined for negative values, hence the cast; the 0x80 test keeps non-ASCII
    // bytes out whatever the C locale says.
    const auto u = static_cast<unsigned char>(c);
    if (!((u < 0x80 && std::isalnum(u)) || c == '-' || c == '_'))
      return fail("Invalid " + std::string(label) + ": use only letters, numbers, '-' or '_'.");
  }
  return std::string(trimmed);
}

Result<std::string> validate_personal_file_name(std::string_view value) {
  const std::string_view trimmed = utils::trim_whitespace(value);
  if (trimmed.empty()) return fail("file_name cannot be empty.");
  // An exact, case-sensitive list, so "identity.md" is refused and an accepted name can be joined
  // to a folder as it is.
  if (trimmed == "IDENTITY.md" || trimmed == "PERSONALITY.md" || trimmed == "BOUNDARIES.md") return std::string(trimmed);
  return fail("Invalid personal identity file name: " + std::string(trimmed));
}

fs::path user_identity_dir(const layout::DataDir& data) { return data / "user" / "USER"; }
fs::path user_bonds_dir(const layout::DataDir& data) { return user_identity_dir(data) / "BONDS"; }
// The agent name goes into the path unchecked; the callers here pass it through require first.
fs::path agent_bonds_dir(const layout::DataDir& data, std::string_view agent) {
  return utils::agents_root_path(data) / std::string(agent) / "IDENTITY" / "BONDS";
}

Result<std::string> read_md_or_empty(const fs::path& path) {
  auto bytes = crypto::read_or_default_encrypted_file(path, "");
  if (!bytes) return fail(bytes.error());
  // Bytes that are not valid UTF-8 do not fail the read; they are converted lossily.
  return utils::utf8_lossy(*bytes);
}

utils::IdentityMdRead identity_md_read(std::string text) { return {std::move(text), std::nullopt, std::nullopt}; }

// Fills the two fields that identity_md_read leaves empty: the current time and the fixed label
// "desktop-ui".
Result<utils::IdentityMdRead> identity_md_read_saved(std::string text) {
  auto now = utils::now_unix_timestamp_string();
  if (!now) return fail(now.error());
  return utils::IdentityMdRead{std::move(text), std::move(*now), std::string("desktop-ui")};
}

Status write_md(const fs::path& path, std::string_view text) {
  // Sealed while the vault is unlocked, through a temporary sibling and a rename.
  if (Status st = crypto::write_encrypted_file(path, text); !st)
    return fail("Failed to write " + path.string() + ": " + st.error());
  return {};
}

// The name is optional extra information, so a missing file, broken JSON or a value of another
// type gives nothing instead of an error.
std::optional<std::string> resolve_agent_display_name(const layout::DataDir& data, std::string_view agent) {
  auto text = fsio::read_file(utils::agents_root_path(data) / std::string(agent) / "config.json");
  if (!text) return std::nullopt;
  // With exceptions turned off, a parse failure yields a discarded value, which is_object() then
  // rejects.
  const auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("display_name");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

BondListResult list_bonds_in(const layout::DataDir& data, const fs::path& folder) {
  BondListResult out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened, such as one not created yet, gives an empty list and not an
  // error.
  if (ec) return out;
  // increment(ec) reports a failure without throwing, so a scan that breaks off partway returns
  // the entries found so far.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // An entry whose type cannot be read is skipped and the scan goes on. The filter also leaves
    // out the "_sharing.json" files and the folders that hold overrides.
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec || it->path().extension() != ".md") continue;
    const std::string stem = it->path().stem().string();
    if (!utils::is_valid_utf8(stem)) continue;
    auto text = read_md_or_empty(it->path());
    // A bond that cannot be read is still listed, but as having no content, just like a blank one.
    const bool has_content = text && !utils::trim_whitespace(*text).empty();
    out.bonds.push_back({stem, has_content, resolve_agent_display_name(data, stem)});
  }
  // Directory order is unspecified, so sorting keeps the list stable. The comparison is bytewise,
  // which puts "Zed" before "ada".
  std::sort(out.bonds.begin(), out.bonds.end(),
            [](const BondEntry& a, const BondEntry& b) { return a.target < b.target; });
  return out;
}

Result<utils::IdentityMdRead> read_user_bond(const UserBondRequest& req) {
  // The label only shapes error texts: a bad agentname is reported here as "agent_id", in the
  // agent bond calls as "agentname".
  auto ids = require(req.agentname, "agent_id", std::nullopt);
  if (!ids) return fail(ids.error());
  return read_at(user_bonds_dir(ids->data) / (ids->agent + ".md"));
}

Result<utils::IdentityMdRead> save_user_bond(const SaveUserBondRequest& req) {
  auto ids = require(req.agentname, "agent_id", std::nullopt);
  if (!ids) return fail(ids.error());
  return save_at(user_bonds_dir(ids->data) / (ids->agent + ".md"), req.md_text);
}

Result<BondListResult> list_user_bonds() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return list_bonds_in(*data, user_bonds_dir(*data));
}

Status delete_user_bond(const UserBondRequest& req) {
  auto ids = require(req.agentname, "agent_id", std::nullopt);
  if (!ids) return fail(ids.error());
  // Removes the bond and its sharing file only; overrides saved in the folder named after the
  // agent remain.
  return delete_bond_files(user_bonds_dir(ids->data), ids->agent);
}

Result<utils::IdentityMdRead> read_agent_bond(const AgentBondRequest& req) {
  auto ids = require(req.agentname, "agentname", req.target);
  if (!ids) return fail(ids.error());
  // For agentname "ada" and target "bob" this is ada/IDENTITY/BONDS/bob.md under the agents root.
  return read_at(agent_bonds_dir(ids->data, ids->agent) / (ids->second + ".md"));
}

Result<utils::IdentityMdRead> save_agent_bond(const SaveAgentBondRequest& req) {
  auto ids = require(req.agentname, "agentname", req.target);
  if (!ids) return fail(ids.error());
  return save_at(agent_bonds_dir(ids->data, ids->agent) / (ids->second + ".md"), req.md_text);
}

Result<BondListResult> list_agent_bonds(std::string_view agentname) {
  auto ids = require(agentname, "agentname", std::nullopt);
  if (!ids) return fail(ids.error());
  // The targets listed are file stems, which have not been through validate_bond_id.
  return list_bonds_in(ids->data, agent_bonds_dir(ids->data, ids->agent));
}

Status delete_agent_bond(const AgentBondRequest& req) {
  auto ids = require(req.agentname, "agentname", req.target);
  if (!ids) return fail(ids.error());
  return delete_bond_files(agent_bonds_dir(ids->data, ids->agent), ids->second);
}

Result<utils::IdentityMdRead> read_bond_override(const BondOverrideRequest& req) {
  auto ids = require(req.agentname, "agentname", std::nullopt);
  if (!ids) return fail(ids.error());
  auto name = validate_personal_file_name(req.file_name);
  if (!name) return fail(name.error());
  // Overrides sit one level below the user's bonds: for "ada", BONDS/ada/PERSONALITY.md beside
  // BONDS/ada.md.
  return read_at(user_bonds_dir(ids->data) / ids->agent / *name);
}

Result<utils::IdentityMdRead> save_bond_override(const SaveBondOverrideRequest& req) {
  auto ids = require(req.agentname, "agentname", std::nullopt);
  if (!ids) return fail(ids.error());
  // Both names are checked before the write, so a refused one leaves the disk unchanged.
  auto name = validate_personal_file_name(req.file_name);
  if (!name) return fail(name.error());
  return save_at(user_bonds_dir(ids->data) / ids->agent / *name, req.md_text);
}

}  // namespace quillmere::identity
