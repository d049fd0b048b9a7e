/*
 * Runs the directory listing command, the path check beneath it and the creation of an agent's
 * fixed folders against real files on disk. Commands go through the fixture's ok() and error(),
 * which give back the result or the refusal text, while verify_under_quillmere and the folder
 * functions are called directly. The tests build their own entries beneath the fixture's data
 * folder, often with links leading out of it, then compare exact order, fields or messages. Where
 * a command must be refused, they also check that the disk is unchanged and that changes() holds
 * no announcement.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "explorer_fixture.h"
#include "file_explorer/confine.h"
#include "layout/canonical_path.h"

namespace quillmere::file_explorer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Folds both outcomes into one string, so a path that is wrongly accepted fails the comparison and
// prints where it led, instead of asking a successful result for its error.
std::string refusal(const Result<fs::path>& r) { return r ? std::string("accepted: ") + r->string() : r.error(); }

// Keeps the order of the listing, so that ElementsAre on the result tests the sorting as well as
// the contents.
std::vector<std::string> names(const nlohmann::json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST_F(ExplorerTest, ListsFoldersFirstByLowerCasedNameWithOwnMetadata) {
  const fs::path dir = files() / "mix";
  fs::create_directories(dir / "Zed");
  fs::create_directories(dir / "apple");
  fs::create_directories(dir / "x.d");
  touch(dir / "b.txt", "bb");
  touch(dir / "C.md");
  touch(dir / "a.txt");
  touch(dir / "Photo.JPG");
  touch(dir / "Makefile");
  touch(dir / "report.");
  touch(dir / ".bashrc");
  touch(dir / "Éclair.txt");
  fs::create_symlink(outside_, dir / "out-link");
  const Json listing = ok("file_explorer_list_directory", {{"path", p(dir)}, {"options", Json::object()}});
  // Folders come first, then everything else, each group compared in lower case: "zed" follows
  // "x.d", whereas raw bytes would put "Zed" ahead of "apple". "Éclair.txt" ends the list because
  // its first UTF-8 byte, 0xC3, is above every ASCII letter. The link sorts among the files
  // although it points to a folder, and .bashrc is left out as hidden.
  EXPECT_THAT(names(listing), ElementsAre("apple", "x.d", "Zed", "a.txt", "b.txt", "C.md", "Makefile", "out-link",
                                          "Photo.JPG", "report.", "Éclair.txt"));
  std::map<std::string, Json> by_name;
  for (const auto& e : listing) by_name[e["name"]] = e;
  struct Case {
    const char* name;
    const char* ext;
    const char* kind;
  };
  // The extension is lower-cased and is empty, not absent, when there is none. A trailing dot
  // gives none, and a folder never gets one from its name, as x.d shows.
  for (const Case& c : {Case{"Photo.JPG", "jpg", "file"}, Case{"Makefile", "", "file"}, Case{"report.", "", "file"},
                        Case{"x.d", "", "folder"}, Case{"Éclair.txt", "txt", "file"},
                        // A link is the link itself, whatever it points to.
                        Case{"out-link", "", "file"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(by_name[c.name]["ext"], c.ext);
    EXPECT_EQ(by_name[c.name]["kind"], c.kind);
    EXPECT_EQ(by_name[c.name]["path"], p(dir / c.name));
  }
  EXPECT_EQ(by_name["b.txt"]["size"], 2);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "b.txt").c_str(), &st), 0);
  // Times are whole seconds; the fraction that stat also reports is dropped.
  EXPECT_EQ(by_name["b.txt"]["mtime"], st.st_mtim.tv_sec);
  // The size of a symbolic link is the length of the path stored in it, so this fails if the
  // listing follows the link and reports the folder's size.
  EXPECT_EQ(by_name["out-link"]["size"], p(outside_).size());
  // is_canonical is only written when true.
  EXPECT_FALSE(by_name["a.txt"].contains("is_canonical"));

  // An option key that is not known is ignored, not refused. Showing hidden entries must add
  // exactly one name here, taking the list from 11 to 12.
  const Json hidden = ok("file_explorer_list_directory",
                         {{"path", p(dir)}, {"options", {{"include_hidden", true}, {"unknown", 1}}}});
  const auto all = names(hidden);
  EXPECT_EQ(all.size(), names(listing).size() + 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), ".bashrc"), 1);
}

TEST_F(ExplorerTest, MarksCanonicalEntriesOnlyWhenAsked) {
  const Json listing = ok("file_explorer_list_directory",
                          {{"path", p(agent_)}, {"options", {{"include_hidden", true}}}});
  std::map<std::string, bool> marked;
  // The key is missing on ordinary entries, so it has to be read with a default.
  for (const auto& e : listing) marked[e["name"]] = e.value("is_canonical", false);
  // Looking up a name that was not listed inserts false, so a missing folder fails here just like
  // an unmarked one.
  for (const char* name : {"IDENTITY", "References", "PERMISSIONS", "Files", ".meta", ".scratch"}) {
    EXPECT_TRUE(marked[name]) << name;
  }
  const Json received = ok("file_explorer_list_directory", {{"path", p(files())}, {"options", Json::object()}});
  EXPECT_THAT(names(received), ElementsAre("Generated", "Quarantine", "Received"));
  for (const auto& e : received) EXPECT_EQ(e["is_canonical"], true) << e.dump();

  // The mark is on unless it is turned off: the two listings above never mention the option and
  // still carry it.
  const Json unmarked = ok("file_explorer_list_directory",
                           {{"path", p(agent_)}, {"options", {{"include_canonical_flag", false}}}});
  for (const auto& e : unmarked) EXPECT_FALSE(e.contains("is_canonical")) << e.dump();
}

TEST_F(ExplorerTest, TheFoldersTheExplorerCreatesAreTheOnesTheCanonicalTestProtects) {
  for (std::string_view sub : {"Files", "Files/Received", "Files/Generated", "Files/Quarantine"}) {
    EXPECT_TRUE(layout::is_canonical_path(agent_ / sub)) << sub;
  }
  touch(files() / "Received" / "letter.txt");
  // The protection belongs to the fixed folder and does not spread to a file inside it.
  EXPECT_FALSE(layout::is_canonical_path(files() / "Received" / "letter.txt"));
  // The templates folder is no agent: a Files folder there is the user's.
  fs::create_directories(data() / "agents" / "templates" / "Files");
  EXPECT_FALSE(layout::is_canonical_path(data() / "agents" / "templates" / "Files"));
}

TEST_F(ExplorerTest, ListingOfNothingOrAFileIsEmpty) {
  touch(files() / "one.txt");
  // A missing name in an existing folder gives an empty array, not an error, so a caller cannot
  // tell it from an empty folder.
  for (const fs::path& path : {files() / "missing", files() / "one.txt"}) {
    EXPECT_EQ(ok("file_explorer_list_directory", {{"path", p(path)}, {"options", Json::object()}}), Json::array());
  }
  // Shows that the empty answers above come from the paths and not from a listing that finds
  // nothing anywhere.
  EXPECT_FALSE(ok("file_explorer_list_directory", {{"path", p(data())}, {"options", Json::object()}}).empty());
}

TEST_F(ExplorerTest, ListingArgumentsAreChecked) {
  EXPECT_THAT(error("file_explorer_list_directory", {{"path", p(files())}}), HasSubstr("options"));
  EXPECT_THAT(error("file_explorer_list_directory",
                    {{"path", p(files())}, {"options", {{"include_hidden", "yes"}}}}),
              HasSubstr("invalid type"));
  EXPECT_EQ(error("file_explorer_list_directory", {{"path", ""}, {"options", Json::object()}}), "Invalid path.");
  // A bare relative name fails the check on its parent, unlike files() / "missing", whose parent
  // exists and which lists as empty.
  EXPECT_EQ(error("file_explorer_list_directory", {{"path", "no-such-name-here"}, {"options", Json::object()}}),
            "Parent directory does not exist.");
}

// Paths that lead out of the data directory, however they are spelled or planted.
TEST_F(ExplorerTest, ConfinementRefusesEveryWayOut) {
  // Shares every character of the data folder's path and adds a "2", so a plain string prefix test
  // would accept it. The comparison has to respect whole path components.
  const fs::path sibling = data().parent_path() / (data().filename().string() + "2");
  fs::create_directories(sibling);
  fs::create_symlink(outside_, files() / "to-outside");
  fs::create_symlink(outside_ / "keep.txt", files() / "file-outside");
  struct Case {
    const char* what;
    fs::path path;
  };
  // Some of these paths do not exist, such as new.txt below the link, so the check has to resolve
  // the parent folder and cannot rely on resolving the full path.
  for (const Case& c : {Case{"outside", outside_}, Case{"sibling with the same prefix", sibling},
                        Case{"link to a folder outside", files() / "to-outside"},
                        Case{"through a link", files() / "to-outside" / "keep.txt"},
                        Case{"a new name below a link", files() / "to-outside" / "new.txt"},
                        Case{"link to a file outside", files() / "file-outside"},
                        Case{"dot-dot", files() / ".." / ".." / ".." / ".." / ".." / "outside"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(verify_under_quillmere(c.path)), "Path escapes QuillmereData directory.");
  }
  // The data folder itself counts as inside, and so does a name not yet created, as long as its
  // parent exists.
  EXPECT_EQ(*verify_under_quillmere(data()), data());
  EXPECT_EQ(*verify_under_quillmere(files() / "not-yet"), files() / "not-yet");
  // Collapsing the text would turn this into files() and accept it. It is refused because x does
  // not exist, which shows that ".." is not simply cancelled against the name before it.
  EXPECT_EQ(refusal(verify_under_quillmere(files() / "x" / "..")), "Parent directory does not exist.");
}

// A link planted at each component of an agent's path, each leading to the real folder moved out
// of the data directory: every command refuses, and what lies out there is untouched.
TEST_F(ExplorerTest, ALinkAtAnyComponentLeadsNowhere) {
  touch(files() / "Received" / "keep.txt", "mine");
  const fs::path deep = files() / "Received";
  const std::vector<fs::path> components = {data() / "agents", agent_, files(), deep};
  // One component is replaced at a time, from the outermost inwards, and put back before the next,
  // so each refusal is due to that single link.
  for (size_t i = 0; i < components.size(); ++i) {
    const fs::path planted = components[i];
    SCOPED_TRACE(planted.string());
    const fs::path moved = env_.root() / ("moved-" + std::to_string(i));
    fs::rename(planted, moved);
    fs::create_symlink(moved, planted);
    const std::string escapes = "Path escapes QuillmereData directory.";
    EXPECT_EQ(error("file_explorer_list_directory", {{"path", p(deep)}, {"options", Json::object()}}), escapes);
    // The list of paths is empty, so the refusal can only come from the destination, which is
    // checked even when there is nothing to copy.
    EXPECT_EQ(error("file_explorer_copy_files", {{"paths", Json::array()}, {"destination", p(deep)}}), escapes);
    EXPECT_EQ(error("file_explorer_move_files", {{"paths", {p(deep / "keep.txt")}}, {"destination", p(data())}}),
              escapes);
    EXPECT_EQ(error("file_explorer_rename_file", {{"path", p(deep / "keep.txt")}, {"newName", "gone.txt"}}), escapes);
    EXPECT_EQ(error("file_explorer_delete_files", {{"paths", {p(deep / "keep.txt")}}}), escapes);
    // canonical() follows the planted link on purpose, to read the real file in its moved place.
    EXPECT_EQ(quillmere::testing::read_file(fs::canonical(deep) / "keep.txt"), "mine");
    // The link must go first: a folder cannot be renamed onto an existing link. remove() takes the
    // link and leaves the folder behind it alone.
    fs::remove(planted);
    fs::rename(moved, planted);
  }
  EXPECT_TRUE(changes().empty());
}

TEST_F(ExplorerTest, CanonicalFoldersAreCreatedOnceAndAFileInTheWayStopsThem) {
  EXPECT_TRUE(fs::is_directory(agent_ / ".meta" / "wizard_pool" / "GarmentSources"));
  // The folders exist already, so this second run must succeed without complaint.
  EXPECT_TRUE(ensure_agent_canonical(agent_));

  const fs::path blocked = data() / "agents" / "blocked";
  touch(blocked / "Files", "a file");
  const auto st = ensure_agent_canonical(blocked);
  ASSERT_FALSE(st);
  // The message names the full folder that was wanted, not the file "Files" that blocks it.
  EXPECT_THAT(st.error(), HasSubstr("Cannot create \"" + p(blocked / "Files" / "Received") + "\": "));
  // One blocked branch does not cost the agent its folders elsewhere, even though the call as a
  // whole reports failure.
  for (const char* made : {"IDENTITY", "References", "PERMISSIONS", ".meta", ".scratch", "References/Voice/Style"})
    EXPECT_TRUE(fs::is_directory(blocked / made)) << made;
  EXPECT_TRUE(fs::is_regular_file(blocked / "Files"));
  EXPECT_FALSE(fs::exists(blocked / "Files" / "Generated"));
}

TEST_F(ExplorerTest, EveryAgentButTemplatesAndLinksGetsItsFolders) {
  fs::create_directories(data() / "agents" / "templates");
  // Only the exact name "templates" is skipped; "_template" is treated as an agent and gets its
  // folders.
  fs::create_directories(data() / "agents" / "_template");
  fs::create_directories(data() / "agents" / "bo");
  fs::create_directories(env_.root() / "elsewhere");
  // If links were followed, the fixed folders would be created outside the data folder; the check
  // that "elsewhere" stays empty catches that.
  fs::create_symlink(env_.root() / "elsewhere", data() / "agents" / "linked");
  touch(data() / "agents" / "notes.txt");
  ASSERT_TRUE(ensure_canonical_folders());
  EXPECT_TRUE(fs::is_directory(data() / "agents" / "bo" / "Files" / "Quarantine"));
  EXPECT_TRUE(fs::is_directory(data() / "agents" / "_template" / "IDENTITY"));
  EXPECT_TRUE(fs::is_empty(data() / "agents" / "templates"));
  EXPECT_TRUE(fs::is_empty(env_.root() / "elsewhere"));

  // A data folder without an agents folder is a success with nothing to do, and the agents folder
  // is not created on the way.
  const fs::path bare = env_.root() / "bare";
  fs::create_directories(bare);
  EXPECT_TRUE(ensure_agent_canonical_folders(layout::DataDir::adopt(bare)));
  EXPECT_TRUE(fs::is_empty(bare));
}

}  // namespace
}  // namespace quillmere::file_explorer
