// The machine-wide file reads of an agent with Access Everywhere: the read cap, the binary sniff,
// the UTF-8 check, the listing bounds and the protected locations; and the refusals of the scoped
// road before any executor is asked.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "desktop_assistant/file_reads.h"
#include "support/temp_dir.h"

namespace quillmere::desktop_assistant {
namespace {

using quillmere::testing::write_file;

// Checks the limits on reading, listing and scanning files anywhere on the machine, calling each
// tool function directly with JSON parameters. The fixture's home folder stands in for the user's,
// so paths given with a tilde land in files the test has written. The sizes and counts sit right
// at a limit and one step beyond it, and the refusals are compared word for word. The last test
// leaves the fixture and takes the scoped road, where a call without an agent or without a bound
// chat is refused.
class MachineWide : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return (dir_.home() / name).string(); }
  quillmere::testing::TempDataDir dir_;
};

TEST_F(MachineWide, ReadCapBinarySniffAndUtf8) {
  write_file(dir_.home() / "cap.txt", std::string(kReadCap, 'a'));
  write_file(dir_.home() / "over.txt", std::string(kReadCap + 1, 'a'));
  // The sniff covers the first 8192 bytes, which are indexes 0 to 8191. The NUL at 8191 is the
  // last one it can see, and the one at 8192 is the first it misses.
  std::string nul_in = std::string(9000, 'a');
  nul_in[8191] = '\0';
  std::string nul_after = std::string(9000, 'a');
  nul_after[8192] = '\0';
  write_file(dir_.home() / "nul_in.txt", nul_in);
  write_file(dir_.home() / "nul_after.txt", nul_after);
  // In UTF-8 the byte E9 opens a sequence of three bytes. Here the file ends right after it, so
  // the text is not valid.
  write_file(dir_.home() / "latin1.txt", "caf\xe9");

  auto cap = read_file({{"path", "~/cap.txt"}});
  ASSERT_TRUE(cap) << cap.error();
  EXPECT_EQ((*cap)["size"], kReadCap);
  // A successful answer gives the expanded path, while the refusals below quote the path as the
  // caller wrote it.
  EXPECT_EQ((*cap)["path"], path("cap.txt"));
  EXPECT_EQ(read_file({{"path", "~/over.txt"}}).error(),
            "File '~/over.txt' is 524289 bytes — over the 524288-byte read cap. Read a specific excerpt instead.");
  EXPECT_EQ(read_file({{"path", "~/nul_in.txt"}}).error(),
            "'~/nul_in.txt' looks binary (NUL byte within the first 8192 bytes) — refusing.");
  // A NUL is itself valid UTF-8, so beyond the sniffed part nothing else stops this file.
  EXPECT_TRUE(read_file({{"path", "~/nul_after.txt"}}));
  EXPECT_EQ(read_file({{"path", "~/latin1.txt"}}).error(),
            "'~/latin1.txt' is not valid UTF-8: refusing (likely a binary file).");
  EXPECT_EQ(read_file({{"path", "~"}}).error(),
            "'~' is a directory — read_file reads files; use list_directory to list a directory's content.");
  // Just the start is compared, because the rest of the message is the system's own error text.
  EXPECT_TRUE(read_file({{"path", "~/missing"}}).error().starts_with("Cannot stat '~/missing': "));
  EXPECT_EQ(read_file(json::object()).error(), "Missing required parameter: path");
}

TEST_F(MachineWide, ProtectedLocationsAreRefusedWithoutOpening) {
  write_file(dir_.home() / ".ssh/id_rsa", "KEY");
  write_file(dir_.home() / ".config/gh/hosts.yml", "token: x");
  // The link has a harmless name and lies outside .ssh. The check has to judge where a path leads,
  // not how it is spelled.
  fs::create_symlink(dir_.home() / ".ssh/id_rsa", dir_.home() / "innocent.txt");
  for (const char* p : {"~/.ssh/id_rsa", "~/innocent.txt", "~/.config/gh/hosts.yml"}) {
    EXPECT_EQ(read_file({{"path", p}}).error(),
              fmt::format("Path '{}' is a protected location — the Desktop Assistant never reads credential stores or "
                          "the Quillmere vault.",
                          p));
  }
  // The instance's own data folder is protected too, also when it is given as an absolute path
  // without a tilde.
  EXPECT_EQ(list_directory({{"path", dir_.data().string()}}).error(),
            fmt::format("Path '{}' is a protected location — the Desktop Assistant never lists credential stores or "
                        "the Quillmere vault.",
                        dir_.data().string()));
}

TEST_F(MachineWide, ListingBounds) {
  fs::create_directories(dir_.home() / "many");
  // 600 files are more than both the default of 200 and the ceiling of 512, so either bound can be
  // seen at work.
  for (int i = 0; i < 600; ++i) write_file(dir_.home() / "many" / fmt::format("f{}", i), "x");
  fs::create_directories(dir_.home() / "three/sub");
  write_file(dir_.home() / "three/a", "abc");
  fs::create_symlink(dir_.home() / "three/sub", dir_.home() / "three/link");
  struct Case {
    std::string path;
    json max;
    std::size_t count;
    bool truncated;
  };
  // A wish for 1000 is cut to 512, while no value, or the text "5" in place of a number, falls
  // back to 200. The folder "three" holds a, sub and link: a limit of 3 fits exactly and is not
  // called truncated, while a limit of 2 leaves one out.
  const Case cases[] = {
      {"~/many", 1000, 512, true}, {"~/many", json(), 200, true}, {"~/many", "5", 200, true},
      {"~/three", 3, 3, false},    {"~/three", 2, 2, true},
  };
  for (const Case& c : cases) {
    json params{{"path", c.path}};
    // A null in the table means that the parameter is left out, not that it is sent as null.
    if (!c.max.is_null()) params["max_results"] = c.max;
    auto out = list_directory(params);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ((*out)["count"], c.count) << params.dump();
    EXPECT_EQ((*out)["entries"].size(), c.count);
    EXPECT_EQ((*out)["truncated"], c.truncated) << params.dump();
  }
  auto three = list_directory({{"path", "~/three"}});
  for (const auto& e : (*three)["entries"]) {
    const std::string name = e["name"];
    // Of the three entries only sub is a real folder. The link is still listed, but as something
    // that is not a directory.
    EXPECT_EQ(e["is_dir"], name == "sub") << name;  // a link to a folder is not followed
    if (name == "a") EXPECT_EQ(e["size"], 3);
  }
  EXPECT_EQ(list_directory({{"path", "~/three/a"}}).error(),
            "'~/three/a' is not a directory — list_directory lists folders; use read_file for a file's content.");
}

// The scan looks at the real bytes whatever the name claims, and keeps its own refusals.
TEST_F(MachineWide, FileScanJudgesTheBytesAndRefusesWhatItCannotScan) {
  // Takes the bytes of a real executable from the system, so the scan has a true ELF header to
  // find behind the .jpg name.
  std::ifstream elf("/bin/true", std::ios::binary);
  write_file(dir_.home() / "holiday.jpg", std::string(std::istreambuf_iterator<char>(elf), {}));
  write_file(dir_.home() / "notes.txt", "plain words");
  write_file(dir_.home() / "big.bin", "");
  // Growing the empty file sets its size without writing the content, so a file one byte over the
  // cap of 104857600 costs the test almost nothing.
  std::filesystem::resize_file(dir_.home() / "big.bin", kScanCap + 1);
  std::filesystem::create_directories(dir_.home() / "folder");

  auto disguised = file_scan({{"path", "~/holiday.jpg"}});
  ASSERT_TRUE(disguised) << disguised.error();
  EXPECT_EQ((*disguised)["verdict"], "dangerous");
  EXPECT_EQ((*disguised)["declared_name"], "holiday.jpg");
  // The reason names both sides of the contradiction: what the ending claims and what the leading
  // bytes show.
  EXPECT_EQ((*disguised)["reasons"][0], "executable disguise: extension .jpg says image / magic (elf) says executable");
  EXPECT_TRUE((*disguised)["note"].get<std::string>().starts_with("A file's name and its bytes"));
  auto plain = file_scan({{"path", "~/notes.txt"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["verdict"], "clean");
  EXPECT_TRUE((*plain)["reasons"].empty());

  EXPECT_EQ(file_scan({{"path", "~/big.bin"}}).error(),
            "file too large to scan: 104857601 bytes, the scan cap is 104857600: tell the user instead of diving the RAM");
  EXPECT_EQ(file_scan({{"path", "~/folder"}}).error(),
            "'~/folder' is a directory — file_scan scans one file; use list_directory to find the file you mean.");
  // No file named x was written there, yet the answer is the protected refusal and not "Cannot
  // stat": the location is judged before the file is looked up.
  EXPECT_TRUE(file_scan({{"path", (dir_.data() / "x").string()}}).error().starts_with("Path '"));
  EXPECT_TRUE(file_scan({{"path", "~/missing"}}).error().starts_with("Cannot stat '~/missing': "));
}

// Each call lacks one thing. The first has no agent and is told so although it passes "s1"; the
// second has an agent but nothing that ties it to a chat. The path itself is not mentioned in
// either refusal.
TEST(ScopedRoad, RefusalsBeforeTheExecutor) {
  quillmere::testing::TempDataDir dir;
  const json p{{"path", "/etc/hostname"}};
  EXPECT_EQ(scoped_fs_read(std::nullopt, "s1", std::nullopt, p, ReadKind::ReadFile).error(),
            "File access requires an agent identity with a file scope (a workspace membership, the Home grants, or "
            "the user-granted Access Everywhere in the Desktop Assistant settings).");
  EXPECT_EQ(scoped_fs_read("ada", std::nullopt, std::nullopt, p, ReadKind::ListDirectory).error(),
            "File access requires a bound chat (no executor for this session). Re-bind the workspace or relaunch the "
            "chat, then retry.");
}

}  // namespace
}  // namespace quillmere::desktop_assistant
