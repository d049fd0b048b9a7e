// The window records' JSON, the path read from a title, the file manager's folder, the house-app
// mark and the fingerprint that change detection compares; and the helper runner's limits.
#include <gtest/gtest.h>

#include <chrono>

#include "window_tracker/helper_run.h"
#include "window_tracker/records.h"

namespace quillmere::window_tracker {
namespace {

TEST(HouseAppTitle, OnlyTheEditorPrefixCounts) {
  struct Case {
    const char* title;
    bool house;
  };
  // The prefix is compared exactly, case included, while what follows it is free: the file name in
  // the second row changes nothing.
  const Case cases[] = {
      {"Quillmere \u2014 ThimraEditor", true},
      {"Quillmere \u2014 ThimraEditor \u2014 main.cpp", true},
      {"quillmere \u2014 ThimraEditor", false},
      {"Quillmere \u2014 Settings", false},
      {"Quillmere - ThimraEditor", false},  // a hyphen, not the em dash
      {"Quillmere", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_house_app_title(c.title), c.house) << c.title;
}

TEST(InferPathFromTitle, FirstHomeOrRootWordWithTrailingPunctuationCut) {
  struct Case {
    const char* title;
    std::optional<std::string> path;
  };
  // The title is split at blanks and the first word that starts with /home/ or /root/ is taken.
  // Punctuation is then cut from its end but a slash stays, so "/root/." gives "/root/". A word
  // that opens with a bracket does not count, and the search goes on to the next.
  const Case cases[] = {
      {"Editing /home/ana/a.txt - gedit", "/home/ana/a.txt"},
      {"/home/ana/notes.md, saved", "/home/ana/notes.md"},
      {"Open /srv/x", std::nullopt},
      {"/root/.", "/root/"},
      {"(/home/ana/src)", std::nullopt},  // begins with '('
      {"(/home/ana/src) then /home/ana/b", "/home/ana/b"},
      {"in /home/ana/src/", "/home/ana/src/"},
      {"/home/ana/My Docs/a", "/home/ana/My"},  // cut at the first blank
      {"/home/ana/caf\u00e9!", "/home/ana/caf\u00e9"},  // Unicode letters are kept
      {"/home/ana/x\u2014", "/home/ana/x"},
      {"/home", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(infer_path_from_title(c.title), c.path) << c.title;
}

TEST(FolderFromOpenTabs, FirstTabWithoutTrailingSlashes) {
  struct Case {
    const char* output;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {"(<['file:///home/ana/Docs/']>,)\n", "/home/ana/Docs"},
      {"(<['file:///home/ana/A', 'file:///home/ana/B']>,)\n", "/home/ana/A"},
      {"(<@as []>,)\n", std::nullopt},
      {"(<['file:///']>,)\n", std::nullopt},
      {"(<['file:///home/ana/50%25']>,)\n", "/home/ana/50%25"},  // not decoded
      {"file:///home/ana", "/home/ana"},  // to the end when no quote follows
      {"(<['file://host/x']>,)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_from_open_tabs(c.output), c.folder) << c.output;
}

TEST(Records, EveryOptionalKeyIsWrittenAsNull) {
  const VisibleWindow bare{.id = 7, .app_name = "xterm", .title = "t"};
  const auto json = to_json(bare);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  // The vector compares the order as well: keys must come out as they were written, whereas
  // nlohmann's plain json would sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "app_name", "title", "inferred_path", "is_focused", "is_house_app",
                                            "monitor", "geometry"}));
  EXPECT_TRUE(json["inferred_path"].is_null());
  EXPECT_TRUE(json["monitor"].is_null());
  EXPECT_TRUE(json["geometry"].is_null());

  const ActiveWindow active{.app_name = "gedit", .title = "x", .inferred_path = "/home/a"};
  EXPECT_EQ(to_json(active).dump(), R"({"app_name":"gedit","title":"x","inferred_path":"/home/a"})");
  EXPECT_EQ(to_json(std::vector<VisibleWindow>{}).dump(), "[]");
}

TEST(GeometryPayload, NullOrSortedObject) {
  EXPECT_TRUE(geometry_payload(std::nullopt).is_null());
  // A negative position is kept as it is.
  EXPECT_EQ(geometry_payload(WindowGeometry{-5, 10, 300, 200}).dump(), R"({"height":200,"width":300,"x":-5,"y":10})");
}

TEST(Fingerprint, ComparesIdFocusTitleAndGeometryOnly) {
  const VisibleWindow a{.id = 1, .app_name = "a", .title = "One", .is_focused = true,
                        .geometry = WindowGeometry{1, 2, 3, 4}};
  const VisibleWindow b{.id = 2, .app_name = "b", .title = "Two"};
  EXPECT_EQ(visible_windows_fingerprint({}), "");
  // Each window gives id|focus|title|geometry, and ";" joins them. Window b has no geometry, so
  // its last field is empty but the bar before it stays.
  EXPECT_EQ(visible_windows_fingerprint({a, b}), "1|true|One|1,2,3,4;2|false|Two|");

  auto renamed_app = a;
  // Four fields that the fingerprint leaves out are changed together, and the result must stay the
  // same.
  renamed_app.app_name = "other";
  renamed_app.monitor = "DP-1";
  renamed_app.inferred_path = "/home/x";
  renamed_app.is_house_app = true;
  EXPECT_EQ(visible_windows_fingerprint({renamed_app}), visible_windows_fingerprint({a}));

  auto moved = a;
  moved.geometry->x = 9;
  auto retitled = a;
  retitled.title = "One*";
  auto unfocused = a;
  unfocused.is_focused = false;
  // Here the changes are tried one at a time, so each has to alter the fingerprint by itself.
  for (const auto& changed : {moved, retitled, unfocused})
    EXPECT_NE(visible_windows_fingerprint({changed}), visible_windows_fingerprint({a}));
  // The order of the windows counts too, so a mere reordering is seen as a change.
  EXPECT_NE(visible_windows_fingerprint({b, a}), visible_windows_fingerprint({a, b}));
}

TEST(HelperRun, AnswersAndRefusesInWords) {
  // An exit code other than zero is still an answer: the call succeeds and hands over both the
  // output and the code.
  auto echo = run_helper("sh", {"-c", "printf hello; exit 3"});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(echo->out, "hello");
  EXPECT_EQ(echo->exit_code, 3);

  auto missing = run_helper("qm-no-such-helper-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "qm-no-such-helper-program is not installed");

  // The helper's child keeps the pipe open: the time-out still ends the call.
  const auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe, so reading until the pipe closes would take 30
  // s even if the shell itself were gone.
  auto hung = run_helper("sh", {"-c", "sleep 30 & sleep 30"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "sh did not answer within 200 ms");
  // Generous for a slow machine, yet below the 30 s of the sleeping children, so passing shows
  // that the call did not wait for them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // `yes` prints without end. The 4096-byte cap has to stop it well before the 10 s are over, and
  // the wording of the error tells which of the two limits was hit.
  auto chatty = run_helper("sh", {"-c", "yes"}, std::chrono::seconds(10), 4096);
  ASSERT_FALSE(chatty);
  EXPECT_EQ(chatty.error(), "sh printed more than 4096 bytes");
}

}  // namespace
}  // namespace quillmere::window_tracker
