/*
 * Reads, checks, migrates and writes the contact book, and converts visibility to and from its
 * JSON form. Loading decrypts the file and tries the current form, then the older list, which is
 * migrated and saved at once. Each save passes through save_v2, which normalises the entries
 * before validating them, since duplicates are found by comparing normalised values. It then makes
 * sure that an existing file can be read before replacing it. The owner check sits outside
 * save_v2, in the save used by the UI, so migration and revokes run without it.
 */
#include "identity/contacts.h"

#include <set>
#include <system_error>
#include <tuple>

#include "layout/data_folders.h"
#include "agents/agent_folders.h"
#include "codec/errors.h"
#include "codec/text_reader.h"
#include "codec/writer.h"
#include "crypto/encrypted_file.h"
#include "identity/unicode_case.h"
#include "utils/text.h"

namespace quillmere::codec {

using identity::Visibility;

// Accepts a bare string for the two kinds without a list and a one-key object for the two with
// one. After a failure `out` may already hold the new kind and some of the ids, so callers must
// not use it then.
Status Codec<Visibility>::from_value(const Value& v, Visibility& out, const ValueSource&) {
  static constexpr std::string_view kVariants[] = {"none", "all_agents", "workspaces", "agents"};
  if (v.is_string()) {
    if (v.as_string() == "none") out = {Visibility::Kind::kNone, {}};
    else if (v.as_string() == "all_agents") out = {Visibility::Kind::kAllAgents, {}};
    else return fail(unknown_variant(v.as_string(), kVariants));
    return {};
  }
  // Exactly one key is allowed, because it selects the kind: an object with both "workspaces" and
  // "agents" would be ambiguous and is refused.
  if (!v.is_object() || v.as_object().size() != 1) return fail(invalid_type(describe(v), "enum Visibility"));
  const auto& [tag, list] = v.as_object().front();
  if (tag == "workspaces") out.kind = Visibility::Kind::kWorkspaces;
  else if (tag == "agents") out.kind = Visibility::Kind::kAgents;
  else return fail(unknown_variant(tag, kVariants));
  if (!list.is_array()) return fail(invalid_type(describe(list), "a sequence"));
  out.ids.clear();
  for (const Value& id : list.as_array()) {
    if (!id.is_string()) return fail(invalid_type(describe(id), "a string"));
    out.ids.push_back(id.as_string());
  }
  return {};
}

// The value is read whole first, since whether it is a string or an object decides how it is
// decoded.
Status Codec<Visibility>::read(TextReader& r, Visibility& out) {
  Value v;
  if (Status st = r.read_value(v); !st) return st;
  return from_value(v, out, ValueSource{});
}

// Meant for the two list kinds only: any kind other than kWorkspaces comes out under "agents". The
// write method handles "none" and "all_agents" as strings before it gets here.
Value Codec<Visibility>::to_value(const Visibility& v) {
  Value::Array ids;
  for (const auto& id : v.ids) ids.emplace_back(id);
  return Value(Value::Object{{v.kind == Visibility::Kind::kWorkspaces ? "workspaces" : "agents", Value(std::move(ids))}});
}

}  // namespace quillmere::codec

namespace quillmere::identity {

namespace {

constexpr std::string_view kSocialNetworks[] = {"x", "linkedin", "mastodon", "bluesky", "instagram", "reddit", "github", "custom"};
constexpr std::string_view kMessengerNetworks[] = {"telegram", "signal", "session", "matrix", "discord", "custom"};

// The comparison is exact, so "GitHub" is refused where "github" passes. "custom" is valid for
// both socials and messengers, while an e-mail or phone entry must have no network at all, not
// even an empty string.
bool network_allowed(ContactKind kind, const std::optional<std::string>& network) {
  auto in = [&](auto& list) {
    if (!network) return false;
    for (std::string_view n : list)
      if (n == *network) return true;
    return false;
  };
  switch (kind) {
    case ContactKind::kEmail:
    case ContactKind::kPhone: return !network.has_value();
    case ContactKind::kSocial: return in(kSocialNetworks);
    case ContactKind::kMessenger: return in(kMessengerNetworks);
  }
  return false;
}

// Full Unicode lower case of an e-mail address, trimmed of Unicode white space.
std::string normalized_email(std::string_view value) {
  return unicode_lowercase(utils::trim_whitespace(value));
}

std::string unreadable(const fs::path& path, std::string_view why) {
  return "The contacts book " + path.string() + " cannot be read (" + std::string(why) +
         "); it is left as it is and not overwritten.";
}

}  // namespace

std::string_view kind_name(ContactKind kind) { return enum_name(kind); }

fs::path contacts_path(const layout::DataDir& data) { return data / "user" / "USER" / "CONTACTS.json"; }

Result<std::vector<ContactEntry>> load_contacts(const layout::DataDir& data) {
  const fs::path path = contacts_path(data);
  std::error_code ec;
  // For a file that is simply missing, exists clears the error code, and the book is empty. An
  // error left in it means the file could not be examined, which must not pass for an empty book.
  if (!fs::exists(path, ec)) {
    if (ec) return fail(unreadable(path, ec.message()));
    return std::vector<ContactEntry>{};
  }
  auto bytes = crypto::read_or_default_encrypted_file(path, "");
  if (!bytes) return fail(unreadable(path, bytes.error()));
  // The form is decided by which decoding succeeds; the schema_version number itself is not
  // compared with 2.
  if (auto file = codec::decode_text<ContactsFile>(*bytes)) return std::move(file->entries);
  auto v1 = codec::decode_text<std::vector<TrustedContactV1>>(*bytes);
  if (!v1) return fail(unreadable(path, "neither a contacts book nor an older contact list"));
  // The migrated entries are returned whether or not the save below works, so the caller sees the
  // contacts either way.
  ContactsFile migrated = migrate_v1(*v1);
  // A failed save (two older records with one address) leaves the older list to migrate again.
  (void)save_v2(data, migrated.entries);
  return std::move(migrated.entries);
}

// A failure and an empty book look the same here. Do not build a save on this result: if the book
// became readable in between, save_v2 would replace it with the shortened list.
std::vector<ContactEntry> load_v2(const layout::DataDir& data) {
  auto entries = load_contacts(data);
  return entries ? std::move(*entries) : std::vector<ContactEntry>{};
}

ContactsFile migrate_v1(const std::vector<TrustedContactV1>& records) {
  ContactsFile file;
  for (const auto& r : records) {
    file.entries.push_back({ContactKind::kEmail, normalized_email(r.email), std::nullopt, r.display_name,
                            ContactScope::kPersonal, r.description, Visibility{Visibility::Kind::kAllAgents, {}},
                            r.owner, r.owner_name});
  }
  return file;
}

// Only e-mail values change; handles and phone numbers keep their case and spacing.
std::vector<ContactEntry> normalize_entries(std::vector<ContactEntry> entries) {
  for (auto& e : entries)
    if (e.kind == ContactKind::kEmail) e.value = normalized_email(e.value);
  return entries;
}

// Expects normalised entries and stops at the first problem. Duplicates are judged by kind, value
// and network together: "ann" may appear on both "x" and "mastodon", but not twice on "x".
Status validate_entries(const std::vector<ContactEntry>& entries) {
  std::set<std::tuple<ContactKind, std::string, std::optional<std::string>>> seen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ContactEntry& e = entries[i];
    const std::string prefix =
        "entry #" + std::to_string(i + 1) + " (" + (e.display_name.empty() ? e.value : e.display_name) + ")";
    if (!network_allowed(e.kind, e.network))
      return fail(prefix + ": invalid network for kind " + std::string(kind_name(e.kind)) +
                  " \xE2\x80\x94 email/phone carry none; socials/messengers carry one of the curated lists (or custom).");
    // Trimming serves this test only, so a value of nothing but spaces is refused, while any other
    // value is stored as given.
    if (utils::trim_whitespace(e.value).empty()) return fail(prefix + ": the value is empty.");
    if (!seen.emplace(e.kind, e.value, e.network).second)
      return fail(prefix + ": a " + std::string(kind_name(e.kind)) + " entry with this value already exists.");
  }
  return {};
}

Status validate_owner_references(const layout::DataDir& data, const std::vector<ContactEntry>& entries) {
  for (const auto& e : entries) {
    if (e.owner != ContactOwnerKind::kAgent) continue;
    const std::string name(utils::trim_whitespace(e.owner_name));
    if (name.empty()) return fail("an agent-owned contact entry must name its agent.");
    const std::string unknown = "agent-owned contact entry references an unknown agent: " + name;
    // A reference that is not an agent id ("..", "a/../b") names no agent, and an agent is a
    // folder of the agents root holding its configuration, reached through no link.
    auto ref = agents::validate_agent_reference(name);
    // The validated reference must equal the trimmed name, so a name that validation would change
    // is refused and not quietly replaced.
    if (!ref || *ref != name) return fail(unknown);
    auto folder = agents::agent_folder(data, *ref);
    if (!folder) return fail(unknown);
    std::error_code ec;
    const fs::path& dir = folder->path();
    // With the error code overloads a folder that cannot be examined counts as not being there, so
    // the save fails with the unknown agent message and does not throw.
    if (!fs::is_directory(dir, ec) || !fs::is_regular_file(dir / "config.json", ec)) return fail(unknown);
  }
  return {};
}

Status save_v2(const layout::DataDir& data, const std::vector<ContactEntry>& entries) {
  // Normalises a copy; the caller's entries stay as they were. The version written is 2, also when
  // the entries came from an older list.
  ContactsFile file{2, normalize_entries(entries)};
  // Validation comes before any access to the file, so refused entries leave the stored book
  // unchanged.
  if (Status st = validate_entries(file.entries); !st) return st;
  const fs::path path = contacts_path(data);
  // A book that is there but cannot be read is never replaced by what the page holds.
  std::error_code ec;
  if (fs::exists(path, ec)) {
    auto bytes = crypto::read_or_default_encrypted_file(path, "");
    if (!bytes) return fail(unreadable(path, bytes.error()));
    // The older form must pass as well: during a migration the file on disk is still the version-1
    // list that this save replaces.
    if (!codec::decode_text<ContactsFile>(*bytes) && !codec::decode_text<std::vector<TrustedContactV1>>(*bytes))
      return fail(unreadable(path, "neither a contacts book nor an older contact list"));
  }
  const std::string text = codec::write_pretty(file);
  if (Status st = crypto::write_encrypted_file(path, text); !st)
    return fail("cannot write " + path.string() + ": " + st.error());
  return {};
}

// Owners are checked before save_v2 runs, so one unknown agent refuses the whole list and nothing
// is written.
Status save_contacts_v2_sync(const layout::DataDir& data, const std::vector<ContactEntry>& entries) {
  if (Status st = validate_owner_references(data, entries); !st) return st;
  return save_v2(data, entries);
}

std::vector<ContactEntry> load_v2(const fs::path& data) { return load_v2(layout::DataDir::adopt(data)); }

}  // namespace quillmere::identity
