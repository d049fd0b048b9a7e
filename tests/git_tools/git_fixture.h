// Real repositories for the git tests: a fresh data directory and home (whose ~/.gitconfig names
// the committer, as a user's would), and small helpers that drive the system's git directly to
// set repositories up.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace quillmere::git_tools::testing_support {

namespace fs = std::filesystem;

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command line; fails the test when it does not exit 0.
inline void sh(const std::string& line) {
  int rc = std::system(line.c_str());
  ASSERT_EQ(rc, 0) << line;
}

class GitFixture : public ::testing::Test {
 protected:
  GitFixture() {
    quillmere::testing::write_file(data_.home() / ".gitconfig",
                                   "[user]\n\tname = Test User\n\temail = test@example.invalid\n"
                                   "[init]\n\tdefaultBranch = main\n");
    root_ = fs::canonical(data_.root()) / "work";
    fs::create_directories(root_);
  }

  // A repository at `dir` (made) with one commit of `file`.
  void make_repo(const fs::path& dir, const std::string& file = "README.md") {
    fs::create_directories(dir);
    sh("git init -q " + quoted(dir));
    quillmere::testing::write_file(dir / file, "hello\n");
    sh("git -C " + quoted(dir) + " add -A && git -C " + quoted(dir) + " commit -q -m init");
  }

  const fs::path& root() const { return root_; }

  quillmere::testing::TempDataDir data_;
  fs::path root_;
};

}  // namespace quillmere::git_tools::testing_support
