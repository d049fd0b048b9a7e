// The open-with commands against desktop entries in a test folder and stand-ins of gtk-launch,
// xdg-mime, gio and gnome-software on PATH: the address check, the file handed over as a
// percent-encoded URI or as one argument of the Exec line, the choices offered for a file, and
// the guard of a path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "desktop_assistant/open_with.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmere::testing::read_file;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

TEST(ExternalUrls, OnlyHttpWithAnAuthorityAndNoControlCharacters) {
  // A null error marks an address that must pass. The scheme is compared without regard to case,
  // and something must stand between "//" and the next "/" or "?".
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://example.org/a", nullptr},
      {"http://example.org", nullptr},
      {"ftp://example.org/", "Only http(s) URLs are allowed."},
      {"https:///path", "Malformed URL: empty authority."},
      {"https://?q", "Malformed URL: empty authority."},
      {"https://example.org/a\tb", "URL contains control characters."},
      {"example.org", "Malformed URL: no scheme."},
  };
  for (const auto& [url, error] : cases) {
    auto r = validate_external_url(url);
    if (!error) EXPECT_TRUE(r) << url;
    else EXPECT_EQ(r.error(), error) << url;
  }
}

TEST(GioMime, DefaultAndRegisteredSections) {
  // Only the first word of a registered line is the id, and the repeated b.desktop is kept once.
  // The "Recommended" heading ends the section, so d.desktop is not taken.
  auto [def, apps] = parse_gio_mime_output(
      "Default application for “text/plain”: a.desktop\nRegistered applications:\n\tb.desktop extra words\n"
      "\tb.desktop\n\tc.desktop\nRecommended applications:\n\td.desktop\n");
  EXPECT_EQ(def, "a.desktop");
  EXPECT_EQ(apps, (std::vector<std::string>{"b.desktop", "c.desktop"}));
  // The extension is matched without regard to case; an empty one falls into the family "other".
  EXPECT_EQ(family_for_ext("DOCX").first, "office");
  EXPECT_EQ(family_for_ext("eml"), (std::pair<std::string, std::string>{"mail", "thunderbird"}));
  EXPECT_EQ(family_for_ext(""), (std::pair<std::string, std::string>{"other", ""}));
}

// Fixture for the open-with commands, with three desktop entries, one of them a file manager.
// Programs on the bin folder's PATH append what they receive to calls.txt, and calls() waits for
// the expected number of lines, since a started application may still be running when the command
// returns.
class OpenWith : public ::testing::Test {
 protected:
  void SetUp() override {
    // Appends straight to the shared file, one line per argument, so the file can be seen half
    // written. This is why calls() counts newlines and does not stop at the file's existence.
    script(bin_ / "app", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$QM_TEST_OUT\"");
    entry("org.test.Edit", fmt::format("Name=Edit\nExec={} --file %f\nIcon=edit\n", (bin_ / "app").string()));
    entry("org.test.Other", fmt::format("Name=Other\nExec={} %U\n", (bin_ / "app").string()));
    // The FileManager category is what makes desktop_open_with refuse this entry and
    // desktop_open_with_options leave it out.
    entry("org.test.Files", "Name=Files\nExec=files %U\nCategories=System;FileManager;\n");
    write_file(dir_.home() / "my file é.txt", "x");
  }
  void script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  void entry(const std::string& id, const std::string& body) {
    write_file(dir_.root() / "share/applications" / (id + ".desktop"), "[Desktop Entry]\n" + body);
  }
  // The caller must pass the exact number of lines it expects: too few could return a partial
  // text, too many waits the full ten seconds (400 times 25 ms). After that it returns whatever is
  // there, so the comparison shows the real text.
  std::string calls(std::size_t lines) {
    for (int i = 0; i < 400; ++i) {
      if (fs::exists(out_)) {
        const std::string t = read_file(out_);
        if (static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= lines) return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return fs::exists(out_) ? read_file(out_) : "";
  }
  quillmere::testing::TempDataDir dir_;
  fs::path bin_ = dir_.root() / "bin";
  fs::path out_ = dir_.root() / "calls.txt";
  ScopedEnv path_{"PATH", (dir_.root() / "bin").string()};
  ScopedEnv out_env_{"QM_TEST_OUT", (dir_.root() / "calls.txt").string()};
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_.root() / "none").string()};
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (dir_.root() / "share").string()};
};

TEST_F(OpenWith, TheExecLineGetsTheFileAsOneArgument) {
  // The blanks around the id and its ".desktop" ending are removed before the lookup. With no
  // gtk-launch on PATH, the entry's Exec line is run.
  ASSERT_TRUE(desktop_open_with("~/my file é.txt", "  org.test.Edit.desktop "));
  // Two arguments give two lines; a path split at its blanks would have given more.
  EXPECT_EQ(calls(2), fmt::format("--file\n{}/my file é.txt\n", dir_.home().string()));
}

TEST_F(OpenWith, GtkLaunchGetsAPercentEncodedFileUri) {
  script(bin_ / "gtk-launch", "printf '%s\\n' \"$@\" >> \"$QM_TEST_OUT\"");
  ASSERT_TRUE(desktop_open_with("~/my file é.txt", "org.test.Edit"));
  // The id comes without the ".desktop" ending, then the file as a URI with the blanks and the two
  // bytes of "é" encoded. The Exec line's %f above got the plain path instead.
  EXPECT_EQ(calls(2), fmt::format("org.test.Edit\nfile://{}/my%20file%20%C3%A9.txt\n", dir_.home().string()));
}

TEST_F(OpenWith, Refusals) {
  fs::create_directories(dir_.home() / "dir");
  // A folder is not accepted as a file here, and the message repeats the path as it was typed.
  // desktop_open_default_app below names folders as such.
  EXPECT_EQ(desktop_open_with("~/dir", "org.test.Edit").error(), "No such file: ~/dir");
  // A slash and a double dot are refused, and so is ".desktop", which leaves no id once its ending
  // is removed. These are "Invalid", not "Unknown" like a well-formed id without an entry.
  for (const char* id : {"a/b", "x..y", ".desktop"})
    EXPECT_EQ(desktop_open_with("~/my file é.txt", id).error(), fmt::format("Invalid app id: {}", id));
  EXPECT_EQ(desktop_open_with("~/my file é.txt", "org.test.nope").error(), "Unknown app: org.test.nope");
  EXPECT_TRUE(desktop_open_with("~/my file é.txt", "org.test.Files").error().starts_with("Folders open in"));
  // There is no entry for this id in the test folder, yet the answer is not "Unknown app": this
  // file manager is recognised by its id alone.
  EXPECT_TRUE(desktop_open_with("~/my file é.txt", "org.gnome.Nautilus").error().starts_with("Folders open in"));
  EXPECT_EQ(desktop_open_url_with("ftp://x/", "org.test.Edit").error(), "Only http(s) URLs are allowed.");
  EXPECT_TRUE(desktop_open_default_app("~/dir").error().starts_with("Folders open in"));
  EXPECT_EQ(desktop_open_default_app("~/nope").error(), "No such file: ~/nope");
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(OpenWith, OptionsForAFileAndForAddresses) {
  script(bin_ / "xdg-mime", "echo text/plain");
  // Answers every query with the same four ids, the file manager as the default. gone.desktop has
  // no entry in the test folder.
  script(bin_ / "gio",
         "printf 'Default application for \\\"%s\\\": org.test.Files.desktop\\nRegistered applications:\\n"
         "\\torg.test.Files.desktop\\n\\torg.test.Other.desktop\\n\\torg.test.Edit.desktop\\n\\tgone.desktop\\n' \"$2\"");
  auto options = desktop_open_with_options("~/my file é.txt");
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ((*options)["family"], "code");
  EXPECT_EQ((*options)["mime"], "text/plain");
  EXPECT_EQ((*options)["preferred"], nullptr);  // nothing ranks for "thimraeditor"; the default is a file manager
  std::vector<std::string> ids;
  for (const auto& a : (*options)["alternatives"]) ids.push_back(a["app_id"]);
  // Files is dropped as a file manager and gone for lack of an entry; the other two keep the order
  // in which gio listed them.
  EXPECT_EQ(ids, (std::vector<std::string>{"org.test.Other", "org.test.Edit"}));
  // The field code is removed from the Exec line, so "app --file %f" is shown as "app --file".
  EXPECT_EQ((*options)["alternatives"][1]["exec"], (bin_ / "app").string() + " --file");

  const json urls = desktop_url_open_options();
  EXPECT_EQ(urls["default"]["app_id"], "org.test.Files");  // file managers are not left out here
  EXPECT_EQ(urls["alternatives"].size(), 2u);
}

TEST_F(OpenWith, SoftwareManagerAndTheGuard) {
  // Has to come before the script below is written, while PATH still offers no software manager.
  EXPECT_EQ(desktop_open_software_manager("x").error(),
            "No software manager found on this machine (gnome-software or snap-store expected). Use the official "
            "download page instead.");
  script(bin_ / "gnome-software", "printf '%s\\n' \"$@\" >> \"$QM_TEST_OUT\"");
  ASSERT_TRUE(desktop_open_software_manager("Some App; rm -rf ~ | $(x)"));
  // The semicolon, the pipe and the dollar sign are removed; the tilde and the brackets stay, and
  // two blanks remain where the pipe stood. The whole term is one argument after "--search", hence
  // two lines.
  EXPECT_EQ(calls(2), "--search\nSome App rm -rf ~  (x)\n");

  write_file(dir_.home() / ".ssh/id_rsa", "KEY");
  // The file was just written, yet "exists" is false: for a denied path the answer does not tell
  // whether it is there, and "absolute" is left out.
  EXPECT_EQ(desktop_open_file_guard("~/.ssh/id_rsa"), (json{{"exists", false}, {"denied", true}}));
  EXPECT_EQ(desktop_open_file_guard("~/my file é.txt"),
            (json{{"exists", true}, {"denied", false}, {"absolute", dir_.home().string() + "/my file é.txt"}}));
  EXPECT_EQ(desktop_open_file_guard("agents/x"), (json{{"exists", false}, {"denied", true}}));  // under the vault
}

}  // namespace
}  // namespace quillmere::desktop_assistant
