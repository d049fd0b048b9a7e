// The executor's decisions and file operations in process (the confinement is the child tests').
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <vector>

#include "executor/file_ops.h"
#include "support/temp_dir.h"

namespace quillmere::executor {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

class Ops : public ::testing::Test {
 protected:
  void SetUp() override {
    w_ = fs::canonical(tmp_.path()) / "w";
    fs::create_directories(w_);
    state_ = {"ada", "s1", Whitelist{}.with(w_, AccessMode::ReadWrite), {}};
    state_.snapshot = state_.whitelist.snapshot();
    token_ = issuer_.issue("ada", "s1", state_.snapshot, std::chrono::seconds(3600));
  }
  FsOpResponse run(FsOp op) { return handle_request(state_, FsOpRequest{token_, std::move(op)}); }
  FsOpResult result(FsOp op) { return run(std::move(op)).result; }
  std::string p(const std::string& rel) const { return (w_ / rel).string(); }

  quillmere::testing::TempDir tmp_;
  fs::path w_;
  ExecutorState state_;
  security::TokenIssuer issuer_;
  std::string token_;
};

TEST_F(Ops, TokenThenScopeThenDisk) {
  const std::string outside = (tmp_.path() / "outside.txt").string();
  write_file(outside, "secret");
  struct Case {
    std::string token;
    FsOp op;
    DenyReason reason;
    std::string audited;
  } cases[] = {
      {"garbage", op::Stat{p("a")}, DenyReason::BadToken, p("a")},
      {issuer_.issue_with_exp("ada", "s1", state_.snapshot, security::unix_now_secs()), op::Read{outside},
       DenyReason::Expired, outside},
      {issuer_.issue("ada", "s1", SnapshotId{}, std::chrono::seconds(60)), op::Stat{p("a")}, DenyReason::SnapshotMismatch,
       p("a")},
      {token_, op::Read{outside}, DenyReason::AppScope, outside},
      {token_, op::Stat{p("../outside.txt")}, DenyReason::AppScope, p("../outside.txt")},
      {token_, op::Stat{"w/a"}, DenyReason::AppScope, "w/a"},
      {token_, op::Rename{p("a"), outside}, DenyReason::AppScope, p("a")},
  };
  for (auto& c : cases) {
    auto r = handle_request(state_, FsOpRequest{c.token, c.op});
    auto* d = std::get_if<res::Denied>(&r.result);
    ASSERT_NE(d, nullptr) << describe(r.result);
    EXPECT_EQ(d->reason, c.reason);
    ASSERT_TRUE(r.audit);
    EXPECT_EQ(r.audit->path, c.audited);
    EXPECT_EQ(r.audit->agent_id, "ada");
    EXPECT_EQ(r.audit->snapshot_id, state_.snapshot);
    EXPECT_EQ(r.audit->deny_reason, c.reason);
  }
  EXPECT_EQ(read_file(outside), "secret");

  // A write-only entry writes but does not read.
  state_.whitelist = Whitelist{}.with(w_, AccessMode::Write);
  state_.snapshot = state_.whitelist.snapshot();
  token_ = issuer_.issue("ada", "s1", state_.snapshot, std::chrono::seconds(60));
  EXPECT_TRUE(std::holds_alternative<res::Written>(result(op::Write{p("a.txt"), "x"})));
  for (FsOp o : {FsOp{op::Read{p("a.txt")}}, FsOp{op::Stat{p("a.txt")}}, FsOp{op::List{p("")}}})
    EXPECT_TRUE(std::holds_alternative<res::Denied>(result(o)));
}

// A workspace's marker folder below a grant refuses every change, whichever plugin sends it and
// also through a link to it, and is denied and audited as a path outside the grant is; reading
// it is allowed. A grant that
// lies inside such a folder itself is written as any other.
TEST_F(Ops, MarkerFolderBelowTheGrantIsNeverChanged) {
  write_file(w_ / ".quillmere" / "workspace.json", "marker");
  write_file(w_ / "forged.json", "forged");
  fs::create_directory_symlink(w_ / ".quillmere", w_ / "q");
  const FsOp changes[] = {
      op::Write{p("q/workspace.json"), "x"},
      op::CreateDir{p("q/agents")},
      op::Rename{p("forged.json"), p("q/forged.json")},
      op::Write{p(".quillmere/workspace.json"), "x"},
      op::Write{p("sub/.quillmere/workspace.json"), "x"},
      op::CreateNew{p(".quillmere/members.json"), "x"},
      op::CreateDir{p(".quillmere/IDENTITY")},
      op::Delete{p(".quillmere")},
      op::Delete{p(".quillmere/workspace.json")},
      op::Rename{p("forged.json"), p(".quillmere/workspace.json")},
      op::Rename{p(".quillmere"), p("gone")},
  };
  for (const FsOp& o : changes) {
    FsOpResponse r = run(o);
    auto* d = std::get_if<res::Denied>(&r.result);
    ASSERT_NE(d, nullptr) << describe(r.result);
    EXPECT_EQ(d->reason, DenyReason::AppScope);
    ASSERT_TRUE(r.audit);
    EXPECT_EQ(r.audit->deny_reason, DenyReason::AppScope);
  }
  EXPECT_EQ(read_file(w_ / ".quillmere" / "workspace.json"), "marker");
  EXPECT_FALSE(fs::exists(w_ / "sub"));
  EXPECT_TRUE(std::holds_alternative<res::Read>(result(op::Read{p(".quillmere/workspace.json")})));
  // Only the component itself counts, and a link to the folder is removed as itself.
  EXPECT_TRUE(std::holds_alternative<res::Written>(result(op::Write{p(".quillmere.txt"), "x"})));
  EXPECT_TRUE(std::holds_alternative<res::Deleted>(result(op::Delete{p("q")})));
  EXPECT_EQ(read_file(w_ / ".quillmere" / "workspace.json"), "marker");

  const fs::path inner = w_ / ".quillmere" / "IDENTITY";
  fs::create_directories(inner);
  state_.whitelist = Whitelist{}.with(inner, AccessMode::ReadWrite);
  state_.snapshot = state_.whitelist.snapshot();
  token_ = issuer_.issue("ada", "s1", state_.snapshot, std::chrono::seconds(60));
  EXPECT_TRUE(std::holds_alternative<res::Written>(result(op::Write{(inner / "PROFILE.md").string(), "x"})));
}

TEST_F(Ops, Operations) {
  auto w = run(op::Write{p("f.txt"), "hello"});
  EXPECT_TRUE(std::holds_alternative<res::Written>(w.result));
  ASSERT_TRUE(w.audit);
  EXPECT_EQ(w.audit->decision, security::Decision::Allow);
  EXPECT_EQ(std::get<res::Read>(result(op::Read{p("f.txt")})).data, "hello");
  auto st = std::get<res::Statted>(result(op::Stat{p("f.txt")}));
  EXPECT_TRUE(st.exists && st.is_file && !st.is_dir && st.size == 5);
  auto missing = run(op::Stat{p("nope")});
  EXPECT_FALSE(std::get<res::Statted>(missing.result).exists);
  EXPECT_TRUE(missing.audit);
  auto through_file = run(op::Stat{p("f.txt/x")});
  EXPECT_TRUE(std::holds_alternative<res::IoError>(through_file.result));
  EXPECT_FALSE(through_file.audit);
  EXPECT_TRUE(std::holds_alternative<res::IoError>(result(op::Write{p("no/dir/f"), "x"})));
  EXPECT_FALSE(fs::exists(p("no")));
  EXPECT_TRUE(std::get<res::CreatedDir>(result(op::CreateDir{p("a/b/c")})).created);
  EXPECT_FALSE(std::get<res::CreatedDir>(result(op::CreateDir{p("a/b/c")})).created);
  EXPECT_TRUE(std::holds_alternative<res::IoError>(result(op::CreateDir{p("f.txt")})));
  fs::create_directory_symlink(w_ / "a", w_ / "link-a");
  write_file(w_ / ".hidden", "h");
  auto listed = std::get<res::Listed>(result(op::List{p("")}));
  std::map<std::string, bool> names;
  for (const auto& e : listed.entries) names[e.name] = e.is_dir;
  EXPECT_EQ(names, (std::map<std::string, bool>{{".hidden", false}, {"a", true}, {"f.txt", false}, {"link-a", false}}));
  EXPECT_TRUE(std::holds_alternative<res::IoError>(result(op::List{p("f.txt")})));
  EXPECT_TRUE(std::holds_alternative<res::Renamed>(result(op::Rename{p("f.txt"), p("g.txt")})));
  EXPECT_TRUE(std::holds_alternative<res::Deleted>(result(op::Delete{p("link-a")})));
  EXPECT_TRUE(fs::exists(w_ / "a/b/c"));
  EXPECT_TRUE(std::holds_alternative<res::Deleted>(result(op::Delete{p("a")})));
  EXPECT_FALSE(fs::exists(w_ / "a"));
  EXPECT_TRUE(std::holds_alternative<res::IoError>(result(op::Delete{p("a")})));
  EXPECT_TRUE(std::holds_alternative<res::IoError>(result(op::Read{p("")})));
  // A FIFO is refused at once instead of blocking the child.
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(std::holds_alternative<res::IoError>(result(op::Read{p("fifo")})));
}

// A read takes the whole file whatever its size says: exactly that size (one read), more than
// the first buffer, nothing, and a file whose size reads 0 but that has content (/proc).
TEST_F(Ops, ReadsTheWholeFile) {
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {{"empty", ""}, {"one", "x"}, {"page", std::string(4096, 'p')},
               {"large", std::string(300000, 'L') + "end"}};
  for (const auto& c : cases) {
    write_file(w_ / c.name, c.content);
    for (int again = 0; again < 2; ++again) {  // the grant's folder is kept open between requests
      auto r = result(op::Read{p(c.name)});
      ASSERT_TRUE(std::holds_alternative<res::Read>(r)) << c.name << ": " << describe(r);
      EXPECT_EQ(std::get<res::Read>(r).data, c.content) << c.name;
    }
  }
  ExecutorState proc{"ada", "s1", Whitelist{}.with("/proc/self", AccessMode::Read), {}};
  proc.snapshot = proc.whitelist.snapshot();
  auto status = handle_request(proc, FsOpRequest{issuer_.issue("ada", "s1", proc.snapshot, std::chrono::seconds(60)),
                                                 op::Read{"/proc/self/status"}});
  ASSERT_TRUE(std::holds_alternative<res::Read>(status.result)) << describe(status.result);
  EXPECT_NE(std::get<res::Read>(status.result).data.find("Pid:"), std::string::npos);
}

// A read given a room puts a file that fits straight into it, its answer carrying no bytes of
// its own; a file that does not fit, or that grows beyond the room while read, comes whole in
// the answer. What is refused without a room is refused with one, and leaves the room unused.
TEST_F(Ops, ReadsIntoTheRoomWhatFits) {
  constexpr std::size_t kRoom = 8192;
  std::vector<char> buffer(kRoom);
  const auto read_with_room = [&](const ExecutorState& state, const std::string& token, const std::string& path,
                                  std::size_t room_size) {
    ReadRoom room{buffer.data(), room_size, std::nullopt};
    FsOpResponse r = handle_request(state, FsOpRequest{token, op::Read{path}}, &room);
    return std::make_pair(std::move(r), room.used);
  };
  struct Case {
    std::size_t size;
    bool in_room;
  } cases[] = {{0, true}, {1, true}, {kRoom - 1, true}, {kRoom, false}, {kRoom + 1, false}, {3 * kRoom, false}};
  for (const Case& c : cases) {
    const std::string content(c.size, 'r');
    write_file(w_ / "f.txt", content);
    auto [r, used] = read_with_room(state_, token_, p("f.txt"), kRoom);
    ASSERT_TRUE(std::holds_alternative<res::Read>(r.result)) << c.size << ": " << describe(r.result);
    ASSERT_TRUE(r.audit) << c.size;
    EXPECT_EQ(used.has_value(), c.in_room) << c.size;
    const std::string got = used ? std::string(buffer.data(), *used) : std::get<res::Read>(r.result).data;
    EXPECT_EQ(got, content) << c.size;
    if (used) EXPECT_TRUE(std::get<res::Read>(r.result).data.empty()) << c.size;
  }
  // A file whose size reads 0 and whose content outgrows a small room mid-read.
  ExecutorState proc{"ada", "s1", Whitelist{}.with("/proc/self", AccessMode::Read), {}};
  proc.snapshot = proc.whitelist.snapshot();
  const std::string proc_token = issuer_.issue("ada", "s1", proc.snapshot, std::chrono::seconds(60));
  auto [grown, grown_used] = read_with_room(proc, proc_token, "/proc/self/status", 16);
  ASSERT_TRUE(std::holds_alternative<res::Read>(grown.result)) << describe(grown.result);
  EXPECT_FALSE(grown_used);
  EXPECT_NE(std::get<res::Read>(grown.result).data.find("Pid:"), std::string::npos);
  // The same file fits a large room.
  auto [fits, fits_used] = read_with_room(proc, proc_token, "/proc/self/status", kRoom);
  ASSERT_TRUE(fits_used) << describe(fits.result);
  EXPECT_NE(std::string(buffer.data(), *fits_used).find("Pid:"), std::string::npos);
  // A file whose size says more than it holds ends at its short read.
  const fs::path sys_file = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat sys_st {};
  if (::stat(sys_file.c_str(), &sys_st) == 0 && sys_st.st_size > 0 && sys_st.st_size < static_cast<off_t>(kRoom)) {
    ExecutorState sys{"ada", "s1", Whitelist{}.with(sys_file.parent_path(), AccessMode::Read), {}};
    sys.snapshot = sys.whitelist.snapshot();
    auto [shrunk, shrunk_used] =
        read_with_room(sys, issuer_.issue("ada", "s1", sys.snapshot, std::chrono::seconds(60)), sys_file.string(), kRoom);
    ASSERT_TRUE(shrunk_used) << describe(shrunk.result);
    EXPECT_EQ(std::string(buffer.data(), *shrunk_used), read_file(sys_file));
  }
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
  fs::create_directories(w_ / "dir");
  for (const std::string& refused : {p("fifo"), p("dir"), p("missing")}) {
    auto [r, used] = read_with_room(state_, token_, refused, kRoom);
    EXPECT_TRUE(std::holds_alternative<res::IoError>(r.result)) << refused << ": " << describe(r.result);
    EXPECT_FALSE(used) << refused;
  }
}

// Strange forms of a path name what their components name, for the scope check and the lookup
// alike: doubled and trailing separators, ".", and names that are not UTF-8.
TEST_F(Ops, PathFormsResolveByComponents) {
  const std::string odd_name = "caf\xff\xfe.txt";
  write_file(w_ / "sub/f.txt", "f");
  write_file(w_ / odd_name, "odd");
  const std::string w = w_.string();
  struct Case {
    std::string path;
    std::string content;  // empty: not read
    bool in_scope = true;
  } cases[] = {
      {w + "//sub//f.txt", "f"},
      {w + "/./sub/./f.txt", "f"},
      {w + "/sub/f.txt/", "f"},  // a separator at the end is no component
      {w + "/sub/f.txt/x", ""},  // a file named as a folder: ENOTDIR
      {w + "/" + odd_name, "odd"},
      {w + "/sub/../sub/f.txt", "", false},
      {w + "x/f.txt", "", false},
      {"/" + w + "/sub/f.txt", "f"},
  };
  for (const Case& c : cases) {
    auto r = result(op::Read{c.path});
    if (!c.in_scope) {
      ASSERT_TRUE(std::holds_alternative<res::Denied>(r)) << c.path << ": " << describe(r);
      EXPECT_EQ(std::get<res::Denied>(r).reason, DenyReason::AppScope) << c.path;
    } else if (c.content.empty()) {
      EXPECT_TRUE(std::holds_alternative<res::IoError>(r)) << c.path << ": " << describe(r);
    } else {
      ASSERT_TRUE(std::holds_alternative<res::Read>(r)) << c.path << ": " << describe(r);
      EXPECT_EQ(std::get<res::Read>(r).data, c.content) << c.path;
    }
  }
}

// The split entries decide the scope exactly as the whitelist's own check does.
TEST(GrantTableScope, AgreesWithTheWhitelist) {
  const Whitelist list = Whitelist{}
                             .with("/data/rw/", AccessMode::ReadWrite)
                             .with("/data//ro/.", AccessMode::Read)
                             .with("/data/wo", AccessMode::Write)
                             .with("/data/\xff", AccessMode::Read);
  const GrantTable table(list);
  EXPECT_TRUE(table.built_from(list));
  EXPECT_FALSE(table.built_from(Whitelist{}.with("/data/rw", AccessMode::ReadWrite)));
  EXPECT_FALSE(table.built_from(Whitelist(list).with("/more", AccessMode::Read)));
  const std::string paths[] = {"/data/rw",        "/data/rw/a/b",  "/data//rw/./a/", "/data/rwx",
                               "/data/ro/a",      "/data/ro/../rw", "/data/wo/x",     "/data",
                               "/data/\xff/x",    "/data/\xfe",    "data/rw",        "",
                               "//",              "/data/rw/..",   "/data/rw/...",   "/data/ro/.hidden"};
  for (const std::string& path : paths)
    for (AccessMode mode : {AccessMode::Read, AccessMode::Write, AccessMode::ReadWrite})
      EXPECT_EQ(table.allows(path, mode), list.allows(path, mode)) << path << " " << access_mode_name(mode);
}

// Lookups under two grants each start from their own grant's folder.
TEST_F(Ops, EachGrantKeepsItsOwnFolder) {
  const fs::path v = fs::canonical(tmp_.path()) / "v";
  fs::create_directories(v);
  write_file(w_ / "same.txt", "in w");
  write_file(v / "same.txt", "in v");
  state_ = {"ada", "s1", Whitelist{}.with(w_, AccessMode::ReadWrite).with(v, AccessMode::Read), {}};
  state_.snapshot = state_.whitelist.snapshot();
  token_ = issuer_.issue("ada", "s1", state_.snapshot, std::chrono::seconds(3600));
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(std::get<res::Read>(result(op::Read{p("same.txt")})).data, "in w");
    EXPECT_EQ(std::get<res::Read>(result(op::Read{(v / "same.txt").string()})).data, "in v");
  }
  EXPECT_EQ(std::get<res::Denied>(result(op::Write{(v / "same.txt").string(), "x"})).reason, DenyReason::AppScope);
}

TEST_F(Ops, WriteReplacesAtomicallyAndKeepsMode) {
  write_file(w_ / "keep.txt", "old content");
  ::chmod(p("keep.txt").c_str(), 0640);
  fs::create_symlink(tmp_.path() / "target-outside", w_ / "link.txt");
  EXPECT_TRUE(std::holds_alternative<res::Written>(result(op::Write{p("keep.txt"), "new"})));
  EXPECT_EQ(read_file(w_ / "keep.txt"), "new");
  struct stat st {};
  ::stat(p("keep.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A link at the target is replaced, never followed out of the folder.
  EXPECT_TRUE(std::holds_alternative<res::Written>(result(op::Write{p("link.txt"), "inside"})));
  EXPECT_FALSE(fs::exists(tmp_.path() / "target-outside"));
  EXPECT_FALSE(fs::is_symlink(w_ / "link.txt"));
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(w_)) EXPECT_EQ(e.path().filename().string().find(".qmtmp-"), std::string::npos);
}

TEST_F(Ops, ContentSearch) {
  write_file(w_ / "src/main.rs", "fn main() {\r\n  Foo bar\n}\nlast");
  write_file(w_ / "src/main.rsx", "Foo\n");
  write_file(w_ / "rs", "Foo\n");
  write_file(w_ / "my_test.py", "foo\n");
  write_file(w_ / "mission.md", "Foo\n");
  write_file(w_ / ".git/config", "Foo\n");
  write_file(w_ / "bin.dat", std::string("Foo\n\xff\xfe", 6));
  write_file(w_ / "big.txt", std::string(2'000'000 - 4, 'x') + "\nFoo");
  write_file(w_ / "bigger.txt", std::string(2'000'001 - 4, 'x') + "\nFoo");
  auto search = [&](std::string q, bool cs, bool fixed, std::vector<std::string> inc, std::uint64_t max = 100) {
    return std::get<res::Searched>(result(op::Search{w_.string(), q, cs, fixed, inc, max})).matches;
  };
  auto m = search("Foo", true, true, {"*.rs"});
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (SearchMatch{"src/main.rs", 2, "  Foo bar"}));
  EXPECT_EQ(search("foo", false, true, {"test"}).size(), 1u);
  auto all = search("Foo", true, true, {});
  std::vector<std::string> files;
  for (const auto& x : all) files.push_back(x.file);
  EXPECT_EQ(files, (std::vector<std::string>{"big.txt", "rs", "src/main.rs", "src/main.rsx"}));
  EXPECT_EQ(search("", true, true, {"*.rs"}).size(), 4u);  // every line, the last without a line feed too
  EXPECT_TRUE(search("(", true, false, {}).empty());
  EXPECT_EQ(search("f.O", false, false, {"*.rs"}).size(), 1u);
  EXPECT_TRUE(search("Foo", true, true, {}, 0).empty());
  EXPECT_EQ(search("Foo", true, true, {}, 2).size(), 2u);
  auto nowhere = run(op::Search{p("missing"), "x", true, true, {}, 5});
  EXPECT_TRUE(std::get<res::Searched>(nowhere.result).matches.empty());
  EXPECT_TRUE(nowhere.audit);
  // A link back to an ancestor does not loop.
  fs::create_directory_symlink(w_, w_ / "src/loop");
  EXPECT_EQ(search("Foo", true, true, {"*.rs"}).size(), 1u);
}

// Files whose text cannot hold a hit are skipped before their lines are tested; every line that
// matches on its own must still be found: letters in either case (the Kelvin sign matches "k"
// without case), non-ASCII letters, alternations, and the anchors of a line, whose ends are the
// text's ends ("\A", "\z"), or come before a carriage return.
TEST_F(Ops, ContentSearchSkipsNoHitOfAFileWithoutCase) {
  write_file(w_ / "a.txt", "nothing here\nNEEDLE_MARK upper\n");
  write_file(w_ / "b.txt", "needle_mar\xE2\x84\xAA with the Kelvin sign\n");
  write_file(w_ / "c.txt", "\xC3\x89T\xC3\x89 accented\nplain\n");
  write_file(w_ / "d.txt", "alpha\nomega\n");
  write_file(w_ / "e.txt", "first\r\nend here\r\n");
  auto files = [&](std::string q, bool cs) {
    std::vector<std::string> out;
    const FsOpResult r = result(op::Search{w_.string(), q, cs, false, {}, 100});
    for (const auto& m : std::get<res::Searched>(r).matches)
      out.push_back(m.file + ":" + std::to_string(m.line));
    return out;
  };
  EXPECT_EQ(files("needle_mark", false), (std::vector<std::string>{"a.txt:2", "b.txt:1"}));
  EXPECT_EQ(files("NEEDLE_MARK", true), (std::vector<std::string>{"a.txt:2"}));
  EXPECT_EQ(files("needle_mark", true), (std::vector<std::string>{}));
  EXPECT_EQ(files("\xC3\xA9t\xC3\xA9", false), (std::vector<std::string>{"c.txt:1"}));
  EXPECT_EQ(files("OMEGA|upper", false), (std::vector<std::string>{"a.txt:2", "d.txt:2"}));
  EXPECT_EQ(files("^plain$", true), (std::vector<std::string>{"c.txt:2"}));
  EXPECT_EQ(files("here$", true), (std::vector<std::string>{"a.txt:1", "e.txt:2"}));
  EXPECT_EQ(files("\\Aomega\\z", true), (std::vector<std::string>{"d.txt:2"}));
}

TEST_F(Ops, NameSearch) {
  write_file(w_ / "src/a.rs", "");
  write_file(w_ / "src/sub/a.rs", "");
  write_file(w_ / "lib/src/a.rs", "");
  write_file(w_ / "metadata.json", "");
  write_file(w_ / ".hidden/x.rs", "");
  fs::create_directory_symlink(w_ / "src", w_ / "zlink");
  auto find = [&](std::string pattern, std::string type, std::optional<std::uint64_t> depth, std::uint64_t max = 100) {
    std::vector<std::string> out;
    const FsOpResult found = result(op::Find{w_.string(), pattern, type, depth, max});
    for (const auto& e : std::get<res::Found>(found).entries)
      out.push_back(e.path + ":" + e.entry_type);
    return out;
  };
  EXPECT_EQ(find("*.rs", "file", std::nullopt),
            (std::vector<std::string>{"lib/src/a.rs:file", "src/a.rs:file", "src/sub/a.rs:file"}));
  EXPECT_EQ(find("src/?.rs", "both", std::nullopt), (std::vector<std::string>{"src/a.rs:file"}));
  EXPECT_EQ(find("src", "directory", std::nullopt), (std::vector<std::string>{"lib/src:directory", "src:directory"}));
  EXPECT_TRUE(find("a", "both", 0).empty());
  EXPECT_EQ(find("", "both", 1), (std::vector<std::string>{"lib:directory", "src:directory", "zlink:file"}));
  EXPECT_EQ(find("*.rs", "file", std::nullopt, 1).size(), 1u);
  EXPECT_TRUE(find("metadata", "both", std::nullopt).empty());
  EXPECT_TRUE(compile_path_glob_for_executor("plain") == nullptr);
  EXPECT_TRUE(re2::RE2::FullMatch("a/b/c.md", *compile_path_glob_for_executor("**/*.md")));
  EXPECT_TRUE(re2::RE2::FullMatch("c.md", *compile_path_glob_for_executor("**/*.md")));
  EXPECT_TRUE(executor_matches_glob("a.tar.gz", {"*.tar.gz"}));
  EXPECT_FALSE(executor_matches_glob("main.rsx", {"*.rs"}));
}

// Links inside the granted folder, and links that lead out of it, under both ways of looking a
// path up (openat2 where the kernel has it, the component walk where it does not).
class ThroughLinks : public ::testing::TestWithParam<ContainedPaths::Method> {
 protected:
  void SetUp() override {
    const fs::path root = fs::canonical(tmp_.path());
    w_ = root / "w";
    out_ = root / "outside";
    v_ = root / "v";
    write_file(out_ / "s.txt", "outside secret!");  // 15 bytes
    write_file(w_ / "sub/f.txt", "inside");
    write_file(v_ / "x.txt", "granted to read");
    fs::create_directory_symlink(out_, w_ / "ldir");                 // absolute, out
    fs::create_directory_symlink("../outside", w_ / "rdir");         // relative, climbs out
    fs::create_symlink(out_ / "s.txt", w_ / "lfile");                // a file outside
    fs::create_symlink(out_ / "missing", w_ / "dangling");           // nothing there, still outside
    fs::create_directory_symlink("../../outside", w_ / "sub/deep");  // out from one level down
    fs::create_symlink(w_ / "lfile", w_ / "chain");                  // inside, then out
    fs::create_directory_symlink(w_ / "sub", w_ / "inner");          // absolute, stays inside
    fs::create_directory_symlink("sub", w_ / "rinner");              // relative, stays inside
    fs::create_directory_symlink("..", w_ / "sub/up");               // back to the granted folder
    fs::create_symlink("sub/f.txt", w_ / "tofile");
    fs::create_directory_symlink("../w/sub", w_ / "around");         // out and straight back in
    fs::create_directory_symlink(v_, w_ / "tov");                    // into another grant (read only)
    state_ = {"ada", "s1", Whitelist{}.with(w_, AccessMode::ReadWrite).with(v_, AccessMode::Read), {}, GetParam()};
    state_.snapshot = state_.whitelist.snapshot();
    token_ = issuer_.issue("ada", "s1", state_.snapshot, std::chrono::seconds(3600));
  }
  FsOpResponse run(FsOp op) { return handle_request(state_, FsOpRequest{token_, std::move(op)}); }
  std::string in(const std::string& rel) const { return (w_ / rel).string(); }

  quillmere::testing::TempDir tmp_;
  fs::path w_, out_, v_;
  ExecutorState state_;
  security::TokenIssuer issuer_;
  std::string token_;
};

TEST_P(ThroughLinks, NoComponentLeadsOutsideTheGrant) {
  const std::vector<FsOp> refused = {
      op::Stat{in("ldir/s.txt")},
      op::Stat{in("ldir")},
      op::Stat{in("ldir/missing")},
      op::Stat{in("rdir/s.txt")},
      op::Stat{in("lfile")},
      op::Stat{in("dangling")},
      op::Stat{in("sub/deep/s.txt")},
      op::Stat{in("chain")},
      op::Read{in("ldir/s.txt")},
      op::Read{in("lfile")},
      op::Read{in("chain")},
      op::List{in("ldir")},
      op::List{in("rdir")},
      op::Write{in("ldir/planted.txt"), "x"},
      op::Write{in("rdir/s.txt"), "overwritten"},
      op::Write{in("tov/planted.txt"), "x"},  // the other grant is read only
      op::CreateDir{in("ldir/made")},
      op::CreateDir{in("sub/deep/made/deeper")},
      op::Delete{in("ldir/s.txt")},
      op::Rename{in("sub/f.txt"), in("ldir/f.txt")},
      op::Rename{in("ldir/s.txt"), in("stolen.txt")},
      op::Search{in("ldir"), "secret", true, true, {}, 10},
      op::Find{in("rdir"), "s", "both", std::nullopt, 10},
  };
  for (const FsOp& o : refused) {
    const std::string path = fs_op_path(o);
    FsOpResponse r = run(o);
    auto* d = std::get_if<res::Denied>(&r.result);
    ASSERT_NE(d, nullptr) << path << ": " << describe(r.result);
    EXPECT_EQ(d->reason, DenyReason::AppScope) << path;
    ASSERT_TRUE(r.audit) << path;
    EXPECT_EQ(r.audit->path, path);
    EXPECT_EQ(r.audit->decision, security::Decision::Deny) << path;
  }
  // The outside is untouched.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"s.txt"});
  EXPECT_EQ(read_file(out_ / "s.txt"), "outside secret!");
  EXPECT_TRUE(fs::exists(w_ / "sub/f.txt"));
}

TEST_P(ThroughLinks, LinksThatStayInsideWork) {
  struct Case {
    FsOp op;
    std::string expected;  // describe() of the result
  };
  const auto st = [](const FsOpResult& r) { return describe(r); };
  const std::string inside_file = st(FsOpResult{res::Statted{true, false, true, 6}});
  const std::vector<Case> cases = {
      {op::Stat{in("inner/f.txt")}, inside_file},
      {op::Stat{in("rinner/f.txt")}, inside_file},
      {op::Stat{in("tofile")}, inside_file},
      {op::Stat{in("sub/up/sub/f.txt")}, inside_file},
      {op::Stat{in("around/f.txt")}, inside_file},
      {op::Stat{in("inner/missing")}, st(FsOpResult{res::Statted{}})},
      {op::Read{in("inner/f.txt")}, st(FsOpResult{res::Read{"inside"}})},
      {op::Read{in("sub/up/tofile")}, st(FsOpResult{res::Read{"inside"}})},
      {op::Read{in("tov/x.txt")}, st(FsOpResult{res::Read{"granted to read"}})},
      {op::Write{in("rinner/new.txt"), "made"}, st(FsOpResult{res::Written{}})},
      {op::CreateDir{in("inner/made/deeper")}, st(FsOpResult{res::CreatedDir{true}})},
      {op::CreateDir{in("rinner/made")}, st(FsOpResult{res::CreatedDir{false}})},
      {op::Rename{in("inner/new.txt"), in("rinner/moved.txt")}, st(FsOpResult{res::Renamed{}})},
      {op::Delete{in("inner/made")}, st(FsOpResult{res::Deleted{}})},
  };
  for (const Case& c : cases) {
    FsOpResponse r = run(c.op);
    EXPECT_EQ(describe(r.result), c.expected) << fs_op_path(c.op);
    ASSERT_TRUE(r.audit) << fs_op_path(c.op);
    EXPECT_EQ(r.audit->decision, security::Decision::Allow);
  }
  EXPECT_EQ(read_file(w_ / "sub/moved.txt"), "made");
  EXPECT_FALSE(fs::exists(w_ / "sub/made"));
  EXPECT_TRUE(fs::is_symlink(w_ / "inner"));  // the link itself was never replaced

  auto listed = std::get<res::Listed>(run(op::List{in("rinner")}).result);
  std::set<std::string> names;
  for (const auto& e : listed.entries) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"deep", "f.txt", "moved.txt", "up"}));

  // The content walk follows the links that stay inside the searched folder (and not round the
  // loop through sub/up), never the ones that lead out, also not into another granted folder.
  const auto files_with = [&](const std::string& q) {
    std::set<std::string> files;
    const FsOpResponse r = run(op::Search{w_.string(), q, true, true, {}, 100});
    for (const auto& m : std::get<res::Searched>(r.result).matches) files.insert(m.file);
    return files;
  };
  EXPECT_EQ(files_with("inside"),
            (std::set<std::string>{"around/f.txt", "inner/f.txt", "rinner/f.txt", "sub/f.txt", "tofile"}));
  EXPECT_TRUE(files_with("granted").empty());
  EXPECT_TRUE(files_with("secret").empty());
}

// A request that asks for no links reaches the path as written or nothing: any link on the way,
// inside the grant or out of it, the last component's too, is refused with ELOOP and no record;
// without a link the answer and its record are those of the same request without the flag.
TEST_P(ThroughLinks, NoLinksRequestsReachOnlyThePathAsWritten) {
  const auto no_links = [&](FsOp o) { return handle_request(state_, FsOpRequest{token_, std::move(o), true}); };
  for (const char* rel : {"ldir/s.txt", "rdir/s.txt", "lfile", "chain", "dangling", "sub/deep/s.txt", "inner/f.txt",
                          "rinner/f.txt", "tofile", "sub/up/sub/f.txt", "around/f.txt", "tov/x.txt"}) {
    for (const FsOp& o : {FsOp{op::Read{in(rel)}}, FsOp{op::Stat{in(rel)}}}) {
      const FsOpResponse r = no_links(o);
      EXPECT_TRUE(is_link_refusal(r.result)) << rel << ": " << describe(r.result);
      EXPECT_FALSE(r.audit) << rel;
    }
  }
  for (const char* rel : {"sub/f.txt", "sub", "sub/missing", "missing/f.txt", "sub/f.txt/x", ""}) {
    const FsOpResponse plain = run(op::Read{in(rel)});
    const FsOpResponse r = no_links(op::Read{in(rel)});
    EXPECT_EQ(describe(r.result), describe(plain.result)) << rel;
    EXPECT_FALSE(is_link_refusal(r.result)) << rel;
    ASSERT_EQ(r.audit.has_value(), plain.audit.has_value()) << rel;
    if (r.audit) EXPECT_EQ(security::audit_record_json(*r.audit), security::audit_record_json(*plain.audit)) << rel;
  }
  EXPECT_EQ(describe(no_links(op::Read{in("sub/f.txt")}).result), describe(FsOpResult{res::Read{"inside"}}));
  // The whitelist and the token come first, as for every request.
  const FsOpResponse outside = no_links(op::Read{(out_ / "s.txt").string()});
  auto* d = std::get_if<res::Denied>(&outside.result);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->reason, DenyReason::AppScope);
}

INSTANTIATE_TEST_SUITE_P(Lookups, ThroughLinks,
                         ::testing::Values(ContainedPaths::Method::Openat2, ContainedPaths::Method::Walk),
                         [](const auto& info) {
                           return info.param == ContainedPaths::Method::Openat2 ? std::string("Openat2")
                                                                                : std::string("Walk");
                         });

}  // namespace
}  // namespace quillmere::executor
