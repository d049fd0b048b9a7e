// The whitelist rule, the snapshot digest and the instance-data guard.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/digest.h"
#include "security/whitelist.h"
#include "support/temp_dir.h"

namespace quillmere::security {
namespace {

namespace fs = std::filesystem;
using M = AccessMode;

// Checks a Whitelist through its answers and through its exact bytes, then checks the guard that
// keeps paths away from the data directory. Lists are built by chaining with(), and the order and
// repetition of those calls matter differently to each consumer: allows() looks for one entry that
// suffices, snapshot() sorts the entries before hashing, and the binary form keeps them as added.
// The guard is tried first on text alone and then on real links, which the text test cannot see
// through.
struct AllowCase {
  const char* name;
  Whitelist list;
  const char* path;
  M mode;
  bool allowed;
};

TEST(Whitelist, AllowsByComponentsAndMode) {
  // Entries are judged one at a time, so Read and Write on the same folder do not add up to
  // ReadWrite, while one ReadWrite entry does cover Write. Paths are compared by component, which
  // keeps /w2/x out of /w. A ".." is refused rather than resolved: /w/a/../b is turned down
  // although it would end inside /w.
  const AllowCase cases[] = {
      {"empty allows nothing", Whitelist{}, "/w", M::Read, false},
      {"write entry refuses read", Whitelist{}.with("/w", M::Write), "/w/a.txt", M::Read, false},
      {"write entry allows write", Whitelist{}.with("/w", M::Write), "/w/a.txt", M::Write, true},
      {"read+write entries do not combine", Whitelist{}.with("/w", M::Read).with("/w", M::Write), "/w", M::ReadWrite,
       false},
      {"readwrite entry", Whitelist{}.with("/w", M::ReadWrite), "/w", M::ReadWrite, true},
      {"trailing slash on entry", Whitelist{}.with("/w/", M::Read), "/w", M::Read, true},
      {"sibling with common prefix", Whitelist{}.with("/w", M::ReadWrite), "/w2/x", M::Read, false},
      {"relative never inside absolute", Whitelist{}.with("/w", M::ReadWrite), "w/x", M::Read, false},
      {"dotdot at the end", Whitelist{}.with("/w", M::ReadWrite), "/w/../x", M::Read, false},
      {"dotdot in the middle", Whitelist{}.with("/w", M::ReadWrite), "/w/a/../b", M::Write, false},
      {"dot is ignored", Whitelist{}.with("/w", M::ReadWrite), "/w/./a", M::ReadWrite, true},
      {"doubled separators", Whitelist{}.with("/w", M::Read), "/w//a//", M::Read, true},
      {"most permissive entry wins", Whitelist{}.with("/w", M::Read).with("/w", M::ReadWrite), "/w/f", M::Write,
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list.allows(c.path, c.mode), c.allowed) << c.name;
}

TEST(Whitelist, SnapshotBytes) {
  // One entry /w readwrite hashes 2F 77 02 00.
  EXPECT_EQ(Whitelist{}.with("/w", M::ReadWrite).snapshot(), crypto::sha256(std::string("/w\x02\x00", 4)));
  EXPECT_EQ(Whitelist{}.snapshot(), crypto::sha256(""));
  // Sorted by text, then by mode: /a read, /a write, /b read.
  auto three = Whitelist{}.with("/b", M::Read).with("/a", M::Write).with("/a", M::Read);
  // Each entry adds its path, one mode byte (0 read, 1 write, 2 read-write) and a zero byte, here
  // 3 × 4 = 12 bytes. The length is passed explicitly because the literal holds zero bytes.
  EXPECT_EQ(three.snapshot(), crypto::sha256(std::string("/a\x00\x00/a\x01\x00/b\x00\x00", 12)));
}

TEST(Whitelist, SnapshotIdentity) {
  auto ab = Whitelist{}.with("/a", M::Read).with("/b", M::Write);
  auto ba = Whitelist{}.with("/b", M::Write).with("/a", M::Read);
  EXPECT_EQ(ab.snapshot(), ba.snapshot());
  // A repeated entry is hashed again rather than merged, so the digest changes although the list
  // allows nothing new.
  EXPECT_NE(Whitelist{ab}.with("/a", M::Read).snapshot(), ab.snapshot());
  // The digest takes the path text as given, even though allows() ignores a trailing slash.
  EXPECT_NE(Whitelist{}.with("/a", M::Read).snapshot(), Whitelist{}.with("/a/", M::Read).snapshot());
  EXPECT_EQ(snapshot_hex(SnapshotId{}), std::string(64, '0'));
  SnapshotId five{};
  five[0] = 5;
  // Bytes are printed from index 0 on, two digits each: 5 gives "05", and the zero byte after it
  // "00".
  EXPECT_EQ(snapshot_hex(five).substr(0, 4), "0500");
}

TEST(Whitelist, BinaryForm) {
  auto list = Whitelist{}.with("/w", M::ReadWrite).with("/r", M::Read);
  WireWriter w;
  ASSERT_TRUE(encode_whitelist(w, list));
  // An 8-byte little-endian entry count, then for each entry an 8-byte length, the path and a
  // 4-byte mode. /w stays ahead of /r because this form is not sorted.
  const std::string expected = std::string("\x02\0\0\0\0\0\0\0", 8) + std::string("\x02\0\0\0\0\0\0\0/w", 10) +
                               std::string("\x02\0\0\0", 4) + std::string("\x02\0\0\0\0\0\0\0/r", 10) +
                               std::string("\0\0\0\0", 4);
  EXPECT_EQ(w.data(), expected);
  WireReader r(w.data());
  auto back = decode_whitelist(r);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, list);

  std::string bad_mode = expected;
  // Offset 18 is the count (8), the path length (8) and "/w" (2). Modes end at 2, so 3 must be
  // refused.
  bad_mode[18] = 3;  // first entry's mode
  WireReader rb(bad_mode);
  EXPECT_FALSE(decode_whitelist(rb));
  // A count far beyond the bytes is refused without allocating.
  WireReader huge(std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
  EXPECT_FALSE(decode_whitelist(huge));
  WireWriter bad;
  // The byte FF never occurs in UTF-8, so this path cannot be encoded and the writer reports
  // failure.
  EXPECT_FALSE(encode_whitelist(bad, Whitelist{}.with(fs::path(std::string("/\xff")), M::Read)));
}

TEST(InstanceDataGuard, LexicalCases) {
  const layout::DataDir data = layout::DataDir::adopt("/home/u/QuillmereData");
  // The guard works in both directions: a path inside the data directory touches it, and so does a
  // parent such as /home/u that contains it. QuillmereData2 only shares a prefix, and empty or
  // relative paths do not match.
  struct Case {
    const char* path;
    bool touches;
  } cases[] = {{"/home/u/QuillmereData", true}, {"/home/u/QuillmereData/agents", true}, {"/home/u", true},
               {"/", true}, {"/home/u/QuillmereData2", false}, {"/tmp", false}, {"", false},
               {"QuillmereData", false}};
  for (const auto& c : cases) EXPECT_EQ(path_touches_instance_data_lexical(data, c.path), c.touches) << c.path;
  // With an empty data directory the answer is yes, so an unset location blocks paths instead of
  // letting them through.
  EXPECT_TRUE(path_touches_instance_data_lexical(layout::DataDir::adopt(""), "/anything"));
}

TEST(InstanceDataGuard, LinksAreResolved) {
  quillmere::testing::TempDir tmp;
  const layout::DataDir data = layout::DataDir::adopt(tmp.path() / "home" / "QuillmereData");
  fs::create_directories(data / "agents");
  fs::create_directories(tmp.path() / "work");
  fs::create_directory_symlink(data, tmp.path() / "work" / "to-data");
  fs::create_directory_symlink(tmp.path() / "home", tmp.path() / "work" / "to-parent");
  fs::create_directories(tmp.path() / "plain");
  EXPECT_TRUE(path_touches_instance_data(data, (tmp.path() / "work" / "to-data").string()));
  // "new" does not exist, so the link must be resolved in the part of the path that does, with the
  // remainder kept.
  EXPECT_TRUE(path_touches_instance_data(data, (tmp.path() / "work" / "to-data" / "agents" / "new").string()));
  EXPECT_TRUE(path_touches_instance_data(data, (tmp.path() / "work" / "to-parent").string()));
  EXPECT_FALSE(path_touches_instance_data(data, (tmp.path() / "plain").string()));
  // A missing path is not suspect in itself; its existing part, plain, lies outside the data
  // directory.
  EXPECT_FALSE(path_touches_instance_data(data, (tmp.path() / "plain" / "missing" / "deeper").string()));
  // The lexical test alone misses the link.
  EXPECT_FALSE(path_touches_instance_data_lexical(data, (tmp.path() / "work" / "to-data").string()));
}

}  // namespace
}  // namespace quillmere::security
