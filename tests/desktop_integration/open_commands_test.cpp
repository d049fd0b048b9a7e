// Links, files and folders handed to the desktop (a recording xdg-open on the search path), the
// media reads and where they may read, the byte sniffing, and the app links record.
#include "desktop_integration/open_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/picked_paths.h"
#include "crypto/base64.h"
#include "program/modules.h"
#include "support/command_driver.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_integration {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using quillmere::testing::ScopedEnv;
using quillmere::testing::write_file;

// Runs the desktop commands through the command table and checks their answers and side effects.
// For links and files, a small script named xdg-open stands first on the search path and appends
// its arguments to a file, which the tests poll and compare with the expected list. Media reads
// are checked by content, type and permitted place, and the type guess is also tested directly.
// The app links tests store, read and clear one shared record, which outlives a fixture and is
// therefore cleared in SetUp.
class Openers : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    program::register_module_commands(table_, "desktop_integration");
    const fs::path opener = bin_.path() / "xdg-open";
    // printf repeats its format for each argument, so a start with one argument adds exactly one
    // line. Appending keeps the lines of earlier starts.
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + log().string() + "'\n");
    fs::permissions(opener, fs::perms::owner_all);
  }
  fs::path log() const { return bin_.path() / "opened"; }
  // The arguments xdg-open was started with, one line per start, once `n` arrived.
  std::vector<std::string> opened(std::size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 500 && lines.size() < n; ++i) {
      lines.clear();
      std::ifstream in(log());
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      if (lines.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  quillmere::testing::TempDataDir data_;
  quillmere::testing::TempDir bin_;
  // The test's folder comes first so its script is found before an installed xdg-open; the system
  // folders stay for the tools a script needs. This member must follow bin_, whose path it uses.
  ScopedEnv path_{"PATH", bin_.path().string() + ":/usr/bin:/bin"};
  // No bus listens at this address, so revealing a file cannot reach a file manager and falls back
  // to opening the folder.
  ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
};

// The browser command takes https links to permitted hosts as well as the mailto link, while the
// external command also opens example.org. The host is compared as written: a port, even 443, or
// capital letters make it a different host and it is refused.
TEST_F(Openers, LinksOpenOnlyWhereEachCommandAllows) {
  ok("open_external_url", {{"url", "https://example.org/a?b=c"}});
  ok("open_url_in_browser", {{"url", "https://docs.quillmere.io/start"}});
  ok("open_url_in_browser", {{"url", "mailto:contact@quillmere.io"}});
  struct Refused {
    const char* command;
    const char* url;
    const char* words;
  } refused[] = {
      {"open_url_in_browser", "http://docs.quillmere.io/", "https://"},
      {"open_url_in_browser", "https://docs.quillmere.io:443/", "Host not allowed: docs.quillmere.io:443"},
      {"open_url_in_browser", "https://", "Host not allowed: "},
      {"open_url_in_browser", "https://evil.example/", "Host not allowed: evil.example"},
      {"open_url_in_browser", "https://DOCS.quillmere.io/", "Host not allowed: DOCS.quillmere.io"},
      {"open_external_url", "file:///etc/passwd", ""},
      {"open_external_url", "javascript:alert(1)", ""},
  };
  for (const auto& r : refused)
    EXPECT_NE(error(r.command, {{"url", r.url}}).find(r.words), std::string::npos) << r.command << " " << r.url;
  EXPECT_EQ(opened(3), (std::vector<std::string>{"https://example.org/a?b=c", "https://docs.quillmere.io/start",
                                                  "mailto:contact@quillmere.io"}));
}

TEST_F(Openers, FilesAndFoldersAreCheckedThenHandedOver) {
  const fs::path file = data_.root() / "doc.txt";
  write_file(file, "x");
  // The file exists, so the refusal below comes from the two dots in its name and not from a
  // missing file.
  const fs::path dots = data_.root() / "name..";
  write_file(dots, "x");
  ok("open_file_in_os_default_app", {{"path", file.string()}});
  ok("open_in_os_file_manager", {{"path", file.string()}});  // a file: its folder
  ok("reveal_file_in_manager", {{"path", file.string()}});   // no file manager on the bus: its folder
  EXPECT_EQ(error("open_file_in_os_default_app", {{"path", dots.string()}}), "Invalid path.");
  // A folder does not count as a file here, so it gets the same words as a missing path.
  EXPECT_EQ(error("open_file_in_os_default_app", {{"path", data_.root().string()}}), "No such file: " + data_.root().string());
  EXPECT_EQ(error("open_in_os_file_manager", {{"path", (data_.root() / "gone").string()}}),
            "No such folder: " + (data_.root() / "gone").string());
  EXPECT_EQ(error("reveal_file_in_manager", {{"path", (data_.root() / "gone").string()}}),
            "No such file: " + (data_.root() / "gone").string());
  // The file itself comes first, then its parent folder twice: once from the file manager command
  // and once from the reveal fallback.
  EXPECT_EQ(opened(3), (std::vector<std::string>{file.string(), data_.root().string(), data_.root().string()}));
}

TEST_F(Openers, MediaIsReadOnlyFromTheProgramsFoldersAndPickedFiles) {
  const fs::path inside = data_.data() / "pic.png";
  write_file(inside, std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
  const Json read = ok("read_media_file", {{"path", inside.string()}});
  EXPECT_EQ(read["mime"], "image/png");
  // The 8 signature bytes and the 4 of "rest" make 12, so this compares the whole file after
  // decoding, including the line-break bytes.
  EXPECT_EQ(crypto::base64_decode(read["base64"].get<std::string>()).value(), std::string("\x89PNG\r\n\x1a\nrest", 12));

  write_file(data_.data() / "empty", "");
  // Problems with a media file come back as a successful answer holding a plain string, where a
  // good read gives an object. The checks below tell the two apart by is_string.
  EXPECT_EQ(ok("read_media_file", {{"path", (data_.data() / "empty").string()}}), "File is empty");

  // A private key in the home folder, directly and through a link planted inside the data
  // directory, is refused; once the user picked its folder in a dialog it may be read.
  fs::create_directories(data_.home() / ".ssh");
  const fs::path key = data_.home() / ".ssh" / "id_ed25519";
  write_file(key, "PRIVATE");
  fs::create_symlink(key, data_.data() / "innocent.png");
  // id_rsa is never created, yet it gets the same refusal as the real key: the place is judged
  // before the file's existence matters, so the answer does not tell whether it is there. The link
  // is judged by its target, not by its own place in the data directory.
  for (const fs::path& p : {key, data_.data() / "innocent.png", data_.home() / ".ssh" / "id_rsa"}) {
    const Json refused = ok("read_media_file", {{"path", p.string()}});
    ASSERT_TRUE(refused.is_string()) << p;
    EXPECT_NE(refused.get<std::string>().find("is outside the data directory"), std::string::npos);
  }
  const fs::path picked = data_.root() / "holiday.jpg";
  write_file(picked, "\xFF\xD8\xFFjpeg");
  // The same path is refused before it is recorded as picked and read afterwards, so the pick
  // alone makes the difference.
  EXPECT_TRUE(ok("read_media_file", {{"path", picked.string()}}).is_string());
  app::record_picked_path(picked);
  EXPECT_EQ(ok("read_media_file", {{"path", picked.string()}})["mime"], "image/jpeg");
  // Picking one file opens up that file and not others: the key is still refused.
  EXPECT_TRUE(ok("read_media_file", {{"path", key.string()}}).is_string());
  // Picks are kept outside the fixture, so they are cleared to keep them from reaching later
  // tests.
  app::clear_picked_paths();
  // A missing file inside the data directory passes the place check and fails at the read, with
  // different words.
  EXPECT_NE(ok("read_media_file", {{"path", (data_.data() / "none").string()}}).get<std::string>().find("Failed to read file: "),
            std::string::npos);
}

// A RIFF header is not enough: the bytes from offset 8 must be WEBP. The WAVE case has another
// form there, and "RIFF1234WEB" is 11 bytes, one short of the 12 needed.
TEST(SniffMime, TheFirstBytesNameTheType) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> mime;
  } cases[] = {{"\x89PNGx", "image/png"},
               {"\xFF\xD8\xFF\xE0", "image/jpeg"},
               {"GIF89a", "image/gif"},
               {"RIFF\0\0\0\0WEBPVP8 ", "image/webp"},
               {std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
               {"RIFF1234WEB", std::nullopt},
               {"%PDF-1.7", "application/pdf"},
               {"", std::nullopt},
               {"hello", std::nullopt}};
  // Built from a plain literal, the string would end at its first zero byte and hold just "RIFF".
  // The explicit length of 16 keeps the four zero bytes and the text after them.
  cases[3].bytes = std::string("RIFF\0\0\0\0WEBPVP8 ", 16);
  for (const auto& c : cases) EXPECT_EQ(guess_mime_from_bytes(c.bytes), c.mime) << c.bytes;
}

class AppLinks : public ::testing::Test, public quillmere::testing::CommandDriver {
 protected:
  void SetUp() override {
    program::register_module_commands(table_, "desktop_integration");
    ok("app_links_clear");
  }
};

TEST_F(AppLinks, TheRecordIsReplacedWholeAndCleared) {
  // A cleared record still has its three keys, each an empty object, so a reader need not handle
  // missing ones.
  EXPECT_EQ(ok("app_links_get"), Json::parse(R"({"linked_app_brands":{},"linked_app_window_labels":{},"kept_app_windows":{}})"));
  const Json record = {{"linked_app_brands", {{"w1", {"office", "mail"}}}},
                       {"linked_app_window_labels", {{"w1", {{"office", "office-1"}}}}},
                       {"kept_app_windows", {{"w1", "office-1"}}},
                       {"extra", 1}};
  ok("app_links_set", {{"payload", record}});
  Json expected = record;
  // Unknown keys are accepted on the way in but not stored, so the expected record is the input
  // without "extra".
  expected.erase("extra");
  EXPECT_EQ(ok("app_links_get"), expected);
  // The array form of the same record.
  ok("app_links_set", {{"payload", Json::array({{{"a", {"b"}}}, Json::object(), Json::object()})}});
  // The array form goes by position: its first element becomes linked_app_brands.
  EXPECT_EQ(ok("app_links_get")["linked_app_brands"], (Json{{"a", {"b"}}}));
  ok("app_links_clear");
  EXPECT_EQ(ok("app_links_get")["linked_app_brands"], Json::object());
}

TEST_F(AppLinks, ABadRecordIsRefusedAndTheOldOneKept) {
  // A good record is stored first, so a refused one that wrote part of itself would show in the
  // last check.
  ok("app_links_set", {{"payload", {{"linked_app_brands", {{"k", {"x"}}}}, {"linked_app_window_labels", Json::object()},
                                    {"kept_app_windows", Json::object()}}}});
  // In order: a missing third key, a string where a list of brands belongs, a number where a
  // window label belongs, an array of two elements instead of three, and a value that is neither
  // object nor array.
  const Json bad[] = {
      {{"linked_app_brands", Json::object()}, {"linked_app_window_labels", Json::object()}},
      {{"linked_app_brands", {{"k", "not a list"}}}, {"linked_app_window_labels", Json::object()}, {"kept_app_windows", Json::object()}},
      {{"linked_app_brands", Json::object()}, {"linked_app_window_labels", {{"k", {{"l", 3}}}}}, {"kept_app_windows", Json::object()}},
      Json::array({Json::object(), Json::object()}),
      "text",
  };
  for (const auto& b : bad) EXPECT_NE(error("app_links_set", {{"payload", b}}).find("payload"), std::string::npos) << b;
  EXPECT_EQ(ok("app_links_get")["linked_app_brands"], (Json{{"k", {"x"}}}));
}

}  // namespace
}  // namespace quillmere::desktop_integration
