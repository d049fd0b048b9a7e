// The recent-session list (filters, sorting, paging over a generated set, the cache) and the
// conversation preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agents/recent_sessions.h"
#include "codec/codec.h"
#include "crypto/encrypted_file.h"
#include "support/temp_dir.h"
#include "agent_data_test.h"
#include "test_vault.h"

namespace quillmere::agents {
namespace {
namespace fs = std::filesystem;
using quillmere::testing::write_file;

// Pastes the values in without escaping, so they must not contain quotes or backslashes. Times are
// written as strings, and `more` has to start with its own comma, as in `,"archived":true`.
std::string manifest(const std::string& id, const std::string& label, const std::string& updated,
                     const std::string& more = "") {
  return R"({"session_id":")" + id + R"(","agentname":"nova","label":")" + label + R"(","created_at":"1",)" +
         R"("updated_at":")" + updated + "\"" + more + "}";
}

class RecentSessions : public testing::AgentDataTest {
 protected:
  // The index cache outlives a single test; without clearing it, entries from an earlier test
  // would distort the cache counts.
  void SetUp() override { clear_session_index_cache(); }
  // Writes the body as given, so the folder name and the `session_id` inside it may differ.
  void add(const std::string& id, const std::string& body) { write_file(sessions() / id / "manifest.json", body); }
};

TEST_F(RecentSessions, MissingRootGivesEmptyPage) {
  auto page = list_recent_sessions(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(page) << page.error();
  // A sessions folder that does not exist is an empty list, not an error. Comparing the text also
  // fixes the key names and their order.
  EXPECT_EQ(codec::write_compact(*page), R"({"sessions":[],"total":0,"has_more":false})");
}

TEST_F(RecentSessions, PagingAndSortingOverGeneratedSet) {
  // 120 sessions: updated_at 1000..1119 in scrambled creation order, plus ties and non-numbers.
  for (int i = 0; i < 120; ++i) {
    // 37 and 120 have no common factor, so k takes each value from 0 to 119 once: 0, 37, 74, 111,
    // 28 and so on.
    const int k = (i * 37) % 120;
    add("s" + std::to_string(k), manifest("s" + std::to_string(k), "Label " + std::to_string(k), std::to_string(1000 + k)));
  }
  auto all = list_recent_sessions_sync({});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 120u);
  // The newest comes first: updated_at 1119 belongs to s119 at index 0, and 1000 to s0 at index
  // 119.
  for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].session_id, "s" + std::to_string(119 - i));

  // The offset defaults to 0 and the limit to 50, and a given limit is held between 1 and 50. At
  // offset 100 the last 20 sessions reach the total of 120, so nothing more follows. With the
  // offset at UINT64_MAX, adding 50 would wrap round to 49, so the page must come out empty
  // without trusting that sum.
  struct Case {
    std::optional<std::uint64_t> offset, limit;
    std::size_t size;
    bool more;
    const char* first;
  } cases[] = {
      {std::nullopt, std::nullopt, 50, true, "s119"},
      {50, std::nullopt, 50, true, "s69"},
      {100, std::nullopt, 20, false, "s19"},
      {0, 0, 1, true, "s119"},
      {0, 500, 50, true, "s119"},
      {119, 10, 1, false, "s0"},
      {120, std::nullopt, 0, false, nullptr},
      {UINT64_MAX, 50, 0, false, nullptr},
  };
  for (const auto& c : cases) {
    auto page = list_recent_sessions(std::nullopt, std::nullopt, c.offset, c.limit, std::nullopt, std::nullopt);
    ASSERT_TRUE(page);
    // The total counts the whole list, not the page, and stays at 120 even when the offset is past
    // the end.
    EXPECT_EQ(page->total, 120u);
    EXPECT_EQ(page->sessions.size(), c.size) << c.offset.value_or(0);
    EXPECT_EQ(page->has_more, c.more) << c.offset.value_or(0);
    // Empty pages have no expected first id, because front() on an empty vector is undefined.
    if (c.first) EXPECT_EQ(page->sessions.front().session_id, c.first);
  }
}

TEST_F(RecentSessions, TiesNonNumbersAndManifestFreeEntries) {
  // t1 and t2 share a time, and t2 is expected first: the tie follows the labels, Alpha before
  // beta, and not the ids.
  add("t1", manifest("t1", "beta", "500"));
  add("t2", manifest("t2", "Alpha", "500"));
  // A time that is not a number sorts below all the numeric ones, even t4's 10.
  add("t3", manifest("t3", "zulu", "soon"));
  // The reference markup is cut from the label and runs of spaces shrink to one, leaving "Hello
  // world".
  add("t4", manifest("t4", "[@doc][qmfile://x]   Hello   world ", "10"));
  fs::create_directories(sessions() / "my-old_chat");
  write_file(sessions() / "notes.txt", "hello\n");
  // The link is not listed: four manifests and two bare entries make the six expected below.
  fs::create_directory_symlink(sessions() / "t1", sessions() / "link");

  auto all = list_recent_sessions_sync({});
  ASSERT_TRUE(all);
  std::vector<std::string> order;
  for (const auto& s : *all) order.push_back(s.session_id);
  // The two manifest-free entries carry their modification time, newer than every manifest.
  ASSERT_EQ(order.size(), 6u);
  // The first two are left out of the comparison, since their order depends on modification times
  // set moments apart.
  EXPECT_EQ(std::vector<std::string>(order.begin() + 2, order.end()),
            (std::vector<std::string>{"t2", "t1", "t4", "t3"}));
  // Index 4 follows from the order just checked: two bare entries, then t2, t1 and t4.
  const auto& t4 = (*all)[4];
  EXPECT_EQ(t4.label, "Hello world");
  // The manifest names no members, so the owner stands in as the only one.
  EXPECT_EQ(t4.agent_members, std::vector<std::string>{"nova"});
  for (const auto& s : *all) {
    if (s.session_id == "notes") {
      EXPECT_EQ(s.label, "Notes");
      EXPECT_TRUE(s.agent_members.empty());
      EXPECT_FALSE(s.agentname);
      // A missing owner is left out of the JSON altogether, not written as null.
      EXPECT_EQ(codec::write_compact(s).find("agentname"), std::string::npos);
    }
    if (s.session_id == "my-old_chat") EXPECT_EQ(s.label, "My Old Chat");
  }
}

TEST_F(RecentSessions, Filters) {
  // The search term is in this session's label but in the agent name of `b`, so finding both shows
  // that the two fields are searched.
  add("a", manifest("a", "Project alpha", "3", R"(,"workspace_scope":"w1","archived":true)"));
  add("b", R"({"session_id":"b","agentname":"alphabot","label":"x","created_at":"1","updated_at":"2","agent_members":["Zed"]})");
  add("c", manifest("c", "other", "1"));
  fs::create_directories(sessions() / "bare");
  auto ids = [](const SessionFilters& f) {
    std::vector<std::string> out;
    // Held in a variable because looping directly over the dereferenced call would leave the loop
    // reading a destroyed temporary.
    const auto all = list_recent_sessions_sync(f);
    for (const auto& s : *all) out.push_back(s.session_id);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids({.search = "ALPHA"}), (std::vector<std::string>{"a", "b"}));
  // An empty search is no filter, and neither is an empty member below: all four sessions pass.
  EXPECT_EQ(ids({.search = ""}).size(), 4u);
  EXPECT_EQ(ids({.workspace_scope = "w1"}), std::vector<std::string>{"a"});
  // Sessions that say nothing about archiving count as not archived, including the one without a
  // manifest.
  EXPECT_EQ(ids({.archived = false}), (std::vector<std::string>{"b", "bare", "c"}));
  // Sessions `a` and `c` list no members and match through their owner.
  EXPECT_EQ(ids({.member = "nova"}), (std::vector<std::string>{"a", "c"}));
  // Unlike the search, the member filter is case-sensitive: "zed" does not find "Zed".
  EXPECT_EQ(ids({.member = "zed"}), std::vector<std::string>{});
  EXPECT_EQ(ids({.member = ""}).size(), 4u);
}

// An index entry reads as the session store's record does: the owner also under `agent_id`,
// a repeated owner or a wrongly typed member makes it no manifest (the entry is still listed,
// under its humanised id).
TEST_F(RecentSessions, EntriesReadAsTheSessionRecord) {
  struct Case {
    const char* id;
    std::string body;
    const char* label;  // the listed label
    const char* owner;  // the listed agentname, "" when the entry did not read
  };
  // Only the first body reads as a manifest. In the others a single flaw discards the whole
  // record, so even a good label such as "Twice" gives way to one made from the folder name, "Both
  // Keys".
  const std::vector<Case> cases = {
      {"by-agent-id", R"({"session_id":"x","agent_id":"nova","label":"Aliased","created_at":"1","updated_at":"2"})",
       "Aliased", "nova"},
      {"both-keys",
       R"({"session_id":"x","agent_id":"nova","agentname":"nova","label":"Twice","created_at":"1","updated_at":"2"})",
       "Both Keys", ""},
      {"null-archived", manifest("x", "Nulled", "2", R"(,"archived":null)"), "Null Archived", ""},
      {"numeric-time", R"({"session_id":"x","agentname":"nova","label":"N","created_at":1,"updated_at":"2"})",
       "Numeric Time", ""},
      {"as-array", R"(["x","nova","","","Listed","1","2"])", "As Array", ""},
  };
  for (const Case& c : cases) add(c.id, c.body);
  const auto all = list_recent_sessions_sync({});
  ASSERT_TRUE(all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Every object body calls itself "x", yet the entries are found by folder name, which is
    // therefore the id that gets listed.
    const auto it = std::find_if(all->begin(), all->end(), [&](const auto& s) { return s.session_id == c.id; });
    ASSERT_NE(it, all->end());
    EXPECT_EQ(it->label, c.label);
    EXPECT_EQ(it->agentname.value_or(""), c.owner);
  }
}

// Decrypted labels must not outlive a logout, and a failed read must not stick after a login.
TEST_F(RecentSessions, CacheFollowsVaultStateAndNeverKeepsFailures) {
  testing::TestVault vault(3);
  // Written while the vault is open. Its time of 9 puts it ahead of `plain`, which is why the
  // checks below look at the front of the list.
  ASSERT_TRUE(crypto::write_encrypted_file(sessions() / "sec/manifest.json", manifest("sec", "Secret plan", "9")));
  add("plain", manifest("plain", "Open", "1"));
  auto unlocked = list_recent_sessions_sync({});
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(unlocked->front().label, "Secret plan");
  EXPECT_EQ(session_index_cache_size(), 2u);
  auto preview = get_conversation_preview(std::string("sec"));
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->label, "Secret plan");

  vault.lock();
  // The preview is the first call after the logout: it must not be served from the cache.
  preview = get_conversation_preview(std::string("sec"));
  // The session stays reachable while locked; only its decrypted label must be gone.
  ASSERT_TRUE(preview && *preview);
  EXPECT_EQ((*preview)->session_id, "sec");
  EXPECT_NE((*preview)->label, "Secret plan");
  auto locked = list_recent_sessions_sync({});
  ASSERT_TRUE(locked);
  for (const auto& s : *locked) EXPECT_NE(s.label, "Secret plan");
  EXPECT_EQ(session_index_cache_size(), 1u);  // the unreadable manifest is not cached

  vault.unlock();
  // The file itself has not changed since the failed read, so a remembered failure would show here
  // as a missing label.
  auto again = list_recent_sessions_sync({});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->front().label, "Secret plan");
  vault.lock();

  fs::remove_all(sessions() / "sec");
  // The listing brings the cache in line with the folders still on disk, so it must run before the
  // size is read.
  ASSERT_TRUE(list_recent_sessions_sync({}));
  EXPECT_EQ(session_index_cache_size(), 1u);  // pruned
}

TEST_F(RecentSessions, Previews) {
  add("s-old", manifest("s-old", "Old", "1"));
  // The preview takes the last message with text: the blank line at the end is passed over and the
  // padding around "last word" is trimmed.
  write_file(sessions() / "s-old/messages.jsonl", "{\"content\":\"first\"}\n{\"content\":\"  last word  \"}\n\n");
  add("s-new", manifest("s-new", "New", "5", R"(,"agent_members":["a","zed"])"));
  // With time 0 this is the oldest session, so it must not be picked when an unknown id falls back
  // to the newest.
  write_file(sessions() / "s-empty/manifest.json", manifest("s-empty", "Empty", "0"));
  write_file(sessions() / "s-empty/data.bin", "x");

  auto p = get_conversation_preview(std::string("s-old"));
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->snippet, "last word");
  // Unknown id: the newest session; its only file is the manifest, whose first value in key
  // order that yields a snippet is the last member.
  auto newest = get_conversation_preview(std::string("ghost"));
  ASSERT_TRUE(newest && *newest);
  EXPECT_EQ((*newest)->session_id, "s-new");
  EXPECT_EQ((*newest)->snippet, "zed");

  const fs::path txt = dd.root() / "long.txt";
  // The blank lines at the end are skipped and the long line before them is cut to 240 characters,
  // with an ellipsis added.
  write_file(txt, "intro\n" + std::string(300, 'x') + "   \n  \n");
  EXPECT_EQ(read_preview_from_file(txt), std::string(240, 'x') + "…");
  const fs::path big = dd.root() / "big.json";
  // A JSON file this large gets no preview at all instead of a shortened one.
  write_file(big, "{\"content\":\"" + std::string(70000, 'a') + "\"}");
  EXPECT_FALSE(read_preview_from_file(big));
  // Keys are visited in sorted order, so `a` comes before `b` although it is written second.
  // Inside the array the number and the null yield nothing, which leaves "y".
  EXPECT_EQ(extract_json_snippet(*codec::parse(R"({"b":" x ","a":[1,"y",null]})")), "y");

  fs::remove_all(sessions());
  auto none = get_conversation_preview(std::nullopt);
  // Having no sessions at all is a success with an empty answer, so the two layers are checked
  // separately.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(RecentSessions, PreviewFallbackText) {
  // The file holds only white space, so no snippet can be drawn from it and the fallback sentence
  // uses the label made from the file name.
  write_file(sessions() / "quiet.bin", "\n  \n");
  auto p = get_conversation_preview(std::nullopt);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->snippet, "No conversation messages found yet for Quiet.");
}

}  // namespace
}  // namespace quillmere::agents
