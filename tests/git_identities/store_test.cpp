/*
 * Exercises the git identity store on real files in a temporary data directory: the fixture tests
 * save, activate or remove identities through the `_at` functions, then judge the outcome by
 * reading the list back or comparing the store file's text. Steps within a test build on the
 * records that earlier steps left, so their order matters. The last two tests touch no store and
 * check the plain rules for forges, no-reply addresses, key paths and time stamps.
 */
#include "git_identities/store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fsio/fault.h"
#include "support/temp_dir.h"

namespace quillmere::git_identities {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::TempDataDir;
using quillmere::testing::write_file;

// Leaves the id unset, so a save derives it from the label: `named("B")` ends up stored under "b".
GitIdentity named(std::string label, std::string name = "", std::string email = "") {
  GitIdentity identity;
  identity.label = std::move(label);
  identity.name = std::move(name);
  identity.email = std::move(email);
  return identity;
}

class StoreTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no store carries over from one test
  // to the next.
  TempDataDir dirs_;
  layout::DataDir base() const { return dirs_.located(); }
};

TEST_F(StoreTest, UnreadableFilesReadAsTheEmptyDocument) {
  // Nothing has been written yet, so these two lines cover the missing file.
  EXPECT_TRUE(identities_list_at(base()).empty());
  EXPECT_FALSE(active_identity_at(base()));
  // One fault costs the whole document: a record without an email, or with null for a bool, is
  // neither skipped nor filled with defaults.
  const char* broken[] = {
      "",
      "{}",
      R"({"identities":[{"id":"a","label":"A","name":"n"}]})",                    // no email
      R"({"identities":[{"id":"a","label":"A","name":"n","email":""},]})",        // trailing comma
      R"({"identities":[{"id":"a","label":"A","name":"n","email":"","active":null}]})",
      R"({"version":1,"version":2})",                                               // a key twice
  };
  for (const char* text : broken) {
    write_file(identities_store_path(base()), text);
    GitIdentitiesDoc doc = load_doc_at(base());
    // For the text with the doubled key, 0 shows that neither the first nor the second value was
    // taken.
    EXPECT_EQ(doc.version, 0u) << text;
    EXPECT_FALSE(doc.migration_v1_done) << text;
    EXPECT_TRUE(doc.identities.empty()) << text;
  }
}

TEST_F(StoreTest, ExtraKeysAreReadAndDroppedOnTheNextWrite) {
  // `version` and `migration_v1_done` are absent here and the record still loads; the next write
  // fills them in as 0 and false.
  write_file(identities_store_path(base()),
             R"({"extra":1,"identities":[{"id":"a","label":"A","name":"","email":"","colour":"red"}]})");
  ASSERT_EQ(identities_list_at(base()).size(), 1u);
  // Saving B rewrites the whole file from the parsed document, which is why the unknown key inside
  // record "a" goes too.
  ASSERT_TRUE(identities_set_at(base(), named("B")));
  const std::string text = read_file(identities_store_path(base()));
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
  // With a start position of 0, `rfind` can match only at the beginning, so this is a prefix test
  // that pins key order and two-space indent.
  EXPECT_EQ(text.rfind("{\n  \"version\": 0,\n  \"migration_v1_done\": false,\n  \"identities\": [", 0), 0u) << text;
}

TEST_F(StoreTest, IdsComeFromLabelsAndStayUnique) {
  // The cases share one store, so their order counts. The third "Work Laptop Key" gets "-3"
  // because the plain id and "-2" are taken. A label with no usable characters falls back to
  // "identity", which "!!!" already holds when the accented label arrives, hence "identity-2".
  struct Case {
    std::string label;
    std::string id;
  } cases[] = {
      {"Work Laptop Key", "work-laptop-key"}, {"Work Laptop Key", "work-laptop-key-2"},
      {"Work Laptop Key", "work-laptop-key-3"}, {"!!!", "identity"},
      {"\u00e9\u00e9", "identity-2"},          {"  -\u00e9Mix_ed-  ", "mix_ed"},
  };
  for (const Case& c : cases) {
    Result<GitIdentity> saved = identities_set_at(base(), named(c.label));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->id, c.id) << c.label;
  }
  EXPECT_EQ(slugified_id(std::string(60, 'a')), std::string(48, 'a'));
  // The cut to 48 characters comes after dashes are trimmed from the ends: 47 letters plus the
  // dash for the space make 48, "b" falls off, and the dash stays.
  EXPECT_EQ(slugified_id(std::string(47, 'a') + " b"), std::string(47, 'a') + "-");
}

TEST_F(StoreTest, ValidationRefusesWithTheFirstFault) {
  struct Case {
    GitIdentity identity;
    std::string error;
  };
  // Starts from a record that would pass and changes one field, so the expected error can come
  // only from that field.
  auto with = [](auto change) {
    GitIdentity identity = named("Label", "Name", "a@b");
    identity.id = "ok";
    change(identity);
    return identity;
  };
  // The long id is one over the limit of 64, and a label of spaces counts as empty. U+0085 is a
  // control character outside ASCII, two bytes in UTF-8, so a check for bytes below 0x20 would
  // miss it. Roles are matched with their case, so "Forge" is unknown.
  const Case cases[] = {
      {with([](GitIdentity& i) { i.id = std::string(65, 'a'); }), "git identity: id must be 1..=64 characters"},
      {with([](GitIdentity& i) { i.id = "a b"; }),
       "git identity: id must be ASCII letters, digits, '-' or '_' (it names a file)"},
      {with([](GitIdentity& i) { i.label = "a#b"; }),
       "git identity: label must not carry control characters or config comment markers"},
      {with([](GitIdentity& i) { i.label = "  "; }), "git identity: label must not be empty"},
      {with([](GitIdentity& i) { i.name = "x;y"; }),
       "git identity: name must not carry control characters or config comment markers"},
      {with([](GitIdentity& i) { i.email = "nobody"; }), "git identity: email must carry an '@'"},
      {with([](GitIdentity& i) { i.host = "a\nb"; }), "git identity: host must not carry control characters"},
      {with([](GitIdentity& i) { i.note = std::string("x\u0085y"); }),
       "git identity: note must not carry control characters"},
      {with([](GitIdentity& i) { i.role = "Forge"; }), "git identity: unknown role 'Forge' \u2014 forge or server only"},
  };
  for (const Case& c : cases) {
    Result<GitIdentity> saved = identities_set_at(base(), c.identity);
    ASSERT_FALSE(saved) << c.error;
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(identities_store_path(base()))) << "a refused record writes nothing";
  // What passes: a tab in a name, an address of spaces, an id with spaces around it.
  GitIdentity fine = with([](GitIdentity& i) {
    i.id = "  spaced  ";
    i.name = "A\tB";
    i.email = "   ";
    i.host = "   ";
  });
  Result<GitIdentity> saved = identities_set_at(base(), fine);
  ASSERT_TRUE(saved) << saved.error();
  // The id is trimmed before its characters are checked; otherwise the spaces would be refused.
  EXPECT_EQ(saved->id, "spaced");
  // An address of spaces trims to empty, and the '@' rule applies only to an address that has
  // text.
  EXPECT_EQ(saved->email, "");
  // A blank host is stored as absent, not as an empty string.
  EXPECT_FALSE(saved->host);
}

TEST_F(StoreTest, AtMostOneCompleteForgeIdentityIsActive) {
  GitIdentity a = named("A", "Ann", "ann@x");
  a.active = true;
  ASSERT_TRUE(identities_set_at(base(), a));
  GitIdentity b = named("B", "Bob", "bob@x");
  b.active = true;
  ASSERT_TRUE(identities_set_at(base(), b));
  EXPECT_EQ(active_identity_at(base())->id, "b");
  // Saving B as active cleared the flag on A, which keeps its place at index 0.
  EXPECT_FALSE(identities_list_at(base())[0].active);

  // Both refused saves below must leave this text unchanged, with B still the active identity.
  const std::string before = read_file(identities_store_path(base()));
  GitIdentity server = named("Box", "Ops", "ops@x");
  server.role = "server";
  server.active = true;
  EXPECT_EQ(identities_set_at(base(), server).error(),
            "git identity: a server does not sign commits \u2014 a machine identity cannot be the active signer");
  GitIdentity empty = named("C", "", "c@x");
  empty.active = true;
  EXPECT_EQ(identities_set_at(base(), empty).error(),
            "git identity: cannot activate an incomplete identity \u2014 fill name and email first");
  EXPECT_EQ(read_file(identities_store_path(base())), before);

  // Activation checks the role before completeness.
  GitIdentity box = named("Box");
  // Box is a server and also lacks name and email, so both refusals apply and the message shows
  // which check runs first. As long as it is inactive, such a record may be saved.
  box.role = "server";
  ASSERT_TRUE(identities_set_at(base(), box));
  EXPECT_EQ(identities_activate_at(base(), "box").error(),
            "git identity: a server does not sign commits \u2014 a machine identity cannot be the active signer");
  // Activation returns the full list in stored order, so index 0 is A and index 1 is B, which
  // loses its flag.
  Result<std::vector<GitIdentity>> all = identities_activate_at(base(), "a");
  ASSERT_TRUE(all);
  EXPECT_TRUE((*all)[0].active);
  EXPECT_FALSE((*all)[1].active);

  // Saving the active identity with active false leaves none active.
  GitIdentity again = (*all)[0];
  // The copy carries A's id, so the save updates A in place; B is not promoted to fill the gap.
  again.active = false;
  ASSERT_TRUE(identities_set_at(base(), again));
  EXPECT_FALSE(active_identity_at(base()));
}

TEST_F(StoreTest, AnUpdateKeepsCreationAndPlaceAndClearsWhatItLeavesOut) {
  GitIdentity first = named("First");
  first.icon = "preset:cat";
  Result<GitIdentity> saved = identities_set_at(base(), first);
  ASSERT_TRUE(saved);
  ASSERT_TRUE(identities_set_at(base(), named("Second")));
  GitIdentity update = named("First again", "N", "n@x");
  // The stored id makes this save an update. Without it, an id would be derived from the new label
  // and a third record added.
  update.id = saved->id;
  update.created_at = "1999-01-01T00:00:00+00:00";
  Result<GitIdentity> updated = identities_set_at(base(), update);
  ASSERT_TRUE(updated);
  // The 1999 stamp passed in is ignored in favour of the stored one, whereas the icon the update
  // omits is cleared, not carried over.
  EXPECT_EQ(updated->created_at, saved->created_at);
  EXPECT_FALSE(updated->icon);
  const std::vector<GitIdentity> list = identities_list_at(base());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label, "First again");
  EXPECT_TRUE(list[0].updated_at.ends_with("+00:00"));
}

TEST_F(StoreTest, RemoveDropsTheIdentityAndItsIconFilesOnly) {
  ASSERT_TRUE(identities_set_at(base(), named("Keep")));
  ASSERT_TRUE(identities_set_at(base(), named("Gone")));
  fs::create_directories(icons_dir(base()));
  // An icon belongs to the id before the first dot of its file name, which works because ids
  // cannot contain dots. "gone-2.png" must survive: a plain prefix match would delete the icon of
  // an identity called "gone-2".
  for (const char* name : {"gone.png", "gone.old.svg", "gone", "gone-2.png", "keep.png"}) write_file(icons_dir(base()) / name, "x");
  Result<std::vector<GitIdentity>> left = identities_remove_at(base(), "gone");
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].id, "keep");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(icons_dir(base()))) files.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"gone-2.png", "keep.png"}));

  const std::string before = read_file(identities_store_path(base()));
  // Removal matches the id exactly, without the trimming a save does; the double space in the
  // message is the argument's own leading space.
  EXPECT_EQ(identities_remove_at(base(), " keep").error(), "git identity: no identity with id  keep");
  EXPECT_EQ(read_file(identities_store_path(base())), before);
}

// A crash in the middle of a save never leaves the store empty or torn: the file on disk is the
// previous document until the rename, the new one after it.
TEST_F(StoreTest, AFailedSaveLeavesThePreviousStoreWhole) {
  ASSERT_TRUE(identities_set_at(base(), named("Before", "B", "b@x")));
  const std::string before = read_file(identities_store_path(base()));
  for (fsio::FaultPoint point : {fsio::FaultPoint::kShortWrite, fsio::FaultPoint::kFsync, fsio::FaultPoint::kBeforeRename}) {
    fsio::ScopedFault fault({.point = point, .path_contains = "git_identities.json", .crash = true});
    EXPECT_FALSE(identities_set_at(base(), named("After")));
    // Shows that the save failed because of the injected fault and not for some other reason.
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(read_file(identities_store_path(base())), before);
  ASSERT_EQ(identities_list_at(base()).size(), 1u);
}

TEST(IdentityRules, ForgeKindsAndNoReplyAddresses) {
  EXPECT_EQ(derive_forge(std::nullopt), "gitea");
  EXPECT_EQ(derive_forge(std::string("  API.GITHUB.COM ")), "github");
  // "gitea" is also the fallback, for unknown hosts and for no host at all. Known hosts match
  // whole, not by suffix, so "sub.gitlab.com" gets it too.
  EXPECT_EQ(derive_forge(std::string("next.forgejo.org")), "gitea");
  EXPECT_EQ(derive_forge(std::string("sub.gitlab.com")), "gitea");
  // The role separates what the forge kind cannot: this host is a known forge, while
  // "git.example.org" is a server.
  EXPECT_EQ(derive_role(std::string("next.forgejo.org")), "forge");
  EXPECT_EQ(derive_role(std::string("git.example.org")), "server");
  EXPECT_EQ(derive_role(std::nullopt), "server");

  // A GitHub address needs the numeric account id, so without one there is no result.
  EXPECT_FALSE(noreply_for("github", "octo", "", std::nullopt));
  EXPECT_EQ(noreply_for("github", "octo", "", 12).value_or(""), "12+octo@users.noreply.github.com");
  // Both parts are trimmed, but only the host is lowercased; the user name keeps its case.
  EXPECT_EQ(noreply_for("gitea", "  MiXed ", " Git.Example.ORG ", std::nullopt).value_or(""),
            "MiXed@noreply.git.example.org");
  EXPECT_FALSE(noreply_for("gitlab", "someone", "gitlab.com", 5));
  EXPECT_FALSE(noreply_for("codeberg", " ", "codeberg.org", std::nullopt));
}

TEST(IdentityRules, KeyPathsAndStamps) {
  const fs::path home = "/home/u";
  EXPECT_EQ(expand_tilde(" ~/.ssh/id ", home), fs::path("/home/u/.ssh/id"));
  EXPECT_EQ(expand_tilde("  ~ ", home), home);
  // Without a home directory a tilde path has no expansion, so `normalize_key_path` below falls
  // back to the trimmed text with its tilde.
  EXPECT_FALSE(expand_tilde("~/.ssh/id", std::nullopt));
  EXPECT_EQ(normalize_key_path(" ~/.ssh/id ", std::nullopt), "~/.ssh/id");
  // Only a lone "~" or a leading "~/" is expanded; another user's home stays as written.
  EXPECT_EQ(expand_tilde("~other/key", home), fs::path("~other/key"));
  const std::string stamp = now_stamp();
  EXPECT_TRUE(stamp.ends_with("+00:00")) << stamp;
  // Index 10 follows the ten characters of a YYYY-MM-DD date.
  EXPECT_EQ(stamp[10], 'T');
}

}  // namespace
}  // namespace quillmere::git_identities
