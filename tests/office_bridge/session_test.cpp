#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace quillmere::office_bridge::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

void touch(const fs::path& p, std::time_t mtime) {
  fs::create_directories(p.parent_path());
  quillmere::testing::write_file(p, "x");
  struct utimbuf t{mtime, mtime};
  ::utime(p.c_str(), &t);
}

class SessionTest : public BridgeTest {};

TEST_F(SessionTest, APendingOpenTiesTheDocumentOnce) {
  const auto ws = data_.root() / "w";
  write_registry({{"wa", ws}});
  touch(ws / "a/report.docx", 1000);
  auto c = connector("d1");
  record_pending_open((ws / "a/report.docx").string());
  c->hello({{"doc_title", "Report.DOCX"}});
  EXPECT_EQ(doc_path_for("d1"), (ws / "a/report.docx").string());
  auto docs = docs_light_snapshot();
  EXPECT_EQ(docs.at(0).workspace_id, "wa");
  EXPECT_EQ(docs.at(0).relative_path, "a/report.docx");
  // The pending open is spent: a second document of that title only gets a guess.
  auto c2 = connector("d2");
  c2->hello({{"doc_title", "Report.DOCX"}});
  EXPECT_FALSE(doc_path_for("d2"));
  docs = docs_light_snapshot();
  EXPECT_EQ(docs.at(1).guessed_path, (ws / "a/report.docx").string());
  EXPECT_FALSE(docs.at(1).workspace_id);
  // The path is told to the connector of the tied document only.
  std::optional<json> note;
  while (auto cmd = c->stream().next_command(200ms)) {
    if ((*cmd)["op"] == "path_state") note = cmd;
  }
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["params"], (json{{"known", true}}));
  while (auto cmd = c2->stream().next_command(200ms)) EXPECT_NE((*cmd)["op"], "path_state");
}

TEST_F(SessionTest, PendingOpensExpireAndTheNewestIsTakenFirst) {
  record_pending_open("/x/old/report.docx");
  age_session_for_tests(11s);
  EXPECT_FALSE(correlate("report.docx"));
  record_pending_open("/x/one/report.docx");
  record_pending_open("/x/two/report.docx");
  EXPECT_EQ(correlate("REPORT.docx"), "/x/two/report.docx");
  EXPECT_EQ(correlate("REPORT.docx"), "/x/one/report.docx");
  EXPECT_FALSE(correlate(""));
}

TEST_F(SessionTest, AScanOfAnotherWorkspaceIsAGuessNeverAPath) {
  const auto mine = data_.root() / "mine", other = data_.root() / "other";
  write_registry({{"m", mine}, {"o", other}});
  touch(mine / "notes.docx", 1000);
  touch(other / "notes.docx", 2000);  // newer, in a workspace the user did not open it from
  auto c = connector("n");
  c->hello({{"doc_title", "notes.docx"}, {"editor_type", "word"}});
  auto docs = docs_light_snapshot();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_FALSE(docs[0].path);
  EXPECT_EQ(docs[0].guessed_path, (other / "notes.docx").string());
  EXPECT_FALSE(doc_path_for("n"));
  EXPECT_FALSE(any_doc_path_known());
  // Focusing the document has no file to reopen the editors on.
  auto tp = doc_title_and_path("n");
  ASSERT_TRUE(tp);
  EXPECT_FALSE(tp->second);
  // The connector's own report replaces the guess.
  c->hello({{"doc_title", "notes.docx"}, {"doc_path", (mine / "notes.docx").string()}});
  EXPECT_EQ(doc_path_for("n"), (mine / "notes.docx").string());
  EXPECT_FALSE(docs_light_snapshot().at(0).guessed_path);
  EXPECT_EQ(docs_light_snapshot().at(0).workspace_id, "m");
}

TEST_F(SessionTest, ScanDepthAndSkippedFolders) {
  const auto root = data_.root() / "deep";
  fs::path at12 = root, at13 = root;
  for (int i = 0; i < 12; ++i) at12 /= "d";
  for (int i = 0; i < 13; ++i) at13 /= "e";
  touch(at12 / "twelve.docx", 1);
  touch(at13 / "thirteen.docx", 1);
  EXPECT_TRUE(scan_roots_for_title({root}, "twelve.docx"));
  EXPECT_FALSE(scan_roots_for_title({root}, "thirteen.docx"));
  for (std::string dir : {".git", "node_modules", "build", "target", "dist"}) {
    touch(root / dir / ("in-" + dir + ".docx"), 1);
    EXPECT_FALSE(scan_roots_for_title({root}, "in-" + dir + ".docx")) << dir;
  }
  touch(root / "Build/in-Build.docx", 1);
  EXPECT_TRUE(scan_roots_for_title({root}, "in-Build.docx"));
  fs::create_directories(root / "linked");
  fs::create_symlink(root / "Build", root / "linked/to-build");
  touch(root / "Build/only-here.docx", 1);
  EXPECT_EQ(scan_roots_for_title({root / "linked"}, "only-here.docx"), std::nullopt);
}

TEST_F(SessionTest, WorkspaceLookups) {
  write_registry({{"outer", "/ws"}, {"inner", "/ws/a"}, {"empty", ""}, {"bc", "/ws/bc"}});
  EXPECT_EQ(workspace_for_path("/ws/a/b.docx"), "inner");
  EXPECT_EQ(workspace_for_path("/ws/b.docx"), "outer");
  EXPECT_EQ(workspace_for_path("/ws/b/c.docx"), "outer");  // /ws/bc is not a parent of /ws/b
  EXPECT_FALSE(workspace_for_path("/elsewhere/x.docx"));
  EXPECT_FALSE(workspace_for_path("/ws"));
  EXPECT_EQ(relative_path_for("/ws"), "");
  EXPECT_EQ(relative_path_for("/ws/a/b/c.docx"), "b/c.docx");
  EXPECT_FALSE(relative_path_for("/w/x.docx"));
}

TEST_F(SessionTest, WindowTitles) {
  const std::string s = " \u2014 ONLYOFFICE";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Budget.xlsx" + s, "Budget.xlsx"},
      {"  Budget.xlsx" + s + "  ", "Budget.xlsx"},
      {"Budget.xlsx", std::nullopt},
      {s, std::nullopt},
      {"ONLYOFFICE", std::nullopt},
  };
  for (const auto& [title, expect] : cases) EXPECT_EQ(extract_window_basename(title), expect) << title;
  std::map<std::string, DocMeta> docs;
  docs["a"].title = "x.docx";
  EXPECT_EQ(find_retitle_candidate(docs, "X.docx", "y.docx"), "a");
  docs["b"].title = "X.DOCX";
  EXPECT_FALSE(find_retitle_candidate(docs, "x.docx", "y.docx"));
  docs.erase("b");
  docs["c"].title = "Y.docx";
  EXPECT_FALSE(find_retitle_candidate(docs, "x.docx", "y.docx"));
}

TEST_F(SessionTest, ARenameConfirmsOnlyTheProgramsOwnSaveAs) {
  const auto ws = data_.root() / "ws";
  write_registry({{"w", ws}});
  touch(ws / "Saved.docx", 1);
  touch(ws / "Other.docx", 1);
  const std::string s = " \u2014 ONLYOFFICE";
  auto c = connector("new");
  c->hello({{"doc_title", "Document1.docx"}});
  auto waiter = register_pending_save("new");
  EXPECT_TRUE(apply_renamed_doc("Document1.docx" + s, "Saved.docx" + s));
  EXPECT_EQ(waiter.wait(1s), (ws / "Saved.docx").string());
  EXPECT_EQ(doc_path_for("new"), (ws / "Saved.docx").string());
  // Without a save-as of ours a retitle finds only a guess.
  auto c2 = connector("plain");
  c2->hello({{"doc_title", "Draft.docx"}});
  EXPECT_TRUE(apply_renamed_doc("Draft.docx" + s, "Other.docx" + s));
  EXPECT_FALSE(doc_path_for("plain"));
  EXPECT_EQ(docs_light_snapshot().at(1).guessed_path, (ws / "Other.docx").string());
  // No file behind the new name: no rename; without the suffix: never a rename.
  EXPECT_FALSE(apply_renamed_doc("Other.docx" + s, "Missing.docx" + s));
  EXPECT_FALSE(apply_renamed_doc("Start page", "Other.docx" + s));
}

TEST_F(SessionTest, AReplacedSaveWaiterEndsAtOnce) {
  auto first = register_pending_save("d");
  auto second = register_pending_save("d");
  EXPECT_FALSE(first.wait(20s));  // returns at once: it was replaced
  resolve_pending_save("d", "/p");
  EXPECT_EQ(second.wait(1s), "/p");
}

TEST_F(SessionTest, TheWatchEmitsOnChangesOnly) {
  std::vector<VisibleWindow> windows{{11, "desktopeditors", "A.docx \u2014 ONLYOFFICE", false, WindowGeometry{0, 0, 10, 10}},
                                     {12, "Desktopeditors", "not office", true, std::nullopt},
                                     {13, "firefox", "web", false, std::nullopt}};
  std::mutex mu;
  set_window_source([&]() -> Result<std::vector<VisibleWindow>> {
    std::lock_guard lock(mu);
    return windows;
  });
  std::string previous;
  std::map<std::uint64_t, std::string> titles;
  EXPECT_FALSE(watch_cycle(app_, previous, titles));  // the first cycle never emits
  EXPECT_FALSE(watch_cycle(app_, previous, titles));
  {
    std::lock_guard lock(mu);
    windows[0].geometry = WindowGeometry{50, 50, 300, 300};
  }
  EXPECT_FALSE(watch_cycle(app_, previous, titles));  // moving a window is no change
  {
    std::lock_guard lock(mu);
    windows[0].is_focused = true;
  }
  EXPECT_TRUE(watch_cycle(app_, previous, titles));
  auto snap = events(kSessionEvent).back();
  ASSERT_EQ(snap["windows"].size(), 1u);  // application names are compared exactly
  EXPECT_EQ(snap["windows"][0]["id"], 11);
  EXPECT_EQ(snap["windows"][0]["geometry"]["width"], 300);
  EXPECT_TRUE(snap["alive"]);
  auto c = connector(std::nullopt);
  EXPECT_TRUE(watch_cycle(app_, previous, titles));  // the stream count changed
  set_window_source(nullptr);
  EXPECT_TRUE(oo_windows().empty());
}

TEST_F(SessionTest, SnapshotsPruneDocumentsWithoutStreams) {
  auto a = connector("a");
  auto b = connector("a");  // two streams of one document: two entries
  auto n = connector(std::nullopt);
  a->hello({{"doc_title", "A.docx"}});
  auto snap = snapshot_blocking();
  ASSERT_EQ(snap.docs.size(), 2u);
  EXPECT_LE(snap.docs[0].last_seen_ms, snap.docs[1].last_seen_ms);
  a->stream().close();
  b->stream().close();
  ASSERT_TRUE(eventually([] { return state().stream_count() == 1; }));
  EXPECT_TRUE(docs_light_snapshot().empty());
  auto full = snapshot_blocking();
  EXPECT_TRUE(full.docs.empty());
  EXPECT_FALSE(full.alive);
  EXPECT_TRUE(known_doc_ids().empty());
}

// The connector greets first and opens its stream after the answer: the facts of that hello
// outlive the snapshots taken before the stream is counted, the stream is told the path the hello
// resolved, and a hello whose stream never comes is forgotten after a while.
TEST_F(SessionTest, AHelloAheadOfItsStreamKeepsItsFacts) {
  const auto ws = data_.root() / "w";
  write_registry({{"wa", ws}});
  touch(ws / "Plan.docx", 1000);
  record_pending_open((ws / "Plan.docx").string());
  const auto greeted = request(port_, "POST", "/qm-bridge/hello", {{"X-QM-Bridge-Token", token_}},
                               json{{"doc_id", "early"}, {"doc_title", "Plan.docx"}, {"editor_type", "word"}}.dump());
  ASSERT_EQ(greeted.status, 200);
  (void)snapshot_blocking();
  EXPECT_EQ(doc_display_title("early"), "Plan.docx");
  auto c = connector("early");
  const auto docs = snapshot_blocking().docs;
  auto it = std::find_if(docs.begin(), docs.end(), [](const OpenDoc& d) { return d.doc_id == "early"; });
  ASSERT_NE(it, docs.end());
  EXPECT_EQ(it->title, "Plan.docx");
  EXPECT_EQ(it->editor_type, "word");
  EXPECT_EQ(it->path, (ws / "Plan.docx").string());
  EXPECT_EQ(it->workspace_id, "wa");
  std::optional<json> note;
  while (auto cmd = c->stream().next_command(200ms)) {
    if ((*cmd)["op"] == "path_state") note = cmd;
  }
  ASSERT_TRUE(note);
  EXPECT_EQ((*note)["params"], (json{{"known", true}}));
  // A hello whose stream never connects: kept for a while, then pruned like any other.
  ASSERT_EQ(request(port_, "POST", "/qm-bridge/hello", {{"X-QM-Bridge-Token", token_}},
                    json{{"doc_id", "lost"}, {"doc_title", "Lost.docx"}}.dump()).status, 200);
  (void)snapshot_blocking();
  EXPECT_TRUE(known_doc_ids().contains("lost"));
  age_session_for_tests(11s);
  (void)snapshot_blocking();
  EXPECT_FALSE(known_doc_ids().contains("lost"));
  EXPECT_TRUE(known_doc_ids().contains("early"));
}

TEST_F(SessionTest, DefaultDocumentFollowsARecentLaunch) {
  auto first = connector("first");
  std::this_thread::sleep_for(5ms);
  auto second = connector("second");
  EXPECT_EQ(default_doc_id(), "first");
  note_launch_tool_ran();
  age_session_for_tests(59s);
  EXPECT_EQ(default_doc_id(), "second");
  age_session_for_tests(2s);
  EXPECT_EQ(default_doc_id(), "first");
}

TEST_F(SessionTest, WaitingForANewDocument) {
  EXPECT_FALSE(wait_for_new_doc({}, 0ms));
  auto known = known_doc_ids();
  std::thread later([&] {
    std::this_thread::sleep_for(300ms);
    auto c = std::make_unique<ScriptedConnector>(port_, token_, "fresh");
    c->hello({{"doc_title", "Book1.xlsx"}});
    std::this_thread::sleep_for(1500ms);
  });
  auto got = wait_for_new_doc(known, 20s);
  later.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, "fresh");
}

}  // namespace
}  // namespace quillmere::office_bridge::testing
