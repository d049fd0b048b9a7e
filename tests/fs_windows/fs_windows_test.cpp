// The program's file-manager windows: the addresses given to the file manager, which window is
// found again for a folder, the registry, and the fallbacks run from PATH (scripts of the test's
// own stand in for nautilus, gdbus and xdg-open and write down how they were called).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "fs_windows/fs_windows.h"
#include "support/temp_dir.h"

namespace quillmere::fs_windows {
namespace {

using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;
using shell_tiling::ShellWindow;

TEST(ToUri, EncodedWhereAnAddressNeedsIt) {
  struct Case {
    const char* path;
    const char* uri;
  };
  const Case cases[] = {
      {"/home/ana/a#b", "file:///home/ana/a%23b"},
      {"/home/ana/50%", "file:///home/ana/50%25"},
      {"/home/ana/My Docs", "file:///home/ana/My%20Docs"},
      {"/home/ana/caf\u00e9", "file:///home/ana/caf%C3%A9"},
      {"/", "file:///"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_uri(c.path), c.uri) << c.path;
  EXPECT_EQ(nautilus_args("/home/ana/a#b", true),
            (std::vector<std::string>{"--new-window", "--select", "file:///home/ana/a%23b"}));
  EXPECT_EQ(nautilus_args("/x", false), (std::vector<std::string>{"--new-window", "file:///x"}));
}

ShellWindow manager(std::string id, std::string title) {
  return ShellWindow{std::move(id), "org.gnome.Nautilus", "org.gnome.Nautilus", std::move(title), 50};
}

TEST(FindExistingWindow, RegisteredFirstThenTheOneWindowTitledWithTheFolder) {
  const std::filesystem::path docs = "/home/ana/Docs";
  const std::vector<FsWindowEntry> entries = {{docs, "4", "Docs"}, {"/home/ana/Music", "5", "Music"}};
  // The registered window, still titled as registered.
  EXPECT_EQ(find_existing_window(docs, {manager("4", "Docs")}, entries), "4");
  // Navigated elsewhere (its title changed): not reused; and not by name either.
  EXPECT_EQ(find_existing_window(docs, {manager("4", "Downloads")}, entries), std::nullopt);
  // Unregistered: the one file-manager window titled with the folder's name.
  EXPECT_EQ(find_existing_window(docs, {manager("9", "Docs")}, {}), "9");
  EXPECT_EQ(find_existing_window(docs, {manager("9", "Docs"), manager("10", "Docs")}, {}), std::nullopt);
  ShellWindow editor{"11", "Gedit", "org.gnome.gedit", "Docs", 50};
  EXPECT_EQ(find_existing_window(docs, {editor}, {}), std::nullopt) << "only file-manager windows";
  // The root has no name: only a registered window can be reused for it.
  EXPECT_EQ(find_existing_window("/", {manager("12", "")}, {}), std::nullopt);
  EXPECT_EQ(find_existing_window("/", {manager("12", "/")}, {{"/", "12", "/"}}), "12");
}

TEST(Registry, UpsertDropsTheSameWindowOrFolder) {
  std::vector<FsWindowEntry> entries;
  upsert_registry(entries, "/a", "1", "a");
  upsert_registry(entries, "/b", "2", "b");
  upsert_registry(entries, "/a", "3", "a");  // the same folder in another window
  upsert_registry(entries, "/c", "2", "c");  // the same window now shows another folder
  EXPECT_EQ(entries, (std::vector<FsWindowEntry>{{"/a", "3", "a"}, {"/c", "2", "c"}}));
}

class Fallbacks : public ::testing::Test {
 protected:
  Fallbacks() {
    std::filesystem::create_directories(dir_.path() / "bin");
    std::filesystem::create_directories(folder_);
    write_file(folder_ / "note.txt", "x");
  }
  // A stand-in that writes its arguments, one a line, to <name>.args.
  void helper(const std::string& name, int exit_code = 0) {
    const auto path = dir_.path() / "bin" / name;
    write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (dir_.path() / (name + ".args")).string() +
                         "\nexit " + std::to_string(exit_code) + "\n");
    ::chmod(path.c_str(), 0755);
  }
  std::string args_of(const std::string& name) {
    const auto file = dir_.path() / (name + ".args");
    for (int i = 0; i < 200 && !std::filesystem::exists(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::filesystem::exists(file) ? read_file(file) : "";
  }
  quillmere::testing::TempDir dir_;
  std::filesystem::path folder_ = dir_.path() / "a#b 50%";
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string()};
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qm-bus"};  // no bridge
};

TEST_F(Fallbacks, NautilusGetsANewWindowOnTheEncodedAddress) {
  helper("nautilus");
  helper("xdg-open");
  ASSERT_TRUE(open_fs_window(folder_ / "note.txt", true));
  EXPECT_EQ(args_of("nautilus"), "--new-window\n--select\n" + to_uri(folder_ / "note.txt") + "\n");
  EXPECT_NE(to_uri(folder_).find("a%23b%2050%25"), std::string::npos) << to_uri(folder_);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "xdg-open.args"));
  stop_fs_window_registrars();
}

TEST_F(Fallbacks, WithoutNautilusTheFileManagerServiceThenXdgOpen) {
  helper("gdbus");
  helper("xdg-open");
  ASSERT_TRUE(open_fs_window(folder_ / "note.txt", true));
  EXPECT_EQ(args_of("gdbus"),
            "call\n--session\n--dest\norg.freedesktop.FileManager1\n--object-path\n/org/freedesktop/FileManager1\n"
            "--method\norg.freedesktop.FileManager1.ShowItems\n[\"" +
                to_uri(folder_ / "note.txt") + "\"]\n\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "xdg-open.args"));

  // A folder (nothing to select): xdg-open on it, no bus call.
  std::filesystem::remove(dir_.path() / "gdbus.args");
  ASSERT_TRUE(open_fs_window(folder_, true));
  EXPECT_EQ(args_of("xdg-open"), folder_.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "gdbus.args"));
  stop_fs_window_registrars();
}

TEST_F(Fallbacks, NothingToShowItWithIsAnErrorInWords) {
  auto opened = open_fs_window(folder_, false);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("xdg-open failed: ")) << opened.error();
}

}  // namespace
}  // namespace quillmere::fs_windows
