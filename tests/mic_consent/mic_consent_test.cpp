// Microphone consent per web view, its validation, and the reset of the web engine's permission
// store: the levels it removes, and that it never reaches outside the engine's own folder.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/log_capture.h"
#include "mic_consent/mic_consent.h"
#include "support/temp_dir.h"
#include "utils/api_response.h"

namespace quillmere::mic_consent {
namespace {

namespace fs = std::filesystem;

// The steps share one state: a view never seen counts as not granted, a grant for "main" leaves
// "editor" refused, and a withdrawal turns the grant off but keeps the entry.
TEST(MicConsent, EachWebViewHoldsItsOwnConsent) {
  MicConsentState state;
  // The state is a local variable, so the shared pointer gets a deleter that does nothing; the
  // default one would call delete on stack memory.
  auto s = std::shared_ptr<MicConsentState>(&state, [](MicConsentState*) {});
  EXPECT_FALSE(state.is_granted("main"));
  ASSERT_TRUE(set_mic_consent("main", s, true, "agent", std::nullopt, std::string("ivra")).ok);
  EXPECT_TRUE(state.is_granted("main"));
  EXPECT_FALSE(state.is_granted("editor"));
  ASSERT_TRUE(set_mic_consent("main", s, false, "agent", std::nullopt, std::nullopt).ok);
  EXPECT_FALSE(state.is_granted("main"));
  ASSERT_TRUE(state.entry("main"));  // withdrawn, not deleted
  // An empty session id satisfies the chat scope; it is an absent one that is refused, as the next
  // test shows.
  EXPECT_TRUE(set_mic_consent("chat-view", s, true, "chat", std::string(""), std::nullopt).ok);
  EXPECT_TRUE(state.is_granted("chat-view"));
}

TEST(MicConsent, ScopeAndSessionAreValidatedBeforeAnythingIsStored) {
  MicConsentState state;
  auto s = std::shared_ptr<MicConsentState>(&state, [](MicConsentState*) {});
  struct Case {
    std::string scope;
    std::optional<std::string> chat;
    std::string message, field;
  };
  // Scope names are compared exactly: the first row has a session id, so the capital letter is its
  // only fault.
  const std::vector<Case> cases = {
      {"Chat", std::string("c1"), "scope must be 'agent' or 'chat'.", "scope"},
      {"", std::nullopt, "scope must be 'agent' or 'chat'.", "scope"},
      {"chat", std::nullopt, "the chat scope carries its session id.", "chat_session_id"},
  };
  for (const Case& c : cases) {
    const auto r = set_mic_consent("v", s, true, c.scope, c.chat, std::nullopt);
    ASSERT_FALSE(r.ok) << c.scope;
    EXPECT_EQ(r.error->code, "VALIDATION_ERROR");
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.error->details, (utils::Json{{"field", c.field}}));
  }
  // The cases all use the view "v", so one look after the loop shows that none of the refused
  // grants left an entry.
  EXPECT_FALSE(state.entry("v"));
}

// A session id of 36 characters is cut to its first eight, 01234567, while one of five is logged
// whole and without padding.
TEST(MicConsent, TheLogShowsAtMostEightCharactersOfTheChat) {
  auto s = std::make_shared<MicConsentState>();
  quillmere::testing::LogCapture logs;
  (void)set_mic_consent("main", s, true, "chat", std::string("0123456789abcdef0123456789abcdef0123"), std::nullopt);
  (void)set_mic_consent("main", s, true, "chat", std::string("abcde"), std::nullopt);
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"[670] mic consent: webview=main granted=true scope=chat chat=01234567",
                                                     "[670] mic consent: webview=main granted=true scope=chat chat=abcde"}));
}

// The tree has one file at each depth below the root: top.db at level one, site/perm.db at two,
// site/kind/perm.db at three and the one in "deeper" at four. Levels two and three go, hence the
// count of 2.
TEST(PermissionStore, OnlyTheSecondAndThirdLevelsAreRemoved) {
  testing::TempDir dir;
  const fs::path root = dir.path() / "storage";
  fs::create_directories(root / "site" / "kind" / "deeper");
  testing::write_file(root / "top.db", "1");
  testing::write_file(root / "site" / "perm.db", "2");
  testing::write_file(root / "site" / "kind" / "perm.db", "3");
  testing::write_file(root / "site" / "kind" / "deeper" / "perm.db", "4");
  // A link at the site level is not followed.
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  testing::write_file(outside / "keep.txt", "mine");
  // Through the link, keep.txt would stand at the second level, so following it would delete the
  // file and raise the count to 3.
  fs::create_directory_symlink(outside, root / "linked");
  auto removed = purge_permission_store_at(root);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_TRUE(fs::exists(root / "top.db"));
  EXPECT_FALSE(fs::exists(root / "site" / "perm.db"));
  EXPECT_FALSE(fs::exists(root / "site" / "kind" / "perm.db"));
  EXPECT_TRUE(fs::exists(root / "site" / "kind" / "deeper" / "perm.db"));
  // Files are removed but their folders stay; this one still leads to the file at level four.
  EXPECT_TRUE(fs::is_directory(root / "site" / "kind"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // A root that does not exist is a success with a count of zero, not an error.
  EXPECT_EQ(*purge_permission_store_at(dir.path() / "absent"), 0u);
}

// The data directory often sits in the user's home; the home's own "storage" folder is not the
// web engine's and is never touched. Only the folder the engine reports is purged.
TEST(PermissionStore, TheResetPurgesOnlyTheEnginesOwnFolder) {
  testing::TempDataDir data;
  // The notes file lies at the second level below a folder named "storage", just where a purge of
  // the wrong root would delete it.
  const fs::path beside = data.data().parent_path() / "storage" / "site";
  fs::create_directories(beside);
  testing::write_file(beside / "notes.txt", "the user's");

  set_website_data_dir(std::nullopt);  // a context that keeps nothing on disk
  auto r = reset_mic_permission_store("main");
  ASSERT_TRUE(r.ok);
  // With no folder reported, the reset still answers that it purged, with nothing removed.
  EXPECT_EQ(*r.data, (utils::Json{{"purged", true}, {"removed", 0}}));
  EXPECT_TRUE(fs::exists(beside / "notes.txt"));

  const fs::path engine = data.root() / "engine";
  fs::create_directories(engine / "storage" / "origin");
  testing::write_file(engine / "storage" / "origin" / "permissions", "granted");
  // The purge root is the "storage" folder below the reported one, so storage/origin/permissions
  // is at level two and is counted.
  set_website_data_dir(engine);
  r = reset_mic_permission_store("main");
  EXPECT_EQ(*r.data, (utils::Json{{"purged", true}, {"removed", 1}}));
  EXPECT_FALSE(fs::exists(engine / "storage" / "origin" / "permissions"));
  EXPECT_TRUE(fs::exists(beside / "notes.txt"));
  // The reported folder is kept outside this test's objects, so it is cleared here; otherwise
  // later tests in the process would still be given this test's path.
  set_website_data_dir(std::nullopt);
}

}  // namespace
}  // namespace quillmere::mic_consent
