#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "explorer_fixture.h"
#include "file_explorer/received_scan.h"

namespace quillmere::file_explorer {
namespace {

using ::testing::HasSubstr;

std::map<std::string, nlohmann::json> by_name(const nlohmann::json& listing) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& e : listing) out[e["name"]] = e;
  return out;
}

// A received folder as mail and imports leave it: each file gets the scanner's report in the
// listing when asked for, and what cannot be scanned says why in words.
TEST_F(ExplorerTest, ListingGivesEachReceivedFileTheScannersVerdictWhenAsked) {
  const fs::path in = files() / "Received";
  touch(in / "invoice.pdf", "MZ\x90" " a program under a document's name");
  touch(in / "Report.PDF", "%PDF-1.7 a document");
  touch(in / "notes.txt", "plain words");
  fs::create_directories(in / "letters");
  fs::create_symlink(outside_ / "keep.txt", in / "link.txt");
  {
    // A sparse file just above the cap: refused from its size, never read.
    const fs::path big = in / "huge.bin";
    touch(big, "");
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kListingScanCap + 1)), 0);
  }

  const Json plain = ok("file_explorer_list_directory", {{"path", p(in)}, {"options", Json::object()}});
  for (const auto& e : plain) {
    EXPECT_FALSE(e.contains("scan")) << e.dump();
    EXPECT_FALSE(e.contains("scan_error")) << e.dump();
  }

  auto listed = by_name(ok("file_explorer_list_directory", {{"path", p(in)}, {"options", {{"include_scan", true}}}}));
  struct Case {
    const char* name;
    const char* verdict;
    const char* reason;  // a piece of the first reason, or "" for none
  };
  for (const Case& c : {Case{"invoice.pdf", "dangerous", "executable disguise: extension .pdf says document"},
                        Case{"Report.PDF", "clean", ""}, Case{"notes.txt", "clean", ""}}) {
    SCOPED_TRACE(c.name);
    const Json& scan = listed[c.name]["scan"];
    ASSERT_TRUE(scan.is_object()) << listed[c.name].dump();
    EXPECT_EQ(scan["verdict"], c.verdict);
    EXPECT_EQ(scan["declared_name"], c.name);
    if (*c.reason) {
      ASSERT_FALSE(scan["reasons"].empty());
      EXPECT_THAT(scan["reasons"][0].get<std::string>(), HasSubstr(c.reason));
    } else {
      EXPECT_TRUE(scan["reasons"].empty()) << scan.dump();
    }
  }
  EXPECT_EQ(listed["notes.txt"]["scan"]["size"], 11);
  // Folders and links are not scanned: a link's target may lie anywhere.
  for (const char* name : {"letters", "link.txt"}) {
    EXPECT_FALSE(listed[name].contains("scan")) << name;
    EXPECT_FALSE(listed[name].contains("scan_error")) << name;
  }
  EXPECT_FALSE(listed["huge.bin"].contains("scan"));
  EXPECT_THAT(listed["huge.bin"].value("scan_error", std::string()), HasSubstr("too large to scan"));

  // A file that cannot be read is said so, and the listing itself still answers.
  if (::geteuid() != 0) {
    fs::permissions(in / "notes.txt", fs::perms::none);
    listed = by_name(ok("file_explorer_list_directory", {{"path", p(in)}, {"options", {{"include_scan", true}}}}));
    EXPECT_THAT(listed["notes.txt"].value("scan_error", std::string()), HasSubstr("Cannot read the file"));
  }
}

}  // namespace
}  // namespace quillmere::file_explorer
