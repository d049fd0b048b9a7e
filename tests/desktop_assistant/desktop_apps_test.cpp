// The application catalogue from real desktop entry files in a test folder (XDG_DATA_HOME and
// XDG_DATA_DIRS pointed at it): which entries count, which folder wins, the Exec line's field
// codes and quoting, the ranking, and the icon look-up.
#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "desktop_assistant/commands.h"
#include "desktop_assistant/desktop_apps.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using nlohmann::json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

// Follows an application from its desktop entry text to the point where it can be listed, found
// and started. parse_desktop_entry decides whether a text counts, exec_argv turns its Exec line
// and the files to open into an argument list, load_catalog merges the folders, and
// rank_app_matches orders the hits for a query. The first tests work on strings alone; the
// Catalogue tests write real files and must point the XDG variables at them before loading. The
// icon look-up reads below the test's home folder, and its command keeps answers for the life of
// the process.
TEST(DesktopEntry, WhatMakesAnEntry) {
  struct Case {
    const char* text;
    bool listed;
  };
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nName=A\nExec=a\n", true},
      {"[Desktop Entry]\nName=A\nExec=a\n", true},  // no Type counts as an application
      {"[Desktop Entry]\nType=Link\nName=A\nExec=a\n", false},
      {"[Desktop Entry]\nName=A\nExec=a\nNoDisplay=true\n", false},
      {"[Desktop Entry]\nName=A\nExec=a\nNoDisplay=True\n", true},  // values are case-sensitive
      {"[Desktop Entry]\nName=A\nExec=a\nHidden=true\n", false},
      {"[Desktop Entry]\nName=A\nExec=\n", false},
      {"[Desktop Entry]\nName=A\n", false},
      {"Exec=a\n[Desktop Entry]\nName=A\n", false},  // lines before the first header are ignored
      {"[Desktop Entry]\nName=A\n[Desktop Action new]\nExec=a\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_desktop_entry(c.text).has_value(), c.listed) << c.text;

  // One text carries many rules: CRLF line ends, a comment line, a translated Name that is passed
  // over, blanks trimmed around key and value, and a second Name that loses to the first, which
  // leaves "Editor".
  auto app = parse_desktop_entry(
      "# c\r\n[Desktop Entry]\r\nName[fr]=Éditeur\r\nName = Editor \r\nName=Second\r\nExec=ed %U\r\n"
      "Terminal=True\r\nMimeType=text/plain;;text/x-c;\r\nCategories=\r\nComment=\r\nIcon=ed\r\n");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->name, "Editor");
  EXPECT_EQ(app->exec, "ed %U");
  // "True" is not the exact word "true", so the flag stays off, as with NoDisplay above.
  EXPECT_FALSE(app->terminal);
  EXPECT_EQ(app->mime_types, (std::vector<std::string>{"text/plain", "text/x-c"}));
  // An empty list key gives an empty list, while an empty Comment counts as absent. The doubled
  // semicolon in MimeType likewise adds no empty item.
  EXPECT_EQ(app->categories, std::vector<std::string>{});
  EXPECT_EQ(app->comment, std::nullopt);
  EXPECT_EQ(app->icon, "ed");
}

TEST(DesktopEntry, FieldCodesAndProgramName) {
  // In the second line %f goes, %% becomes one percent sign, the lone % at the end stays, and runs
  // of blanks shrink to one. An unknown code such as %z is left as it is.
  const std::pair<const char*, const char*> strip[] = {
      {"/usr/bin/app --new-window %U", "/usr/bin/app --new-window"},
      {"app %f  --x  %% 50%", "app --x % 50%"},
      {"app %z", "app %z"},
      {"%U", ""},
  };
  for (const auto& [in, out] : strip) EXPECT_EQ(strip_field_codes(in), out) << in;
  EXPECT_EQ(exec_basename("/opt/app/bin/tool %f"), "tool");
  // The first word is taken as it stands; env is not looked through to the program it starts.
  EXPECT_EQ(exec_basename("env VAR=1 tool"), "env");
}

TEST(DesktopEntry, ExecLineQuotingAndFiles) {
  DesktopApp app{.id = "x", .name = "X App", .exec = "", .icon = "xicon"};
  struct Case {
    const char* exec;
    std::vector<std::string> files;
    std::vector<std::string> argv;
  };
  // %f takes the first file and drops the rest, while %F takes them all. %u makes a file URL of
  // the UTF-8 bytes, so a blank becomes %20 and é becomes %C3%A9. Inside quotes a backslash gives
  // the next character literally, so \$HOME stays as text. %i becomes two arguments, and %c puts
  // "X App" inside its own argument without splitting it at the blank.
  const Case cases[] = {
      {"app --open %f", {"/tmp/a b.txt"}, {"app", "--open", "/tmp/a b.txt"}},
      {"app %F", {"/a", "/b"}, {"app", "/a", "/b"}},
      {"app %f", {"/a", "/b"}, {"app", "/a"}},
      {"app %u", {"/tmp/a b é.txt"}, {"app", "file:///tmp/a%20b%20%C3%A9.txt"}},
      {"app", {"/tmp/a;rm -rf ~"}, {"app", "/tmp/a;rm -rf ~"}},  // appended whole, never read by a shell
      {R"("/opt/My App/run" "--title=\"x\" \$HOME" 100%%)", {}, {"/opt/My App/run", R"(--title="x" $HOME)", "100%"}},
      {"app %i --name=%c %k", {}, {"app", "--icon", "xicon", "--name=X App"}},
  };
  for (const Case& c : cases) {
    app.exec = c.exec;
    auto argv = exec_argv(app, c.files);
    ASSERT_TRUE(argv) << c.exec << ": " << argv.error();
    EXPECT_EQ(*argv, c.argv) << c.exec;
  }
  app.exec = "\"unclosed arg";
  EXPECT_EQ(exec_argv(app, {}).error(), "App x has an Exec line with an unclosed quote.");
  // With the field code taken away no program is left. The file must not move up into its place
  // and be run, so the line is refused although a file was given.
  app.exec = "%U";
  EXPECT_EQ(exec_argv(app, {"/a"}).error(), "App x has an empty Exec line.");
}

// Sets up two share folders, one for the user and one for the system, that can hold entries under
// the same id. Tests write entries first and then set the environment.
class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home_ = dir_.root() / "data-home";
    system_ = dir_.root() / "system";
    fs::create_directories(data_home_ / "applications");
    fs::create_directories(system_ / "applications");
  }
  // Writes the group header itself, so the body holds keys alone and the id becomes the file's
  // name.
  void entry(const fs::path& share, const std::string& id, const std::string& body) {
    write_file(share / "applications" / (id + ".desktop"), "[Desktop Entry]\n" + body);
  }
  quillmere::testing::TempDataDir dir_;
  fs::path data_home_, system_;
  // Empty until point_env fills them, so a test can set the variables in its own way. Declared
  // after dir_, they are destroyed before it and put the environment back first.
  std::optional<ScopedEnv> data_home_env_, data_dirs_env_;
  void point_env() {
    data_home_env_.emplace("XDG_DATA_HOME", data_home_.string());
    // The blank parts before and after the system folder must add nothing to the catalogue.
    data_dirs_env_.emplace("XDG_DATA_DIRS", ":" + system_.string() + "::");
  }
};

TEST_F(Catalogue, TheDataHomeWinsAndHiddenCopiesDoNotMaskTheSystemOne) {
  entry(data_home_, "org.ex.Edit", "Name=My Edit\nExec=myedit\n");
  entry(system_, "org.ex.Edit", "Name=Edit\nExec=edit\n");
  entry(data_home_, "org.ex.Mail", "Name=Mail\nExec=mail\nHidden=true\n");
  entry(system_, "org.ex.Mail", "Name=Mail\nExec=mail\n");
  entry(system_, "zeta", "Exec=z\n");
  entry(system_, "Alpha", "Name=alpha\nExec=a\nIcon=alpha\nComment=First\n");
  // Neither this file nor the next may be listed: one lacks the .desktop ending, the other lies in
  // a subfolder.
  write_file(system_ / "applications/notes.txt", "[Desktop Entry]\nName=N\nExec=n\n");
  write_file(system_ / "applications/sub/deep.desktop", "[Desktop Entry]\nName=Deep\nExec=d\n");
  point_env();
  const auto apps = load_catalog();
  std::vector<std::string> ids;
  for (const auto& a : apps) ids.push_back(a.id);
  // The order follows the names without regard to case: alpha, Mail, My Edit, zeta. Sorting by id
  // would put org.ex.Edit before org.ex.Mail, and a case-sensitive sort would put alpha after My
  // Edit.
  EXPECT_EQ(ids, (std::vector<std::string>{"Alpha", "org.ex.Mail", "org.ex.Edit", "zeta"}));
  EXPECT_EQ(apps[2].exec, "myedit");
  // An entry without a Name is shown under its id.
  EXPECT_EQ(apps[3].name, "zeta");

  const json shown = desktop_app_catalog();
  EXPECT_EQ(shown["apps"][0], (json{{"app_id", "Alpha"}, {"name", "alpha"}, {"icon", "alpha"}, {"comment", "First"}}));
  EXPECT_EQ(shown["apps"][3]["icon"], nullptr);

  // Blanks around the id are trimmed and the .desktop ending is taken off as often as it occurs.
  EXPECT_EQ(load_desktop_app_by_id(" org.ex.Edit.desktop.desktop ")->exec, "myedit");
  EXPECT_EQ(load_desktop_app_by_id("org.ex.Mail")->id, "org.ex.Mail");  // the hidden copy is passed over
  // sub/deep.desktop exists, yet an id with a slash finds nothing, in line with the catalogue,
  // which does not list it either.
  EXPECT_EQ(load_desktop_app_by_id("sub/deep"), std::nullopt);
  EXPECT_EQ(load_desktop_app_by_id("../system/applications/zeta"), std::nullopt);
}

TEST_F(Catalogue, EmptyDataDirsLeavesOnlyTheDataHome) {
  entry(system_, "sys", "Name=Sys\nExec=s\n");
  ScopedEnv home("XDG_DATA_HOME", data_home_.string());
  // A variable that is set but empty means no system folders at all; no standard folder is put in
  // its place.
  ScopedEnv dirs("XDG_DATA_DIRS", "");
  EXPECT_EQ(app_dirs(), std::vector<fs::path>{data_home_ / "applications"});
  EXPECT_TRUE(load_catalog().empty());
}

TEST(Ranking, ExactPrefixSubstring) {
  std::vector<DesktopApp> apps{{.id = "org.cal", .name = "My Calendar"},
                               {.id = "calendar", .name = "Planner"},
                               {.id = "b", .name = "Calendar Pro"},
                               {.id = "a", .name = "Calendar Lite"},
                               {.id = "c", .name = "Notes"}};
  std::vector<std::string> ids;
  for (const DesktopApp* a : rank_app_matches(apps, "  CALENDAR ")) ids.push_back(a->id);
  // The query becomes "calendar". The app with that very id comes first although its name is
  // Planner, then the names that start with it in name order, Lite before Pro, and last My
  // Calendar, which only contains it.
  EXPECT_EQ(ids, (std::vector<std::string>{"calendar", "a", "b", "org.cal"}));
  // An empty text is contained in any name, so a blank query needs its own rule or it would match
  // all apps.
  EXPECT_TRUE(rank_app_matches(apps, "   ").empty());
}

TEST(Icons, ThemesPixmapsAndTheCache) {
  quillmere::testing::TempDataDir dir;
  const fs::path icons = dir.home() / ".local/share/icons";
  // The two sizes hold different text, so the answer shows which file was read: the 256-pixel one
  // wins.
  write_file(icons / "hicolor/48x48/apps/tool.png", "small");
  write_file(icons / "hicolor/256x256/apps/tool.png", "large");
  write_file(icons / "hicolor/scalable/apps/vec.svg", "<svg/>");
  write_file(dir.root() / "abs.png", "abs");
  write_file(dir.root() / "abs.PNG", "abs");
  EXPECT_EQ(resolve_app_icon_data_url("tool"), "data:image/png;base64," + crypto::base64_encode("large"));
  EXPECT_EQ(resolve_app_icon_data_url("vec"), "data:image/svg+xml;base64," + crypto::base64_encode("<svg/>"));
  EXPECT_EQ(resolve_app_icon_data_url((dir.root() / "abs.png").string()),
            "data:image/png;base64," + crypto::base64_encode("abs"));
  // The file exists, but the ending is compared with its case, so .PNG is not taken for an image.
  EXPECT_EQ(resolve_app_icon_data_url((dir.root() / "abs.PNG").string()), std::nullopt);
  EXPECT_EQ(resolve_app_icon_data_url("../hicolor/tool"), std::nullopt);
  EXPECT_EQ(resolve_app_icon_data_url("qm-no-such-icon-anywhere"), std::nullopt);

  // The command answers a name once per process: a file removed after the first look-up is
  // still answered, and the same name with a blank is a name of its own.
  write_file(icons / "hicolor/48x48/apps/qm-cached-icon.png", "c");
  const json first = desktop_app_icon("qm-cached-icon");
  fs::remove(icons / "hicolor/48x48/apps/qm-cached-icon.png");
  EXPECT_EQ(desktop_app_icon("qm-cached-icon"), first);
  // Had the blank been trimmed, the kept answer would have come back; as a name of its own it
  // finds no file and gives null.
  EXPECT_EQ(desktop_app_icon(" qm-cached-icon"), (json{{"data_url", nullptr}}));
}

}  // namespace
}  // namespace quillmere::desktop_assistant
