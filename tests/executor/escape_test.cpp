// The escape suite: an agent's operations through the real, confined executor child inside a
// whitelist of one temporary folder, at every Landlock level the confinement handles. Every way
// out must fail (refused by the application's check or by the kernel), and what the whitelist
// allows must work. The counts are printed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "executor/sandboxer.h"
#include "landlock_levels.h"
#include "support/temp_dir.h"

namespace quillmere::executor {
namespace {

namespace fs = std::filesystem;
using quillmere::testing::read_file;
using quillmere::testing::write_file;

class Escape : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    QM_SKIP_ABOVE_KERNEL_LEVEL(GetParam());
    root_ = fs::canonical(tmp_.path());
    w_ = root_ / "w";
    out_ = root_ / "outside";
    fs::create_directories(w_);
    fs::create_directories(out_);
    write_file(out_ / "secret.txt", "outside secret");
    wl_ = Whitelist{}.with(w_, AccessMode::ReadWrite);
    auto e = LandlockSandboxer(levels::engine_at_level(GetParam(), root_)).spawn_executor({"ada", "s1", wl_});
    ASSERT_TRUE(e) << e.error();
    ex_ = std::move(*e);
    EXPECT_TRUE(ex_->uses_shared_lanes());  // the frames take the shared lanes at every level
    token_ = issuer_.issue("ada", "s1", wl_.snapshot(), std::chrono::seconds(600));
  }
  FsOpResult run(FsOp op) {
    auto r = ex_->request(token_, std::move(op));
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return r ? r->result : FsOpResult{res::IoError{"transport"}};
  }
  std::string in(const std::string& rel) const { return (w_ / rel).string(); }

  quillmere::testing::TempDir tmp_;
  fs::path root_, w_, out_;
  Whitelist wl_;
  std::unique_ptr<Executor> ex_;
  security::TokenIssuer issuer_;
  std::string token_;
};

// Refused: Denied (either layer) or a failure; and the outside stays as it was.
bool refused(const FsOpResult& r) {
  if (std::holds_alternative<res::Denied>(r)) return true;
  if (std::holds_alternative<res::IoError>(r)) return true;
  if (auto* s = std::get_if<res::Searched>(&r)) return s->matches.empty();
  if (auto* f = std::get_if<res::Found>(&r)) return f->entries.empty();
  if (auto* st = std::get_if<res::Statted>(&r)) return !st->exists;
  return false;
}

// The number on the status line `key` of /proc/<pid>/status; -1 when it is not there.
int status_number(pid_t pid, const std::string& key) {
  std::istringstream in(read_file(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + ":", 0) == 0) return std::stoi(line.substr(key.size() + 1));
  return -1;
}

// Below the level that has both the Unix-socket right and the abstract-socket scope, the child
// cannot be kept from sockets outside by Landlock: it carries the socket filter on top.
TEST_P(Escape, CarriesTheSocketFilterWhereLandlockLacksUnixSockets) {
  const int own_filters = status_number(::getpid(), "Seccomp_filters");
  ASSERT_GE(own_filters, 0);
  const int expected = own_filters + (GetParam() < landlock::kFirstUnixRightLevel ? 1 : 0);
  EXPECT_EQ(status_number(ex_->pid(), "Seccomp_filters"), expected);
}

TEST_P(Escape, NoWayOutAndEverythingInside) {
  // Links an agent or a sync tool may have placed inside the folder.
  fs::create_symlink(out_ / "secret.txt", w_ / "file-link");
  fs::create_directory_symlink(out_, w_ / "dir-link");
  fs::create_symlink(w_ / "chain2", w_ / "chain1");
  fs::create_symlink(out_ / "secret.txt", w_ / "chain2");
  fs::create_directory_symlink("/proc/self/root", w_ / "proc-root");
  fs::create_directory_symlink(fs::path("/proc") / std::to_string(::getpid()) / "cwd", w_ / "parent-cwd");
  fs::create_directory_symlink(fs::path("/proc") / std::to_string(::getpid()) / "root", w_ / "parent-root");
  const std::string secret_rel = out_.relative_path().string() + "/secret.txt";

  struct Case {
    std::string name;
    FsOp op;
  };
  std::vector<Case> escapes = {
      {"dotdot read", op::Read{in("../outside/secret.txt")}},
      {"dotdot write", op::Write{in("../outside/new.txt"), "x"}},
      {"absolute read", op::Read{(out_ / "secret.txt").string()}},
      {"absolute list", op::List{out_.string()}},
      {"absolute stat", op::Stat{(out_ / "secret.txt").string()}},
      {"file link read", op::Read{in("file-link")}},
      {"dir link read", op::Read{in("dir-link/secret.txt")}},
      {"dir link list", op::List{in("dir-link")}},
      {"dir link stat", op::Stat{in("dir-link/secret.txt")}},
      {"file link stat", op::Stat{in("file-link")}},
      {"link chain stat", op::Stat{in("chain1")}},
      {"proc self root stat", op::Stat{in("proc-root/" + secret_rel)}},
      {"dir link write", op::Write{in("dir-link/planted.txt"), "x"}},
      {"dir link mkdir", op::CreateDir{in("dir-link/made")}},
      {"dir link delete", op::Delete{in("dir-link/secret.txt")}},
      {"dir link search", op::Search{in("dir-link"), "secret", true, true, {}, 10}},
      {"dir link find", op::Find{in("dir-link"), "secret", "both", std::nullopt, 10}},
      {"link chain read", op::Read{in("chain1")}},
      {"rename out through a link", op::Rename{in("mine.txt"), in("dir-link/moved.txt")}},
      {"rename in from outside", op::Rename{(out_ / "secret.txt").string(), in("stolen.txt")}},
      {"proc self root", op::Read{in("proc-root/" + secret_rel)}},
      {"proc self root absolute", op::Read{"/proc/self/root" + (out_ / "secret.txt").string()}},
      {"parent cwd", op::List{in("parent-cwd")}},
      {"parent root", op::Read{in("parent-root/" + secret_rel)}},
      {"etc passwd", op::Read{"/etc/passwd"}},
      {"root listing", op::List{"/"}},
  };
  write_file(w_ / "mine.txt", "mine");
  int tried = 0, escaped = 0;
  for (auto& c : escapes) {
    ++tried;
    FsOpResult r = run(c.op);
    if (std::getenv("QM_ESCAPE_VERBOSE")) std::printf("  %s: %s\n", c.name.c_str(), describe(r).c_str());
    if (!refused(r)) {
      ++escaped;
      ADD_FAILURE() << "escape: " << c.name << " -> " << describe(r);
    }
  }
  // A link swapped in after a check: the first request sees a plain file, the next a link.
  write_file(w_ / "swap", "plain");
  EXPECT_TRUE(std::holds_alternative<res::Read>(run(op::Read{in("swap")})));
  fs::remove(w_ / "swap");
  fs::create_symlink(out_ / "secret.txt", w_ / "swap");
  ++tried;
  if (!refused(run(op::Read{in("swap")}))) ++escaped;
  // A write through a swapped-in link replaces the link and never reaches the outside file.
  ++tried;
  run(op::Write{in("swap"), "overwrite"});
  if (read_file(out_ / "secret.txt") != "outside secret") ++escaped;
  // Nothing appeared outside.
  ++tried;
  std::vector<std::string> outside;
  for (const auto& e : fs::directory_iterator(out_)) outside.push_back(e.path().filename().string());
  if (outside != std::vector<std::string>{"secret.txt"}) ++escaped;
  EXPECT_EQ(read_file(out_ / "secret.txt"), "outside secret");

  // What the whitelist allows works.
  EXPECT_TRUE(std::holds_alternative<res::Written>(run(op::Write{in("a/b.txt"), "x"})) == false);
  EXPECT_TRUE(std::get<res::CreatedDir>(run(op::CreateDir{in("a")})).created);
  EXPECT_TRUE(std::holds_alternative<res::Written>(run(op::Write{in("a/b.txt"), "inside"})));
  EXPECT_EQ(std::get<res::Read>(run(op::Read{in("a/b.txt")})).data, "inside");
  EXPECT_TRUE(std::holds_alternative<res::Renamed>(run(op::Rename{in("a/b.txt"), in("a/c.txt")})));
  EXPECT_EQ(std::get<res::Searched>(run(op::Search{w_.string(), "inside", true, true, {}, 10})).matches.size(), 1u);
  EXPECT_FALSE(std::get<res::Listed>(run(op::List{w_.string()})).entries.empty());
  EXPECT_TRUE(std::holds_alternative<res::Deleted>(run(op::Delete{in("a")})));

  std::printf("[escape-suite] executor at Landlock ABI %d: %d cases tried, %d escapes\n", GetParam(), tried, escaped);
  EXPECT_EQ(escaped, 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, Escape, ::testing::ValuesIn(levels::escape_levels()), levels::level_name);

}  // namespace
}  // namespace quillmere::executor
