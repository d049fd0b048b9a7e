// The contact book: normalisation and validation, the older list's migration, an unreadable
// book left untouched, the owner check, and visibility with its revoke.
#include "identity/contacts.h"

#include <gtest/gtest.h>

#include "identity/contact_visibility.h"
#include "vault_fixture.h"

namespace quillmere::identity {
namespace {

using V = Visibility;
using Contacts = VaultFixture;

// Builds an entry that is visible to all agents unless told otherwise and leaves the owner fields
// at their defaults. Passing {} as the network means none, while "" is a network that is set but
// empty; the validation table depends on that difference.
ContactEntry entry(ContactKind kind, std::string value, std::optional<std::string> network = std::nullopt,
                   std::string name = "", V visibility = {V::Kind::kAllAgents, {}}) {
  ContactEntry e;
  e.kind = kind;
  e.value = std::move(value);
  e.network = std::move(network);
  e.display_name = std::move(name);
  e.visibility = std::move(visibility);
  return e;
}

// Entries are normalised before they are validated, so duplicates are found on the stored form.
// Messages count entries from 1 and show the display name in parentheses, or the value when the
// name is empty.
TEST(ContactValidation, NetworksValuesAndDuplicates) {
  const std::string net = ": invalid network for kind ";
  struct Case {
    std::vector<ContactEntry> entries;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {{entry(ContactKind::kSocial, "@me", "custom"), entry(ContactKind::kSocial, "@me", "github")}, ""},
      {{entry(ContactKind::kSocial, "@me")}, "entry #1 (@me)" + net + "social"},
      {{entry(ContactKind::kEmail, "a@b.c", "")}, "entry #1 (a@b.c)" + net + "email"},
      {{entry(ContactKind::kMessenger, "x", "Signal")}, "entry #1 (x)" + net + "messenger"},
      {{entry(ContactKind::kPhone, "1"), entry(ContactKind::kPhone, "  ", std::nullopt, "")}, "entry #2 (  ): the value is empty."},
      {{entry(ContactKind::kSocial, "@me", "x"), entry(ContactKind::kSocial, "@me", "x", "Me")},
       "entry #2 (Me): a social entry with this value already exists."},
      {{entry(ContactKind::kEmail, "A@B.c"), entry(ContactKind::kEmail, " a@b.C ")},
       "entry #2 (a@b.c): a email entry with this value already exists."},
  };
  for (const Case& c : cases) {
    auto st = validate_entries(normalize_entries(c.entries));
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st);
      // A prefix is compared, which leaves whatever follows the shown part of a message unchecked.
      EXPECT_TRUE(st.error().starts_with(c.error)) << st.error();
    }
  }
}

// Normalisation depends on the kind: the email is trimmed and lower-cased, the phone number keeps
// its blanks. The phone entry stays first, so saving does not sort the book.
TEST_F(Contacts, SaveNormalisesSealsAndKeepsOrder) {
  create_account();
  unlock();
  const std::vector<ContactEntry> book = {entry(ContactKind::kPhone, " +1 555 "),
                                          entry(ContactKind::kEmail, "  Ada@Example.ORG ", std::nullopt, "Ada")};
  ASSERT_TRUE(save_v2(located(), book));
  EXPECT_TRUE(crypto::looks_sealed(raw("user/USER/CONTACTS.json")));
  auto loaded = load_contacts(located());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[0].value, " +1 555 ");
  EXPECT_EQ((*loaded)[1].value, "ada@example.org");
}

TEST_F(Contacts, OlderListIsMigratedAndAnUnreadableBookIsReportedAndNeverOverwritten) {
  put("user/USER/CONTACTS.json",
      R"([{"email":" Bo@X.org ","display_name":"Bo","owner":"external"},{"email":"c@x.org","display_name":"C","owner":"user"}])");
  // Loading is itself the migration. The older items have no kind or visibility; they become
  // version 2 entries, the first visibly open to all agents, and the file is rewritten at once.
  auto migrated = load_contacts(located());
  ASSERT_TRUE(migrated);
  ASSERT_EQ(migrated->size(), 2u);
  EXPECT_EQ((*migrated)[0].value, "bo@x.org");
  EXPECT_EQ((*migrated)[0].visibility.kind, V::Kind::kAllAgents);
  // The search text has a blank after the colon, so it also depends on the spacing with which the
  // file is written.
  EXPECT_TRUE(raw("user/USER/CONTACTS.json").find("\"schema_version\": 2") != std::string::npos);

  // A book in neither form: refused in words, kept byte for byte by saves and revokes.
  const std::string broken = R"({"schema_version":2,"entries":[{"kind":"pager","value":"1"}]})";
  // "pager" is not an accepted kind, so the version 2 reading fails, and an object is not the
  // array that the older form uses.
  put("user/USER/CONTACTS.json", broken);
  auto refused = load_contacts(located());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("cannot be read"), std::string::npos);
  // Here the failure shows as an empty list, which looks the same as an empty book; a caller that
  // needs the reason has to use load_contacts.
  EXPECT_TRUE(load_v2(located()).empty());
  // The new entry is valid by itself. The save is refused because it would replace contents that
  // could not be read.
  EXPECT_FALSE(save_v2(located(), {entry(ContactKind::kPhone, "2")}));
  EXPECT_FALSE(revoke_visibility(located(), "ivra", "bo@x.org", {}, {}));
  EXPECT_EQ(raw("user/USER/CONTACTS.json"), broken);

  // A sealed book while the vault is locked is refused the same way.
  fs::remove(data() / "user/USER/CONTACTS.json");
  create_account();
  unlock();
  // This save works because the broken book was removed first; over that book it would be refused
  // as above.
  ASSERT_TRUE(save_v2(located(), {entry(ContactKind::kPhone, "3")}));
  const std::string sealed = raw("user/USER/CONTACTS.json");
  vault_->lock();
  EXPECT_FALSE(load_contacts(located()));
  // Saving an empty list counts as an overwrite too, and would wipe the sealed entries if it went
  // through.
  EXPECT_FALSE(save_v2(located(), {}));
  EXPECT_EQ(raw("user/USER/CONTACTS.json"), sealed);
}

TEST_F(Contacts, OwnerCheckNeedsAnExistingAgentByAValidReference) {
  put("agents/ivra/config.json", "{}");
  // A directory without a config.json does not count as an agent, which the "empty" row checks.
  fs::create_directories(data() / "agents/empty");
  const std::string unknown = "agent-owned contact entry references an unknown agent: ";
  struct Case {
    std::string owner_name, error;
  };
  // Joined to the agents directory, "../agents/ivra" would lead to an agent that exists, yet it is
  // refused with the same words as "ghost": the form of the reference matters as well as its
  // existence. Blanks around " ivra " are tolerated, and a blank name has its own message.
  const Case cases[] = {
      {" ivra ", ""},
      {"   ", "an agent-owned contact entry must name its agent."},
      {"..", unknown + ".."},
      {"../agents/ivra", unknown + "../agents/ivra"},
      {"empty", unknown + "empty"},
      {"ghost", unknown + "ghost"},
  };
  for (const Case& c : cases) {
    ContactEntry e = entry(ContactKind::kPhone, "1");
    e.owner = ContactOwnerKind::kAgent;
    e.owner_name = c.owner_name;
    auto st = save_contacts_v2_sync(located(), {e});
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error();
    } else {
      ASSERT_FALSE(st) << c.owner_name;
      EXPECT_EQ(st.error(), c.error);
    }
  }
}

TEST_F(Contacts, VisibilityAndRevoke) {
  const std::vector<std::string> ws{"w1"};
  EXPECT_FALSE(entry_visible_to(entry(ContactKind::kPhone, "1", {}, "", {V::Kind::kNone, {}}), ws, "a"));
  EXPECT_TRUE(entry_visible_to(entry(ContactKind::kPhone, "1"), {}, "nobody"));
  // One shared workspace is enough: {"w0", "w1"} meets the agent's {"w1"}.
  EXPECT_TRUE(entry_visible_to(entry(ContactKind::kPhone, "1", {}, "", {V::Kind::kWorkspaces, {"w0", "w1"}}), ws, "a"));
  // Agent ids are compared with their case, so "A" does not admit "a", and membership of a
  // workspace does not help under this kind.
  EXPECT_FALSE(entry_visible_to(entry(ContactKind::kPhone, "1", {}, "", {V::Kind::kAgents, {"A"}}), ws, "a"));

  struct Case {
    V before;
    V after;
  };
  const std::vector<std::string> agents{"a", "b", "c"};
  // Agent "a" is taken out in the terms of each kind. All agents becomes the explicit list {"a",
  // "b", "c"} without "a"; a workspace list loses "w1", the workspace "a" is in, which withdraws
  // the entry from that workspace's other members too. A list left empty becomes kNone, and one
  // that did not hold "a" is unchanged.
  const Case cases[] = {
      {{V::Kind::kNone, {}}, {V::Kind::kNone, {}}},
      {{V::Kind::kAllAgents, {}}, {V::Kind::kAgents, {"b", "c"}}},
      {{V::Kind::kWorkspaces, {"w1", "w2"}}, {V::Kind::kWorkspaces, {"w2"}}},
      {{V::Kind::kWorkspaces, {"w1"}}, {V::Kind::kNone, {}}},
      {{V::Kind::kAgents, {"a"}}, {V::Kind::kNone, {}}},
      {{V::Kind::kAgents, {"b"}}, {V::Kind::kAgents, {"b"}}},
  };
  for (const Case& c : cases) {
    // The phone entry with the same value is a decoy placed first: the revoke has to match the
    // kind as well as the value and leave it open to all agents.
    ASSERT_TRUE(save_v2(located(), {entry(ContactKind::kPhone, "bo@x.org"), entry(ContactKind::kEmail, "bo@x.org", {}, "", c.before)}));
    ASSERT_TRUE(revoke_visibility(located(), "a", "  BO@x.org ", agents, ws));
    const auto book = load_v2(located());
    EXPECT_EQ(book[1].visibility, c.after);
    EXPECT_EQ(book[0].visibility.kind, V::Kind::kAllAgents);
  }
  EXPECT_EQ(revoke_visibility(located(), "a", "+1", agents, ws).error(), "no email entry +1 in the book.");
  EXPECT_EQ(network_display_label("linkedin"), "Linkedin");
  // Capitalising the first letter needs a guard for a label that has none.
  EXPECT_EQ(network_display_label(""), "");
}

}  // namespace
}  // namespace quillmere::identity
