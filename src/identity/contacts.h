// The contact book user/USER/CONTACTS.json: one entry per channel (e-mail, social account,
// messenger handle, phone), whose channel it is, personal or professional, and which agents may
// see it. Written as schema version 2, sealed like the user's other personal files, replacing the
// whole file through a temporary sibling and a rename; a version-1 list is migrated on first read.
//
// A book that exists but cannot be read (sealed while the vault is locked, or in neither form) is
// reported as unreadable and never overwritten: saves and revokes refuse until it reads again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout/data_folders.h"
#include "codec/record.h"
#include "identity/enum_codec.h"
#include "utils/result.h"

namespace quillmere::identity {

namespace fs = std::filesystem;

enum class ContactKind { kEmail, kSocial, kMessenger, kPhone };
enum class ContactScope { kPersonal, kProfessional };
enum class ContactOwnerKind { kUser, kAgent, kExternal };

struct Visibility {
  enum class Kind { kNone, kAllAgents, kWorkspaces, kAgents };
  Kind kind = Kind::kNone;
  std::vector<std::string> ids;  // workspace ids or agent names
  bool operator==(const Visibility&) const = default;
};

struct ContactEntry {
  ContactKind kind = ContactKind::kEmail;
  std::string value;
  std::optional<std::string> network;
  std::string display_name;
  ContactScope scope = ContactScope::kPersonal;
  std::string description;
  Visibility visibility;
  ContactOwnerKind owner = ContactOwnerKind::kUser;
  std::string owner_name;
  bool operator==(const ContactEntry&) const = default;
};

struct ContactsFile {
  std::uint32_t schema_version = 2;
  std::vector<ContactEntry> entries;
};

struct TrustedContactV1 {
  std::string email;
  std::string display_name;
  std::string description;
  ContactOwnerKind owner = ContactOwnerKind::kUser;
  std::string owner_name;
};

std::string_view kind_name(ContactKind kind);

fs::path contacts_path(const layout::DataDir& data);

// The entries in stored order; empty when there is no book. Fails, naming the file, when it
// exists but cannot be read or is in neither form.
Result<std::vector<ContactEntry>> load_contacts(const layout::DataDir& data);
// The readers that show contacts (the prompt) take an unreadable book as empty.
std::vector<ContactEntry> load_v2(const layout::DataDir& data);
std::vector<ContactEntry> load_v2(const fs::path& data);  // for a caller that holds a bare path

// Normalises, validates and writes the entries; refuses to replace an unreadable book.
Status save_v2(const layout::DataDir& data, const std::vector<ContactEntry>& entries);
// The owner check, then save_v2.
Status save_contacts_v2_sync(const layout::DataDir& data, const std::vector<ContactEntry>& entries);
// Every agent-owned entry names an existing agent by a valid reference.
Status validate_owner_references(const layout::DataDir& data, const std::vector<ContactEntry>& entries);
std::vector<ContactEntry> normalize_entries(std::vector<ContactEntry> entries);
Status validate_entries(const std::vector<ContactEntry>& entries);
ContactsFile migrate_v1(const std::vector<TrustedContactV1>& records);

}  // namespace quillmere::identity

template <>
struct quillmere::identity::EnumNames<quillmere::identity::ContactKind> {
  static constexpr std::array<std::string_view, 4> names{"email", "social", "messenger", "phone"};
};
template <>
struct quillmere::identity::EnumNames<quillmere::identity::ContactScope> {
  static constexpr std::array<std::string_view, 2> names{"personal", "professional"};
};
template <>
struct quillmere::identity::EnumNames<quillmere::identity::ContactOwnerKind> {
  static constexpr std::array<std::string_view, 3> names{"user", "agent", "external"};
};

// "none" and "all_agents" as strings; {"workspaces": [...]} and {"agents": [...]} as objects.
namespace quillmere::codec {

template <>
struct Codec<identity::Visibility> {
  using V = identity::Visibility;
  static Status from_value(const Value& v, V& out, const ValueSource&);
  static Status read(TextReader& r, V& out);
  template <class W>
  static void write(W& w, const V& v) {
    switch (v.kind) {
      case V::Kind::kNone: w.string(std::string("none")); return;
      case V::Kind::kAllAgents: w.string(std::string("all_agents")); return;
      default: break;
    }
    Codec<Value>::write(w, to_value(v));
  }
  static Value to_value(const V& v);
};

template <>
struct RecordTraits<identity::ContactEntry> {
  using R = identity::ContactEntry;
  static constexpr std::string_view name = "ContactEntry";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind),
      field("value", &R::value),
      field("network", &R::network).optional(),
      field("display_name", &R::display_name),
      field("scope", &R::scope),
      field("description", &R::description).defaulted(),
      field("visibility", &R::visibility),
      field("owner", &R::owner),
      field("owner_name", &R::owner_name).defaulted(),
  };
};
template <>
struct RecordTraits<identity::ContactsFile> {
  using R = identity::ContactsFile;
  static constexpr std::string_view name = "ContactsFile";
  static constexpr auto fields = std::tuple{field("schema_version", &R::schema_version), field("entries", &R::entries)};
};
template <>
struct RecordTraits<identity::TrustedContactV1> {
  using R = identity::TrustedContactV1;
  static constexpr std::string_view name = "TrustedContactV1";
  static constexpr auto fields = std::tuple{
      field("email", &R::email),
      field("display_name", &R::display_name),
      field("description", &R::description).defaulted(),
      field("owner", &R::owner),
      field("owner_name", &R::owner_name).defaulted(),
  };
};

}  // namespace quillmere::codec
